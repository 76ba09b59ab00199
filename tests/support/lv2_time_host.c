/* lv2_time_host BUNDLE SCRIPT [-v]: a small LV2 host that plays a built plug-in bundle against a
 * tempo map as Ardour 7.3 does, and prints every MIDI note-on the plug-in sends:
 *
 *     on FRAME NOTE VELOCITY        (FRAME: the run's frame + the event's offset)
 *
 * It loads the binary the bundle's manifest.ttl names (its dsp.ttl gives the ports), instantiates
 * the plug-in of URI (https://korvalo.invalid/plugins/korvalo unless the script says another)
 * with urid:map and unmap, buf-size and options, connects every port, activates it, then runs
 * SCRIPT, one command a line ('#' starts a comment):
 *
 *     uri URI                 the plug-in (before the first run)
 *     rate HZ                 the sample rate (default 48000; before the first run)
 *     state FILE              restores FILE's bytes as the plug-in's state (JUCE's state string)
 *     tempo BEAT BPM [ramp]   a tempo from quarter-note BEAT (a whole beat), in quarter notes per
 *                             minute (120 from 0 until one says otherwise); a tempo at a BEAT that
 *                             has one replaces it, the marks after it keeping their beats (as
 *                             Ardour edits a tempo). "ramp": the tempo runs from BPM to the next
 *                             mark's, linear in quarter notes (as Ardour's ramps), while the
 *                             position's beatsPerMinute stays BPM throughout (as Ardour 7.3 sends it)
 *     meter BAR NUM DEN       a meter from bar BAR (from 0; 4/4 from 0 until one says otherwise;
 *                             DEN 4, 8 or 16)
 *     stand FRAME SAMPLES BLOCK  stopped runs at FRAME (or + : where the last run ended) for
 *                             SAMPLES samples in runs of BLOCK (the last one may be shorter)
 *     roll FRAME SAMPLES BLOCK   the same rolling
 *     hold FRAME SAMPLES BLOCK   the same rolling, every run at the same frame (a host that says
 *                             it plays while it stands)
 *     barbeat ardour|beats|qtractor|quarters|count   how the place is written from here on
 *                             (default ardour, below)
 *     positions every|beat    a position with every run (default), or only with a run that does
 *                             not run on from the last one (a start, a stop, a move, a stand, a new
 *                             tempo) and with the first run that starts in a beat of the meter
 *
 * Every run gets one time:Position object at offset 0, as Ardour 7.3 writes it at a run's start
 * (libs/ardour/lv2_plugin.cc, write_position): frame (Long), speed (Float), barBeat (Float), bar
 * (Long, from 0), beatUnit (Int), beatsPerBar (Float), beatsPerMinute (Float, the tempo at the
 * run's start) and Ardour's own time scale (Float 1). Ardour's bar, beat and ticks: the place in
 * quarter notes rounded to the nearest of 1920 ticks a quarter note, counted in the meter's note
 * value from the meter's bar; the ticks stay ticks of a quarter note (960 to an eighth), and
 * barBeat is beat + ticks / 1920 in float: in a meter of eighths its fraction is half the way
 * through the beat. Positions this host wrote matched those Ardour 7.3 sent (6/8 across a tempo
 * mark, 4/4 to 7/8 and back) run for run.
 * "barbeat beats" writes barBeat as hosts that take it from JACK's BBT do: the beat within the
 * bar in the meter's note value with its fraction of that beat, rounded down to 1/1920 of it; and
 * no Ardour time scale.
 * "barbeat qtractor" writes the place as Qtractor 0.9.31 does: bar (from 0), time:beat the beat
 * within the bar counted from 1 (a whole number), barBeat the beats before the bar (bar x
 * beatsPerBar), frame, speed, the meter and the tempo; no Ardour time scale. With "positions beat"
 * that is Qtractor's one position a beat.
 * "barbeat quarters" writes it as JUCE's own LV2 hosting does: time:beat the place in quarter
 * notes (a double), barBeat the quarter notes since the bar's start; "barbeat count" as the time
 * extension defines the two: time:beat the meter's beats since the song's start, barBeat the
 * meter's beats since the bar's start. Both exact, with bar, frame, speed, the meter and the
 * tempo; no Ardour time scale.
 *
 * -v prints each position sent to stderr. Exit status: 0 when the script ran, 1 otherwise. */
#define _GNU_SOURCE
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <dlfcn.h>
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define ARDOUR_TIME_SCALE "http://ardour.org/lv2/time#scale"
#define TICKS_PER_QUARTER 1920
#define MAX_MARKS 64
#define MAX_PORTS 64
#define SEQUENCE_BYTES 65536

static int verbose = 0;

