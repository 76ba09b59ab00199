// Reading MIDI stems onto the 96-cell grid.
#include "MidiStemParser.h"
#include "SafeJson.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <cmath>
#include <set>

namespace
{
    using Type = MidiStemParser::InstrumentType;

    // One note-on as read, kept unrounded so each caller decides on cells and grid bounds.
    struct NoteOn
    {
        int note;
        double cell;     // unrounded position in cells
        float velocity;  // velocity / 127
    };

    struct ReadStem
    {
        int numCells = 0;            // 24, 48 or 96
        std::vector<NoteOn> notes;   // counted note-ons, in track order then event order
    };

    // Reads a Standard MIDI File timed in ticks per quarter note; false on any failure.
    bool readStem (const juce::File& file, ReadStem& out)
    {
        // Size and type are checked through SafeJson::isRegularFileNoLargerThan against
        // maxStemFileBytes before the file is opened.
        if (file.getFullPathName().isEmpty() || ! file.existsAsFile()
            || ! SafeJson::isRegularFileNoLargerThan (file, MidiStemParser::maxStemFileBytes))
            return false;

        juce::FileInputStream in (file);
        if (! in.openedOk() || in.failedToOpen())
            return false;

        juce::MidiFile midi;
        if (! midi.readFrom (in))
            return false;

        // A negative time format means SMPTE timing, which has no quarter note to divide, so it is
        // refused.
        const int ticksPerQuarter = midi.getTimeFormat();
        if (ticksPerQuarter <= 0)
            return false;

        // The latest timestamp of any event in any track, note or not, sets the stem's length.
        double lastTick = 0.0;
        for (int t = 0; t < midi.getNumTracks(); ++t)
            if (auto* track = midi.getTrack (t))
                for (auto* holder : *track)
                    lastTick = juce::jmax (lastTick, holder->message.getTimeStamp());

        // With 480 ticks per quarter, a last event at tick 3840 is 2 bars, giving 48 cells; up to
        // 1.2 bars gives 24 and past 2.2 gives 96, so a stem ending slightly past a bar line still
        // counts as that many bars.
        const double bars = lastTick / ((double) ticksPerQuarter * 4.0);
        out.numCells = bars <= 1.2 ? 24 : (bars <= 2.2 ? 48 : 96);

        // Six cells per quarter note: at 480 ticks per quarter a cell spans 80 ticks, so tick 240
        // is cell 3.0.
        const double ticksPerCell = (double) ticksPerQuarter / 6.0;
        // isNoteOn with its default argument skips velocity-0 note-ons, which stand for note-offs;
        // notes beyond the grid are kept here and dropped later by cellOf.
        for (int t = 0; t < midi.getNumTracks(); ++t)
            if (auto* track = midi.getTrack (t))
                for (auto* holder : *track)
                    if (holder->message.isNoteOn())
                        out.notes.push_back ({ holder->message.getNoteNumber(),
                                               holder->message.getTimeStamp() / ticksPerCell,
                                               holder->message.getFloatVelocity() });
        return true;
    }

    // The cell a note lands on (halves away from zero), or -1 when it falls outside the grid.
    int cellOf (const NoteOn& n, int numCells)
    {
        // On a 24-cell grid, 23.5 rounds to 24 and is dropped rather than wrapped to cell 0.
        const double c = std::round (n.cell);
        return (c >= 0.0 && c < (double) numCells) ? (int) c : -1;
    }

    // Repeats the first numCells cells of row until all 96 are filled.
    std::array<float, MidiStemParser::numCells> tile (const std::array<float, MidiStemParser::numCells>& row, int numCells)
    {
        // A 24-cell stem is copied four times and a 48-cell one twice; cells of row past numCells
        // are never read.
        std::array<float, MidiStemParser::numCells> out {};
        for (int i = 0; i < MidiStemParser::numCells; ++i)
            out[(size_t) i] = row[(size_t) (i % numCells)];
        return out;
    }

