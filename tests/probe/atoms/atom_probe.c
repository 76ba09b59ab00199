/* A bare LV2 instrument that writes every run's length and every event of its input sequence
 * (frame offset, type, and each property of a time:Position object; then, where they differ from
 * the last object's, its atom type and those of its properties on a line "  types ...") to the
 * file named by KORVALO_ATOM_PROBE_LOG (default ~/korvalo-atom-probe.log), appended; a "%n" in the
 * name is the instance's number, from 1 in the order of instantiation. Its outputs are silent.
 * Each run writes its lines at once (a system call per run): a probe, not a real-time plug-in. */
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define PROBE_URI "https://korvalo.invalid/plugins/korvalo-atom-probe"

/* State of one instance. types keeps the last object's types line, so a line is printed only when
   that line changes, across runs as well. The URIDs are mapped once in instantiate and compared by
   value in run and printValue. */
typedef struct {
    const LV2_Atom_Sequence* in;
    float* out[2];
    LV2_URID_Map* map;
    LV2_URID_Unmap* unmap;
    FILE* log;
    char* buffer;
    uint64_t calls;
    char types[1024];
    LV2_URID position, midi, floatType, doubleType, intType, longType, objectType, blankType;
} Probe;

static LV2_Handle instantiate (const LV2_Descriptor* d, double rate, const char* path,
                               const LV2_Feature* const* features)
{
    /* calloc zeroes everything: unconnected ports stay NULL, calls starts at 0 and types starts
       empty. */
    Probe* p = calloc (1, sizeof (Probe));
    for (int i = 0; features[i]; ++i) {
        if (!strcmp (features[i]->URI, LV2_URID__map)) p->map = features[i]->data;
        if (!strcmp (features[i]->URI, LV2_URID__unmap)) p->unmap = features[i]->data;
    }
    /* The URID map is required; returning NULL tells the host the instance could not be made. */
    if (!p->map) { free (p); return NULL; }
    static int instances = 0;
    const char* name = getenv ("KORVALO_ATOM_PROBE_LOG");
    char fallback[4096], numbered[4096];
    if (!name) { snprintf (fallback, sizeof fallback, "%s/korvalo-atom-probe.log", getenv ("HOME")); name = fallback; }
    const char* mark = strstr (name, "%n");
    /* Counted even when the name has no "%n", so the numbers follow the order of instantiation
       over the whole process. */
    ++instances;
    if (mark) {
        /* Only the first "%n" is replaced: "/tmp/p-%n.log" for the second instance gives
           "/tmp/p-2.log". */
        snprintf (numbered, sizeof numbered, "%.*s%d%s", (int) (mark - name), name, instances, mark + 2);
        name = numbered;
    }
    p->log = fopen (name, "a");
    if (p->log) {
        /* A 4 MiB fully buffered stream, so a run's lines reach the file in the single fflush at
           the end of run. */
        p->buffer = malloc (1 << 22);
        setvbuf (p->log, p->buffer, _IOFBF, 1 << 22);
        fprintf (p->log, "instantiate rate=%.17g\n", rate);
    }
    p->position = p->map->map (p->map->handle, LV2_TIME__Position);
    p->midi = p->map->map (p->map->handle, LV2_MIDI__MidiEvent);
    p->floatType = p->map->map (p->map->handle, LV2_ATOM__Float);
    p->doubleType = p->map->map (p->map->handle, LV2_ATOM__Double);
    p->intType = p->map->map (p->map->handle, LV2_ATOM__Int);
    p->longType = p->map->map (p->map->handle, LV2_ATOM__Long);
    p->objectType = p->map->map (p->map->handle, LV2_ATOM__Object);
    p->blankType = p->map->map (p->map->handle, LV2_ATOM__Blank);
    return p;
}

/* Port 0 is the input sequence and ports 1 and 2 are the outputs; any other port is ignored. */
static void connect (LV2_Handle h, uint32_t port, void* data)
{
    Probe* p = h;
    if (port == 0) p->in = data;
    else if (port <= 2) p->out[port - 1] = data;
}