static void fail (const char* format, ...)
{
    va_list args;
    va_start (args, format);
    fputs ("lv2_time_host: ", stderr);
    vfprintf (stderr, format, args);
    fputc ('\n', stderr);
    va_end (args);
    exit (1);
}

static void* allocate (size_t size)
{
    void* p = calloc (1, size);
    if (! p)
        fail ("out of memory");
    return p;
}

static char* copyOf (const char* text)
{
    char* copy = allocate (strlen (text) + 1);
    strcpy (copy, text);
    return copy;
}

/* ---- URIDs ------------------------------------------------------------------------------- */

typedef struct
{
    char** uris;
    uint32_t count, capacity;
} UridTable;

static LV2_URID mapUri (LV2_URID_Map_Handle handle, const char* uri)
{
    UridTable* table = handle;
    for (uint32_t i = 0; i < table->count; ++i)
        if (strcmp (table->uris[i], uri) == 0)
            return i + 1;
    if (table->count == table->capacity)
    {
        table->capacity = table->capacity ? table->capacity * 2 : 64;
        table->uris = realloc (table->uris, table->capacity * sizeof (char*));
        if (! table->uris)
            fail ("out of memory");
    }
    table->uris[table->count++] = copyOf (uri);
    return table->count;
}

static const char* unmapUri (LV2_URID_Unmap_Handle handle, LV2_URID urid)
{
    UridTable* table = handle;
    return urid >= 1 && urid <= table->count ? table->uris[urid - 1] : NULL;
}

/* ---- The bundle's description ------------------------------------------------------------ */

typedef enum { portAudio, portAtom, portControl } PortKind;

typedef struct
{
    int index;
    PortKind kind;
    int isInput;
    char symbol[64];
} Port;

static char* readFile (const char* path, size_t* size)
{
    FILE* f = fopen (path, "rb");
    if (! f)
        return NULL;
    size_t capacity = 4096, used = 0;
    char* text = allocate (capacity);
    for (size_t n; (n = fread (text + used, 1, capacity - used - 1, f)) > 0;)
    {
        used += n;
        if (used + 1 == capacity)
        {
            capacity *= 2;
            text = realloc (text, capacity);
            if (! text)
                fail ("out of memory");
        }
    }
    fclose (f);
    text[used] = '\0';
    if (size)
        *size = used;
    return text;
}

/* The ports of dsp.ttl as JUCE writes it: one bracketed block per port, holding its classes
 * ("a lv2:InputPort , lv2:AudioPort ;"), its lv2:index and its lv2:symbol. */
static int readPorts (const char* ttl, Port* ports)
{
    int count = 0;
    const char* p = ttl;
    while ((p = strstr (p, "a lv2:")) != NULL)
    {
        const char* line = p;
        const char* end = strchr (line, ';');
        if (! end)
            break;
        const int input = strncmp (line, "a lv2:InputPort", 15) == 0;
        const int output = strncmp (line, "a lv2:OutputPort", 16) == 0;
        p = end;
        if (! input && ! output)
            continue;
        if (count == MAX_PORTS)
            fail ("more than %d ports", MAX_PORTS);
        Port* port = &ports[count];
        port->isInput = input;
        const size_t classLength = (size_t) (end - line);
        if (memmem (line, classLength, "lv2:AudioPort", 13))
            port->kind = portAudio;
        else if (memmem (line, classLength, "atom:AtomPort", 13))
            port->kind = portAtom;
        else if (memmem (line, classLength, "lv2:ControlPort", 15))
            port->kind = portControl;
        else
            fail ("a port of an unknown kind in dsp.ttl");
        const char* blockEnd = strchr (end, ']');
        const char* index = strstr (end, "lv2:index ");
        const char* symbol = strstr (end, "lv2:symbol \"");
        if (! blockEnd || ! index || ! symbol || index > blockEnd || symbol > blockEnd)
            fail ("a port without an index or a symbol in dsp.ttl");
        port->index = atoi (index + 10);
        symbol += 12;
        const char* close = strchr (symbol, '"');
        size_t length = (size_t) (close - symbol);
        if (length >= sizeof port->symbol)
            length = sizeof port->symbol - 1;
        memcpy (port->symbol, symbol, length);
        ++count;
    }
    return count;
}

/* The binary named in the bundle's manifest (lv2:binary <name.so>). */
static char* binaryOf (const char* bundle)
{
    char path[4096];
    snprintf (path, sizeof path, "%s/manifest.ttl", bundle);
    char* manifest = readFile (path, NULL);
    if (! manifest)
        fail ("cannot read %s", path);
    const char* binary = strstr (manifest, "lv2:binary <");
    if (! binary)
        fail ("no lv2:binary in %s", path);
    binary += 12;
    const char* close = strchr (binary, '>');
    char* result = allocate (strlen (bundle) + (size_t) (close - binary) + 2);
    sprintf (result, "%s/%.*s", bundle, (int) (close - binary), binary);
    free (manifest);
    return result;
}