    Type typeFromNotes (const std::vector<NoteOn>& notes)
    {
        // Only these seven groups count; cymbals and other notes set no flag, and a stem with none
        // of them falls through to PERC.
        bool kick = false, snare = false, clap = false, stick = false, closedHat = false, openHat = false, tom = false;
        for (const auto& n : notes)
        {
            switch (n.note)
            {
                case 35: case 36: kick = true; break;
                case 38: case 40: snare = true; break;
                case 39: clap = true; break;
                case 37: stick = true; break;
                case 42: case 44: closedHat = true; break;
                case 46: openHat = true; break;
                case 41: case 43: case 45: case 47: case 48: case 50: tom = true; break;
                default: break;
            }
        }

        const int groups = (int) kick + (int) snare + (int) clap + (int) stick + (int) closedHat + (int) openHat + (int) tom;
        // Exactly one group gives its type, the side stick becoming GHOST_SNARE and a lone tom
        // group reaching the last return.
        if (groups == 1)
        {
            if (kick)      return Type::KICK;
            if (snare)     return Type::SNARE;
            if (clap)      return Type::CLAP;
            if (stick)     return Type::GHOST_SNARE;
            if (closedHat) return Type::CH_HAT;
            if (openHat)   return Type::OP_HAT;
            return Type::TOM;
        }

        // Mixed groups: kick plus clap gives KICK, kick plus snare gives PERC, and clap with a
        // closed hat gives CH_HAT.
        if (kick && ! snare && ! closedHat && ! openHat)  return Type::KICK;
        if (snare && ! kick && ! closedHat && ! openHat)  return Type::SNARE;
        if (kick || snare)                                return Type::PERC;
        // Hats decide only without kick or snare, and an open hat wins over a closed one.
        if (openHat)                                      return Type::OP_HAT;
        if (closedHat)                                    return Type::CH_HAT;
        return Type::PERC;
    }

    bool isUkgGenre (const juce::String& genre)
    {
        // Only whole names match, so 'UK Garage' with a space is not treated as UKG here.
        const auto g = genre.toLowerCase();
        return g == "ukg" || g == "garage" || g == "2step" || g == "uk_garage";
    }
}

bool MidiStemParser::gmNoteMap (int note, InstrumentType& type)
{
    switch (note)
    {
        case 35: case 36:                                   type = InstrumentType::KICK; return true;
        case 37:                                            type = InstrumentType::GHOST_SNARE; return true;
        case 38: case 40:                                   type = InstrumentType::SNARE; return true;
        case 39:                                            type = InstrumentType::CLAP; return true;
        case 41: case 43: case 45: case 47: case 48: case 50: type = InstrumentType::TOM; return true;
        case 42: case 44:                                   type = InstrumentType::CH_HAT; return true;
        case 46:                                            type = InstrumentType::OP_HAT; return true;
        default: break;
    }

    // 49, 51 to 57 and 59 to 81 become PERC; 58 and notes below 35 or above 81 are skipped.
    if (note == 49 || (note >= 51 && note <= 57) || (note >= 59 && note <= 81))
    {
        type = InstrumentType::PERC;
        return true;
    }
    return false;
}

bool MidiStemParser::ukgNoteMap (int note, InstrumentType& type)
{
    // Only 36 to 41 are mapped: 37 is a full SNARE here and 38 to 40 are closed hats, unlike
    // gmNoteMap.
    switch (note)
    {
        case 36:                   type = InstrumentType::KICK; return true;
        case 37:                   type = InstrumentType::SNARE; return true;
        case 38: case 39: case 40: type = InstrumentType::CH_HAT; return true;
        case 41:                   type = InstrumentType::PERC; return true;
        default:                   return false;
    }
}