/* Gives the part after the last '#' of the unmapped URI (a URI ending "#bar" gives "bar"), the
   whole URI when it has no '#', and "?" without an unmap feature or for an unknown URID. */
static const char* shortName (Probe* p, LV2_URID urid)
{
    const char* uri = p->unmap ? p->unmap->unmap (p->unmap->handle, urid) : NULL;
    if (!uri) return "?";
    const char* hash = strrchr (uri, '#');
    return hash ? hash + 1 : uri;
}

/* The four numeric atom types are printed by value; any other type is printed by its name in
   parentheses. */
static void printValue (Probe* p, const LV2_Atom* a)
{
    if (a->type == p->floatType) fprintf (p->log, "%.9g", ((const LV2_Atom_Float*) a)->body);
    else if (a->type == p->doubleType) fprintf (p->log, "%.17g", ((const LV2_Atom_Double*) a)->body);
    else if (a->type == p->intType) fprintf (p->log, "%d", ((const LV2_Atom_Int*) a)->body);
    else if (a->type == p->longType) fprintf (p->log, "%lld", (long long) ((const LV2_Atom_Long*) a)->body);
    else fprintf (p->log, "(%s)", shortName (p, a->type));
}

static void run (LV2_Handle h, uint32_t n)
{
    Probe* p = h;
    /* The outputs are cleared before the log check, so they stay silent even when no log could be
       opened. */
    memset (p->out[0], 0, n * sizeof (float));
    memset (p->out[1], 0, n * sizeof (float));
    if (!p->log) return;
    fprintf (p->log, "run call=%llu n=%u\n", (unsigned long long) p->calls++, n);
    if (!p->in) return;
    LV2_ATOM_SEQUENCE_FOREACH (p->in, ev) {
        fprintf (p->log, "  ev t=%lld", (long long) ev->time.frames);
        if (ev->body.type == p->midi) {
            const uint8_t* m = (const uint8_t*) (ev + 1);
            fprintf (p->log, " midi");
            for (uint32_t i = 0; i < ev->body.size; ++i) fprintf (p->log, " %02x", m[i]);
        } else if (ev->body.type == p->objectType || ev->body.type == p->blankType) {
            const LV2_Atom_Object* o = (const LV2_Atom_Object*) &ev->body;
            char types[sizeof p->types] = "";
            size_t used = 0;
            fprintf (p->log, " %s", shortName (p, o->body.otype));
            LV2_ATOM_OBJECT_FOREACH (o, prop) {
                fprintf (p->log, " %s=", shortName (p, prop->key));
                printValue (p, &prop->value);
                /* The types line is built alongside the values, one " key=type" per property, for
                   the comparison below. */
                if (used < sizeof types)
                    used += (size_t) snprintf (types + used, sizeof types - used, " %s=%s", shortName (p, prop->key),
                                               shortName (p, prop->value.type));
            }
            if (strcmp (types, p->types)) {
                strcpy (p->types, types);
                /* Printed before the event's closing newline, so it follows its event line as a
                   line of its own. */
                fprintf (p->log, "\n  types (%s)%s", shortName (p, ev->body.type), types);
            }
        } else {
            fprintf (p->log, " (%s)", shortName (p, ev->body.type));
        }
        fputc ('\n', p->log);
    }
    fflush (p->log);
}

static void cleanup (LV2_Handle h)
{
    Probe* p = h;
    /* The buffer is freed only after fclose, because the stream writes through it until it is
       closed. */
    if (p->log) { fprintf (p->log, "cleanup\n"); fclose (p->log); }
    free (p->buffer);
    free (p);
}

/* Only instantiate, connect_port, run and cleanup are given; activate, deactivate and
   extension_data are NULL. */
static const LV2_Descriptor descriptor = { PROBE_URI, instantiate, connect, NULL, run, NULL, cleanup, NULL };

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    return index == 0 ? &descriptor : NULL;
}