/* ---- The plug-in's state ----------------------------------------------------------------- */

/* JUCE's MemoryBlock::toBase64Encoding: the byte count, '.', then the bits six at a time from
 * the least significant, from its own alphabet. */
static char* juceBase64 (const unsigned char* data, size_t size)
{
    static const char alphabet[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    const size_t chars = (size * 8 + 5) / 6;
    char* text = allocate (chars + 32);
    int used = sprintf (text, "%zu.", size);
    for (size_t i = 0; i < chars; ++i)
    {
        const size_t bit = i * 6;
        unsigned value = 0;
        for (int b = 0; b < 6 && bit + (size_t) b < size * 8; ++b)
            value |= (unsigned) ((data[(bit + (size_t) b) / 8] >> ((bit + (size_t) b) % 8)) & 1) << b;
        text[used + (int) i] = alphabet[value];
    }
    text[used + (int) chars] = '\0';
    return text;
}

typedef struct
{
    LV2_URID key, stringType;
    const char* value;
} StateSource;

static const void* retrieveState (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
{
    const StateSource* source = handle;
    if (key != source->key)
        return NULL;
    *size = strlen (source->value) + 1;
    *type = source->stringType;
    *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    return source->value;
}

/* ---- The tempo map, as Ardour counts it ---------------------------------------------------- */

typedef struct { int64_t beat; double bpm; int ramped; } Tempo;
typedef struct { int64_t bar; int num, den; } Meter;

typedef struct
{
    Tempo tempos[MAX_MARKS];
    int numTempos;
    Meter meters[MAX_MARKS];
    int numMeters;
    double rate;
} TempoMap;

/* How fast a mark's tempo changes, in beats per minute a quarter note (0: it holds). */
static double rampOf (const TempoMap* map, int i)
{
    if (! map->tempos[i].ramped || i + 1 >= map->numTempos)
        return 0.0;
    return (map->tempos[i + 1].bpm - map->tempos[i].bpm) / (double) (map->tempos[i + 1].beat - map->tempos[i].beat);
}

/* The seconds from mark i to `quarters` quarter notes past it, and the quarter notes past it at
 * `seconds` after it: the tempo linear in quarter notes. */
static double secondsInto (const TempoMap* map, int i, double quarters)
{
    const double bpm = map->tempos[i].bpm, ramp = rampOf (map, i);
    return ramp == 0.0 ? quarters * 60.0 / bpm : 60.0 * log1p (ramp * quarters / bpm) / ramp;
}

static double quartersInto (const TempoMap* map, int i, double seconds)
{
    const double bpm = map->tempos[i].bpm, ramp = rampOf (map, i);
    return ramp == 0.0 ? seconds * bpm / 60.0 : bpm * expm1 (ramp * seconds / 60.0) / ramp;
}

/* The seconds at a quarter-note beat. */
static double secondsAt (const TempoMap* map, double beat)
{
    double seconds = 0.0;
    for (int i = 0; i < map->numTempos; ++i)
    {
        const double from = (double) map->tempos[i].beat;
        const double to = i + 1 < map->numTempos ? (double) map->tempos[i + 1].beat : INFINITY;
        if (beat <= from)
            break;
        seconds += secondsInto (map, i, fmin (beat, to) - from);
    }
    return seconds;
}

/* The tempo in force at a frame. */
static int tempoAt (const TempoMap* map, int64_t frame)
{
    int t = 0;
    while (t + 1 < map->numTempos && secondsAt (map, (double) map->tempos[t + 1].beat) * map->rate <= (double) frame)
        ++t;
    return t;
}

/* The place at a frame in quarter notes since the tempo mark in force, and that mark. */
static double quartersSinceMark (const TempoMap* map, int64_t frame, const Tempo** mark)
{
    const int t = tempoAt (map, frame);
    *mark = &map->tempos[t];
    return quartersInto (map, t, (double) frame / map->rate - secondsAt (map, (double) (*mark)->beat));
}

/* The place at a frame in ticks of a quarter note, rounded to the nearest: the tempo mark's beat
 * and the ticks since it at its tempo. */
static int64_t ticksAt (const TempoMap* map, int64_t frame)
{
    const Tempo* mark;
    const double since = quartersSinceMark (map, frame, &mark);
    return mark->beat * TICKS_PER_QUARTER + llround (since * TICKS_PER_QUARTER);
}

/* A meter mark's first beat in quarter notes. */
static int64_t meterStartTicks (const TempoMap* map, int m)
{
    int64_t ticks = 0;
    for (int i = 0; i < m; ++i)
        ticks += (map->meters[i + 1].bar - map->meters[i].bar) * map->meters[i].num * 4 * TICKS_PER_QUARTER / map->meters[i].den;
    return ticks;
}

/* The meter mark in force at a place (in ticks of a quarter note). */
static int meterAt (const TempoMap* map, int64_t ticks)
{
    int m = 0;
    while (m + 1 < map->numMeters && meterStartTicks (map, m + 1) <= ticks)
        ++m;
    return m;
}

/* What a position says of the place: the bar (from 0), the beat within it and the meter. */
typedef struct
{
    int64_t bar;
    float barBeat;
    const Meter* meter;
} BarPlace;

/* Ardour's: the place rounded to a quarter note's ticks, whole quarters counted in the meter's
 * note value (as its muldiv_round), the ticks left a beat for every ticks_per_grid of them; the
 * ticks that remain are still a quarter note's, and barBeat is beat + ticks / 1920 in float, the
 * division made a product with 1/1920 (Debian's Ardour 7.3 sent exactly those floats). */
static BarPlace ardourBarPlace (const TempoMap* map, int64_t frame)
{
    const int64_t ticks = ticksAt (map, frame);
    const int m = meterAt (map, ticks);
    const Meter* meter = &map->meters[m];
    const int64_t delta = ticks - meterStartTicks (map, m);
    const int64_t ticksPerGrid = 4 * TICKS_PER_QUARTER / meter->den;
    const int64_t beats = delta / TICKS_PER_QUARTER * meter->den / 4 + delta % TICKS_PER_QUARTER / ticksPerGrid;
    const int rest = (int) (delta % TICKS_PER_QUARTER % ticksPerGrid);
    const BarPlace place = { meter->bar + beats / meter->num,
                             (float) (beats % meter->num) + (float) rest * (1.0f / TICKS_PER_QUARTER), meter };
    return place;
}

/* Other hosts': the beat within the bar in the meter's note value with its fraction of that beat,
 * rounded down to 1/1920 of it. */
static BarPlace barPlaceInBeats (const TempoMap* map, int64_t frame)
{
    const Tempo* mark;
    const double since = quartersSinceMark (map, frame, &mark);
    /* (a place a rounding error short of a tick counts as on it) */
    const double ticks = ((double) mark->beat + since) * TICKS_PER_QUARTER;
    const int m = meterAt (map, (int64_t) floor (ticks + 1.0e-6));
    const Meter* meter = &map->meters[m];
    const double beats = floor ((ticks - (double) meterStartTicks (map, m)) * meter->den / 4.0 + 1.0e-6) / TICKS_PER_QUARTER;
    const double bars = floor (beats / meter->num);
    const BarPlace place = { meter->bar + (int64_t) bars, (float) (beats - bars * meter->num), meter };
    return place;
}

/* Qtractor's: the bar and the whole beat within it of the place, exact (it counts frames). */
static BarPlace qtractorBarPlace (const TempoMap* map, int64_t frame)
{
    BarPlace place = barPlaceInBeats (map, frame);
    place.barBeat = floorf (place.barBeat);
    return place;
}

/* The exact place at a frame: in quarter notes, its bar, the bar's start in quarter notes, the
 * meter's beats since the bar's start and since the song's start. */
typedef struct
{
    double quarters, barStart, beatsInBar, beatsInSong;
    int64_t bar;
    const Meter* meter;
} ExactPlace;

static ExactPlace exactPlaceAt (const TempoMap* map, int64_t frame)
{
    const Tempo* mark;
    const double since = quartersSinceMark (map, frame, &mark);
    const double quarters = (double) mark->beat + since;
    const int m = meterAt (map, (int64_t) floor (quarters * TICKS_PER_QUARTER + 1.0e-6));
    const Meter* meter = &map->meters[m];
    const double meterStart = (double) meterStartTicks (map, m) / TICKS_PER_QUARTER;
    const double beats = (quarters - meterStart) * meter->den / 4.0;
    const double bars = floor (beats / meter->num + 1.0e-9);
    double before = 0.0;
    for (int i = 0; i < m; ++i)
        before += (double) ((map->meters[i + 1].bar - map->meters[i].bar) * map->meters[i].num);
    const ExactPlace place = { quarters, meterStart + bars * meter->num * 4.0 / meter->den,
                               fmax (0.0, beats - bars * meter->num), before + beats, meter->bar + (int64_t) bars, meter };
    return place;
}

/* ---- The host ------------------------------------------------------------------------------ */

typedef struct
{
    LV2_URID atomSequence, atomObject, atomChunk, atomInt, atomFloat, atomString, midiEvent;
    LV2_URID timePosition, timeFrame, timeSpeed, timeBar, timeBarBeat, timeBeat, timeBeatUnit, timeBeatsPerBar,
        timeBeatsPerMinute, timeScale;
} Urids;

typedef struct
{
    const LV2_Descriptor* descriptor;
    LV2_Handle instance;
    Urids u;
    LV2_Atom_Forge forge;
    LV2_Atom_Sequence* in;
    LV2_Atom_Sequence* out;
    float* audio[MAX_PORTS];
    int numAudio;
    int64_t frame;  /* where the next run starts */
    enum { ardourPlace, placeInBeats, qtractorPlace, beatInQuarters, beatAsCount } dialect;
    int everyRun;  /* a position with every run, or only where the transport does not run on */
    int hasRun;    /* the last run: */
    int64_t lastFrame, lastEnd;
    float lastSpeed, lastBpm;
    int64_t lastBeatIndex;
} Host;

/* The whole beats of the meter before a frame's place (across meters: each meter's bars). */
static int64_t beatIndexAt (const TempoMap* map, int64_t frame)
{
    const BarPlace place = barPlaceInBeats (map, frame);
    return place.bar * 1024 + (int64_t) floorf (place.barBeat);
}

static void writePosition (Host* host, const TempoMap* map, int64_t frame, float speed)
{
    const int64_t at = frame < 0 ? 0 : frame;
    const BarPlace place = host->dialect == ardourPlace ? ardourBarPlace (map, at)
                         : host->dialect == qtractorPlace ? qtractorBarPlace (map, at) : barPlaceInBeats (map, at);
    const ExactPlace exact = exactPlaceAt (map, at);
    const float bpm = (float) map->tempos[tempoAt (map, frame)].bpm;
    LV2_Atom_Forge* forge = &host->forge;
    const Urids* u = &host->u;

    lv2_atom_forge_set_buffer (forge, (uint8_t*) host->in, SEQUENCE_BYTES);
    LV2_Atom_Forge_Frame sequence, object;
    lv2_atom_forge_sequence_head (forge, &sequence, 0);
    lv2_atom_forge_frame_time (forge, 0);
    lv2_atom_forge_object (forge, &object, 0, u->timePosition);
    lv2_atom_forge_key (forge, u->timeFrame);
    lv2_atom_forge_long (forge, frame);
    lv2_atom_forge_key (forge, u->timeSpeed);
    lv2_atom_forge_float (forge, speed);
    lv2_atom_forge_key (forge, u->timeBarBeat);
    if (host->dialect == qtractorPlace)
        lv2_atom_forge_float (forge, (float) (place.bar * place.meter->num));
    else if (host->dialect == beatInQuarters)
        lv2_atom_forge_float (forge, (float) (exact.quarters - exact.barStart));
    else if (host->dialect == beatAsCount)
        lv2_atom_forge_float (forge, (float) exact.beatsInBar);
    else
        lv2_atom_forge_float (forge, place.barBeat);
    if (host->dialect == qtractorPlace || host->dialect == beatInQuarters || host->dialect == beatAsCount)
    {
        lv2_atom_forge_key (forge, u->timeBeat);
        lv2_atom_forge_double (forge, host->dialect == qtractorPlace ? (double) place.barBeat + 1.0
                                      : host->dialect == beatInQuarters ? exact.quarters : exact.beatsInSong);
    }
    lv2_atom_forge_key (forge, u->timeBar);
    lv2_atom_forge_long (forge, host->dialect == beatInQuarters || host->dialect == beatAsCount ? exact.bar : place.bar);
    lv2_atom_forge_key (forge, u->timeBeatUnit);
    lv2_atom_forge_int (forge, place.meter->den);
    lv2_atom_forge_key (forge, u->timeBeatsPerBar);
    lv2_atom_forge_float (forge, (float) place.meter->num);
    lv2_atom_forge_key (forge, u->timeBeatsPerMinute);
    lv2_atom_forge_float (forge, bpm);
    if (host->dialect == ardourPlace)
    {
        lv2_atom_forge_key (forge, u->timeScale);
        lv2_atom_forge_float (forge, 1.0f);
    }
    lv2_atom_forge_pop (forge, &object);
    lv2_atom_forge_pop (forge, &sequence);

    if (verbose)
        fprintf (stderr, "position frame=%lld speed=%g bar=%lld barBeat=%.9g beatUnit=%d beatsPerBar=%d bpm=%g\n",
                 (long long) frame, speed, (long long) place.bar, place.barBeat, place.meter->den, place.meter->num, bpm);
}

static void runOnce (Host* host, const TempoMap* map, int64_t frame, float speed, uint32_t samples)
{
    const float bpm = (float) map->tempos[tempoAt (map, frame)].bpm;
    const int64_t beatIndex = beatIndexAt (map, frame < 0 ? 0 : frame);
    const int runsOn = host->hasRun && speed != 0.0f && host->lastSpeed != 0.0f && frame == host->lastEnd
                       && bpm == host->lastBpm;
    if (host->everyRun || ! runsOn || beatIndex != host->lastBeatIndex)
        writePosition (host, map, frame, speed);
    else
    {
        lv2_atom_forge_set_buffer (&host->forge, (uint8_t*) host->in, SEQUENCE_BYTES);
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head (&host->forge, &sequence, 0);
        lv2_atom_forge_pop (&host->forge, &sequence);
    }
    host->hasRun = 1;
    host->lastFrame = frame;
    host->lastEnd = speed != 0.0f ? frame + samples : frame;
    host->lastSpeed = speed;
    host->lastBpm = bpm;
    host->lastBeatIndex = beatIndex;

    host->out->atom.type = host->u.atomChunk;
    host->out->atom.size = SEQUENCE_BYTES - sizeof (LV2_Atom);
    host->descriptor->run (host->instance, samples);

    if (host->out->atom.type != host->u.atomSequence)
        return;
    LV2_ATOM_SEQUENCE_FOREACH (host->out, ev)
    {
        if (ev->body.type != host->u.midiEvent || ev->body.size < 3)
            continue;
        const uint8_t* msg = (const uint8_t*) LV2_ATOM_BODY_CONST (&ev->body);
        if ((msg[0] & 0xf0) == 0x90 && msg[2] > 0)
            printf ("on %lld %d %d\n", (long long) (frame + ev->time.frames), msg[1], msg[2]);
    }
}

/* The place in a list of marks sorted by their first member (a beat or a bar) for a mark at
 * `at`: the one there, or a new one put in. */
static int markSlot (void* marks, int* count, size_t size, int64_t at)
{
    char* bytes = marks;
    int i = 0;
    while (i < *count && *(const int64_t*) (bytes + (size_t) i * size) < at)
        ++i;
    if (i == *count || *(const int64_t*) (bytes + (size_t) i * size) != at)
    {
        if (*count == MAX_MARKS)
            fail ("more than %d marks of a kind", MAX_MARKS);
        memmove (bytes + (size_t) (i + 1) * size, bytes + (size_t) i * size, (size_t) (*count - i) * size);
        ++*count;
    }
    return i;
}

/* A tempo or meter command: put in the map (a mark where one is replaces it). */
static int parseMark (TempoMap* map, const char* command, const char* args)
{
    long long at;
    double bpm;
    int num, den;
    if (strcmp (command, "tempo") == 0)
    {
        char ramp[16] = "";
        const int fields = sscanf (args, "%lld %lf %15s", &at, &bpm, ramp);
        if (fields < 2 || at < 0 || ! (bpm > 0.0) || (fields == 3 && strcmp (ramp, "ramp") != 0))
            fail ("tempo BEAT BPM [ramp]: %s", args);
        const Tempo tempo = { at, bpm, fields == 3 };
        map->tempos[markSlot (map->tempos, &map->numTempos, sizeof (Tempo), at)] = tempo;
        return 1;
    }
    if (strcmp (command, "meter") == 0)
    {
        if (sscanf (args, "%lld %d %d", &at, &num, &den) != 3 || at < 0 || num < 1 || (den != 4 && den != 8 && den != 16))
            fail ("meter BAR NUM DEN (DEN 4, 8 or 16): %s", args);
        const Meter meter = { at, num, den };
        map->meters[markSlot (map->meters, &map->numMeters, sizeof (Meter), at)] = meter;
        return 1;
    }
    return 0;
}

int main (int argc, char** argv)
{
    if (argc == 4 && strcmp (argv[3], "-v") == 0)
        verbose = 1;
    else if (argc != 3)
    {
        fprintf (stderr, "usage: lv2_time_host BUNDLE SCRIPT [-v]\n");
        return 1;
    }
    const char* bundle = argv[1];
    char* script = readFile (argv[2], NULL);
    if (! script)
        fail ("cannot read %s", argv[2]);

    /* The script's lines; the settings that come before the plug-in is made are read first. */
    char* lines[100000];
    int numLines = 0;
    for (char* line = strtok (script, "\n"); line && numLines < 100000; line = strtok (NULL, "\n"))
    {
        char* hash = strchr (line, '#');
        if (hash)
            *hash = '\0';
        line += strspn (line, " \t\r");
        if (*line)
            lines[numLines++] = line;
    }

    const char* uri = "https://korvalo.invalid/plugins/korvalo";
    double rate = 48000.0;
    int32_t maxBlock = 1;
    for (int i = 0; i < numLines; ++i)
    {
        char command[32] = "";
        int offset = 0;
        sscanf (lines[i], "%31s %n", command, &offset);
        const char* args = lines[i] + offset;
        char word[4096];
        long long samples;
        int block;
        if (strcmp (command, "uri") == 0 && sscanf (args, "%4095s", word) == 1)
            uri = copyOf (word);
        else if (strcmp (command, "rate") == 0 && ! (sscanf (args, "%lf", &rate) == 1 && rate > 0.0))
            fail ("rate HZ: %s", args);
        else if ((strcmp (command, "roll") == 0 || strcmp (command, "stand") == 0 || strcmp (command, "hold") == 0)
                 && sscanf (args, "%4095s %lld %d", word, &samples, &block) == 3 && block > maxBlock)
            maxBlock = block;
    }

    /* The plug-in. */
    UridTable table = { 0 };
    LV2_URID_Map map = { &table, mapUri };
    LV2_URID_Unmap unmap = { &table, unmapUri };
    Host host = { 0 };
    host.everyRun = 1;
    Urids* u = &host.u;
    u->atomSequence = mapUri (&table, LV2_ATOM__Sequence);
    u->atomObject = mapUri (&table, LV2_ATOM__Object);
    u->atomChunk = mapUri (&table, LV2_ATOM__Chunk);
    u->atomInt = mapUri (&table, LV2_ATOM__Int);
    u->atomFloat = mapUri (&table, LV2_ATOM__Float);
    u->atomString = mapUri (&table, LV2_ATOM__String);
    u->midiEvent = mapUri (&table, LV2_MIDI__MidiEvent);
    u->timePosition = mapUri (&table, LV2_TIME__Position);
    u->timeFrame = mapUri (&table, LV2_TIME__frame);
    u->timeSpeed = mapUri (&table, LV2_TIME__speed);
    u->timeBar = mapUri (&table, LV2_TIME__bar);
    u->timeBarBeat = mapUri (&table, LV2_TIME__barBeat);
    u->timeBeat = mapUri (&table, LV2_TIME__beat);
    u->timeBeatUnit = mapUri (&table, LV2_TIME__beatUnit);
    u->timeBeatsPerBar = mapUri (&table, LV2_TIME__beatsPerBar);
    u->timeBeatsPerMinute = mapUri (&table, LV2_TIME__beatsPerMinute);
    u->timeScale = mapUri (&table, ARDOUR_TIME_SCALE);
    lv2_atom_forge_init (&host.forge, &map);

    char* binary = binaryOf (bundle);
    void* library = dlopen (binary, RTLD_NOW | RTLD_LOCAL);
    if (! library)
        fail ("cannot load %s: %s", binary, dlerror ());
    LV2_Descriptor_Function descriptors = (LV2_Descriptor_Function) dlsym (library, "lv2_descriptor");
    if (! descriptors)
        fail ("%s has no lv2_descriptor", binary);
    for (uint32_t i = 0; (host.descriptor = descriptors (i)) != NULL; ++i)
        if (strcmp (host.descriptor->URI, uri) == 0)
            break;
    if (! host.descriptor)
        fail ("%s has no plug-in %s", binary, uri);

    const int32_t minBlock = 1, sequenceSize = SEQUENCE_BYTES;
    const float sampleRate = (float) rate;
    LV2_Options_Option options[] = {
        { LV2_OPTIONS_INSTANCE, 0, mapUri (&table, LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), u->atomInt, &minBlock },
        { LV2_OPTIONS_INSTANCE, 0, mapUri (&table, LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), u->atomInt, &maxBlock },
        { LV2_OPTIONS_INSTANCE, 0, mapUri (&table, LV2_BUF_SIZE__sequenceSize), sizeof (int32_t), u->atomInt, &sequenceSize },
        { LV2_OPTIONS_INSTANCE, 0, mapUri (&table, LV2_PARAMETERS__sampleRate), sizeof (float), u->atomFloat, &sampleRate },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, NULL },
    };
    const LV2_Feature mapFeature = { LV2_URID__map, &map };
    const LV2_Feature unmapFeature = { LV2_URID__unmap, &unmap };
    const LV2_Feature optionsFeature = { LV2_OPTIONS__options, options };
    const LV2_Feature boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, NULL };
    const LV2_Feature* features[] = { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, NULL };

    char* bundlePath = allocate (strlen (bundle) + 2);
    sprintf (bundlePath, "%s/", bundle);
    host.instance = host.descriptor->instantiate (host.descriptor, rate, bundlePath, features);
    if (! host.instance)
        fail ("%s did not instantiate", uri);

    /* Every port connected: audio to buffers of the largest run, atom ports to sequences,
     * control inputs to 0 but lv2:enabled (1). */
    char ttlPath[4096];
    snprintf (ttlPath, sizeof ttlPath, "%s/dsp.ttl", bundle);
    char* ttl = readFile (ttlPath, NULL);
    if (! ttl)
        fail ("cannot read %s", ttlPath);
    Port ports[MAX_PORTS];
    const int numPorts = readPorts (ttl, ports);
    float controls[MAX_PORTS] = { 0 };
    for (int i = 0; i < numPorts; ++i)
    {
        const Port* port = &ports[i];
        void* data = NULL;
        if (port->kind == portAudio)
            data = host.audio[host.numAudio++] = allocate ((size_t) maxBlock * sizeof (float));
        else if (port->kind == portAtom && port->isInput && ! host.in)
            data = host.in = allocate (SEQUENCE_BYTES);
        else if (port->kind == portAtom && ! port->isInput && ! host.out)
            data = host.out = allocate (SEQUENCE_BYTES);
        else if (port->kind == portControl)
        {
            controls[i] = strcmp (port->symbol, "enabled") == 0 ? 1.0f : 0.0f;
            data = &controls[i];
        }
        else
            fail ("port %s: more than one atom port each way", port->symbol);
        host.descriptor->connect_port (host.instance, (uint32_t) port->index, data);
    }
    if (! host.in || ! host.out)
        fail ("%s has no atom input and output", uri);

    const LV2_State_Interface* state = host.descriptor->extension_data
        ? host.descriptor->extension_data (LV2_STATE__interface) : NULL;
    if (host.descriptor->activate)
        host.descriptor->activate (host.instance);

    /* The script. */
    TempoMap tempoMap = { .tempos = { { 0, 120.0, 0 } }, .numTempos = 1, .meters = { { 0, 4, 4 } }, .numMeters = 1, .rate = rate };
    for (int i = 0; i < numLines; ++i)
    {
        char command[32] = "";
        int offset = 0;
        sscanf (lines[i], "%31s %n", command, &offset);
        char* args = lines[i] + offset;
        char word[4096];
        long long samples;
        int block;

        if (strcmp (command, "uri") == 0 || strcmp (command, "rate") == 0 || parseMark (&tempoMap, command, args))
            continue;

        if (strcmp (command, "barbeat") == 0)
        {
            /* in the order of the dialects */
            static const char* const names[] = { "ardour", "beats", "qtractor", "quarters", "count" };
            int d = 0;
            if (sscanf (args, "%4095s", word) != 1)
                word[0] = '\0';
            while (d < 5 && strcmp (word, names[d]) != 0)
                ++d;
            if (d == 5)
                fail ("barbeat ardour|beats|qtractor|quarters|count: %s", args);
            host.dialect = d;
        }
        else if (strcmp (command, "positions") == 0)
        {
            if (sscanf (args, "%4095s", word) != 1 || (strcmp (word, "every") != 0 && strcmp (word, "beat") != 0))
                fail ("positions every|beat: %s", args);
            host.everyRun = word[0] == 'e';
        }
        else if (strcmp (command, "state") == 0)
        {
            if (! state || sscanf (args, "%4095s", word) != 1)
                fail (state ? "state FILE: %s" : "the plug-in has no state interface", args);
            size_t size;
            unsigned char* bytes = (unsigned char*) readFile (word, &size);
            if (! bytes)
                fail ("cannot read %s", word);
            char key[4200];
            snprintf (key, sizeof key, "%s:StateString", uri);
            StateSource source = { mapUri (&table, key), u->atomString, juceBase64 (bytes, size) };
            const LV2_Feature* none[] = { NULL };
            if (state->restore (host.instance, retrieveState, &source, 0, none) != LV2_STATE_SUCCESS)
                fail ("the plug-in did not restore %s", word);
            free ((void*) source.value);
            free (bytes);
        }
        else if (strcmp (command, "stand") == 0 || strcmp (command, "roll") == 0 || strcmp (command, "hold") == 0)
        {
            const int plays = command[0] != 's', rolls = command[0] == 'r';
            if (sscanf (args, "%4095s %lld %d", word, &samples, &block) != 3 || samples < 0 || block < 1)
                fail ("%s FRAME|+ SAMPLES BLOCK: %s", command, args);
            if (strcmp (word, "+") != 0)
                host.frame = atoll (word);
            for (long long done = 0; done < samples; done += block)
            {
                const uint32_t n = (uint32_t) (samples - done < block ? samples - done : block);
                runOnce (&host, &tempoMap, host.frame, plays ? 1.0f : 0.0f, n);
                if (rolls)
                    host.frame += n;
            }
        }
        else
            fail ("unknown command: %s", lines[i]);
    }

    if (host.descriptor->deactivate)
        host.descriptor->deactivate (host.instance);
    host.descriptor->cleanup (host.instance);
    fflush (stdout);
    return 0;
}