MidiStemParser::InstrumentType MidiStemParser::detectInstrumentType (const juce::String& n)
{
    auto any = [&n] (std::initializer_list<const char*> words)
    {
        for (auto* w : words)
            if (n.contains (w))
                return true;
        return false;
    };

    // Tests run in order and the first hit decides, so 'kick snare' is KICK and 'open clap' is
    // OP_HAT.
    if (n.endsWith ("_kick") || n.startsWith ("kick") || any ({ "kick ", "-kick" }))
        return InstrumentType::KICK;
    if (n.endsWith ("_snare-clap") || n.endsWith ("_snare") || n.startsWith ("snare") || any ({ "-snare", "snare ", "snr" }))
        return InstrumentType::SNARE;
    if (n.endsWith ("_offsnare") || any ({ "ghost", "sidestick", "rim" }))
        return InstrumentType::GHOST_SNARE;
    if (n.endsWith ("_hatclsd") || any ({ "closed", "clsd", "cl hat", "cl_hat" }))
        return InstrumentType::CH_HAT;
    if (n.endsWith ("_hatopen") || any ({ "open", "op hat", "op_hat" }))
        return InstrumentType::OP_HAT;
    // Plain hat names come after the open test, so 'open hat' stays OP_HAT and only unmarked hats
    // become CH_HAT.
    if (n.startsWith ("hh") || n.endsWith ("hat") || n.endsWith ("hats") || any ({ "hihat", "hi-hat", "hi hat" }))
        return InstrumentType::CH_HAT;
    if (n.contains ("clap"))
        return InstrumentType::CLAP;
    if (n.contains ("tom"))
        return InstrumentType::TOM;
    if (any ({ "perc", "shaker", "tambourine", "conga", "bongo", "cowbell", "ride", "crash", "cymbal" }))
        return InstrumentType::PERC;
    return InstrumentType::UNKNOWN;
}

std::vector<MidiStemParser::ParsedComponent> MidiStemParser::parseMultiInstrumentFile (const juce::File& file,
                                                                                         const juce::String& genre)
{
    std::vector<ParsedComponent> result;

    ReadStem stem;
    if (! readStem (file, stem))
        return result;

    const bool ukg = isUkgGenre (genre);

    // One row per type, indexed by the type's value; only the first stem.numCells cells are
    // written before tiling.
    std::array<std::array<float, numCells>, numInstrumentTypes> rows {};
    std::set<int> named;

    for (const auto& n : stem.notes)
    {
        InstrumentType type {};
        // Unmapped notes mark nothing; a mapped note marks its type even when it lands off the
        // grid.
        if (! (ukg ? ukgNoteMap (n.note, type) : gmNoteMap (n.note, type)))
            continue;

        named.insert ((int) type);
        const int cell = cellOf (n, stem.numCells);
        if (cell >= 0)
        {
            auto& v = rows[(size_t) type][(size_t) cell];
            // Notes sharing a cell keep the loudest: notes 35 and 36 at 0.6 and 0.9 on one cell
            // leave 0.9 in the kick row.
            v = juce::jmax (v, n.velocity);
        }
    }

    // std::set iterates in ascending order, so the components come out ordered by type.
    for (int t : named)
    {
        ParsedComponent c;
        c.name = file.getFileName();
        c.type = (InstrumentType) t;
        c.instrumentName = getInstrumentTypeName (c.type);
        c.velocities = tile (rows[(size_t) t], stem.numCells);
        calculateMetadata (c);
        // A type whose notes all fell off the grid has no hits and is dropped.
        if (c.hitCount > 0)
            result.push_back (c);
    }
    return result;
}

std::optional<MidiStemParser::ParsedComponent> MidiStemParser::parseStemFile (const juce::File& file)
{
    ReadStem stem;
    if (! readStem (file, stem))
        return std::nullopt;

    ParsedComponent c;
    c.name = file.getFileName();
    // The name decides first; the notes decide only when the name gives UNKNOWN.
    c.type = detectInstrumentType (file.getFileNameWithoutExtension().toLowerCase());

    std::array<float, numCells> row {};
    bool landed = false;
    // Every note merges into one row whatever its number, keeping the loudest per cell.
    for (const auto& n : stem.notes)
    {
        const int cell = cellOf (n, stem.numCells);
        if (cell < 0)
            continue;
        row[(size_t) cell] = juce::jmax (row[(size_t) cell], n.velocity);
        landed = true;
    }

    // No note-on at all, or none on the grid, yields nothing.
    if (! landed)
        return std::nullopt;

    c.velocities = tile (row, stem.numCells);

    if (c.type == InstrumentType::UNKNOWN)
        c.type = typeFromNotes (stem.notes);

    c.instrumentName = getInstrumentTypeName (c.type);
    calculateMetadata (c);
    return c;
}
