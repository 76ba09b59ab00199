// The state block: the processor's whole saved state as one JSON text, and its restore.

#include "PluginProcessor.h"
#include "JsonWriter.h"
#include "SafeJson.h"
#include "SettingRanges.h"
#include "TrackLimits.h"

#include <cmath>
#include <limits>
#include <utility>

namespace
{
// A state block is outside input (a project file anyone may share). Real blocks stay far below
// these: the deepest member is a history cell at depth 6, and the histories make up most of the
// size (about 12 MB for 100 entries of 7 x 128 cells).
SafeJson::Limits stateBlockLimits()
{
    SafeJson::Limits limits;
    limits.maxBytes = 64 * 1024 * 1024;
    limits.maxDepth = 64;
    return limits;
}

juce::var newObject() { return juce::var (new juce::DynamicObject()); }

void set (juce::var& object, const char* key, const juce::var& value)
{
    object.getDynamicObject()->setProperty (key, value);
}

// A float as the block holds it: never NaN or an infinity (JSON has no such number, and a null
// would read back as 0); those are written as the value that is played in their place.
juce::var number (float value, float playedInstead)
{
    return juce::var ((double) TrackLimits::finiteOr (value, playedInstead));
}

// The nine "sampleFx" members in the block's order, with the player's field, the value of a
// fresh track and the range a restore keeps them in.
struct SampleFxSetting
{
    const char* key;
    std::atomic<float> TrackSamplePlayer::* field;
    float defaultValue;
    SettingRanges::Range range;
};

const std::array<SampleFxSetting, 9>& sampleFxSettings()
{
    using namespace SettingRanges;
    auto of = [] (const SampleSetting& s, std::atomic<float> TrackSamplePlayer::* field)
    {
        return SampleFxSetting { s.key, field, s.defaultValue, s.range };
    };

    // The compressor is stored and restored only; the sound does not use it.
    static const std::array<SampleFxSetting, 9> settings {
        of (gain, &TrackSamplePlayer::gain),
        of (pitch, &TrackSamplePlayer::pitch),
        of (lowCut, &TrackSamplePlayer::lowCut),
        of (highCut, &TrackSamplePlayer::highCut),
        SampleFxSetting { "compressor", &TrackSamplePlayer::compressor, 0.0f,
                          { -(double) std::numeric_limits<float>::max(), (double) std::numeric_limits<float>::max(), "" } },
        of (saturation, &TrackSamplePlayer::saturation),
        of (attack, &TrackSamplePlayer::attack),
        of (decay, &TrackSamplePlayer::decay),
        SampleFxSetting { "startPoint", &TrackSamplePlayer::startPoint, 0.0f, SettingRanges::startPoint },
    };
    return settings;
}

// Reading: a missing key gives the default; a present key (null included) is converted as
// juce::var converts values.
const juce::var* find (const juce::var& object, const char* key)
{
    if (auto* o = object.getDynamicObject())
        return o->getProperties().getVarPointer (key);

    return nullptr;
}

int readInt (const juce::var& object, const char* key, int fallback)
{
    auto* v = find (object, key);
    return v != nullptr ? SafeJson::toInt (*v) : fallback;
}

bool readBool (const juce::var& object, const char* key, bool fallback)
{
    auto* v = find (object, key);
    return v != nullptr ? (bool) *v : fallback;
}

float readFloat (const juce::var& object, const char* key, float fallback)
{
    auto* v = find (object, key);
    return v != nullptr ? (float) (double) *v : fallback;
}

juce::String readText (const juce::var& object, const char* key)
{
    auto* v = find (object, key);
    return v != nullptr ? v->toString() : juce::String();
}

const juce::Array<juce::var>* readArray (const juce::var& object, const char* key)
{
    auto* v = find (object, key);
    return v != nullptr ? v->getArray() : nullptr;
}

const juce::var* readObject (const juce::var& object, const char* key)
{
    auto* v = find (object, key);
    return v != nullptr && v->isObject() && v->getDynamicObject() != nullptr ? v : nullptr;
}

// The values a step is played with (TrackLimits::keepPlayable).
TrackStep playedStep (const TrackStep& step)
{
    const TrackStep defaults;
    auto played = step;
    played.velocity = TrackLimits::finiteOr (step.velocity, defaults.velocity);
    played.probability = TrackLimits::finiteOr (step.probability, defaults.probability);
    return played;
}

bool isWrittenStep (const TrackStep& step)
{
    return step.active || step.velocity != 100.0f || step.probability != 1.0f;
}

juce::var trackToVar (const TrackData& track, bool trackLocked, bool sampleLocked, const TrackSamplePlayer& player)
{
    const TrackData defaults;
    auto object = newObject();
    set (object, "numSteps", track.numSteps);
    set (object, "resolution", track.resolution);
    set (object, "density", track.density);
    set (object, "muted", track.muted);
    set (object, "soloed", track.soloed);
    set (object, "shuffleType", track.shuffleType);
    set (object, "shuffleAmount", number (track.shuffleAmount, defaults.shuffleAmount));
    set (object, "nudgeMs", number (track.nudgeMs, defaults.nudgeMs));

    auto dynamics = newObject();
    set (dynamics, "velocityMin", number (track.velocityMin, defaults.velocityMin));
    set (dynamics, "velocityMax", number (track.velocityMax, defaults.velocityMax));
    set (dynamics, "humanize", number (track.humanize, defaults.humanize));
    set (object, "dynamics", dynamics);

    juce::Array<juce::var> steps;

    for (int s = 0; s < TrackData::maxSteps; ++s)
    {
        const auto step = playedStep (track.steps[(size_t) s]);

        if (! isWrittenStep (step))
            continue;

        auto stepObject = newObject();
        set (stepObject, "index", s);
        set (stepObject, "active", step.active);
        set (stepObject, "velocity", (double) step.velocity);
        set (stepObject, "probability", (double) step.probability);

        if (step.ratchet >= 2)
            set (stepObject, "ratchet", step.ratchet);

        if (step.locked)
            set (stepObject, "locked", true);

        steps.add (stepObject);
    }

    set (object, "steps", steps);
    set (object, "trackLocked", trackLocked);
    set (object, "sampleLocked", sampleLocked);

    auto fx = newObject();
    for (const auto& setting : sampleFxSettings())
        set (fx, setting.key, number ((player.*(setting.field)).load(), setting.defaultValue));
    set (object, "sampleFx", fx);

    return object;
}

TrackData trackFromVar (const juce::var& object)
{
    TrackData track;
    track.numSteps = readInt (object, "numSteps", 32);
    track.resolution = readInt (object, "resolution", 1);
    track.density = readInt (object, "density", 1);
    track.muted = readBool (object, "muted", false);
    track.soloed = readBool (object, "soloed", false);
    track.shuffleType = readInt (object, "shuffleType", 0);
    track.shuffleAmount = readFloat (object, "shuffleAmount", 0.0f);
    track.nudgeMs = readFloat (object, "nudgeMs", 0.0f);

    if (auto* dynamics = readObject (object, "dynamics"))
    {
        track.velocityMin = readFloat (*dynamics, "velocityMin", 0.0f);
        track.velocityMax = readFloat (*dynamics, "velocityMax", 1.0f);
        track.humanize = readFloat (*dynamics, "humanize", 0.0f);
    }

    if (auto* steps = readArray (object, "steps"))
    {
        for (const auto& entry : *steps)
        {
            if (entry.getDynamicObject() == nullptr)
                continue;

            const int index = readInt (entry, "index", -1);

            if (index < 0 || index >= TrackData::maxSteps)
                continue;

            auto& step = track.steps[(size_t) index];
            step.active = readBool (entry, "active", false);
            step.velocity = readFloat (entry, "velocity", 100.0f);
            step.probability = readFloat (entry, "probability", 1.0f);
            step.ratchet = readInt (entry, "ratchet", 1);
            step.locked = readBool (entry, "locked", false);
        }
    }

    return track;
}

void readSampleFx (const juce::var& fx, TrackSamplePlayer& player)
{
    // Each value inside the range the editor's controls give it: a project holds nothing the
    // controls could not have set. A value that is no finite number (null, text, an infinity)
    // reads as the default, which is what the player plays in its place.
    for (const auto& setting : sampleFxSettings())
    {
        const auto* v = find (fx, setting.key);
        const bool isNumber = v != nullptr && (v->isInt() || v->isInt64() || v->isDouble());
        const auto value = isNumber ? setting.range.limit ((double) *v, setting.defaultValue)
                                    : setting.defaultValue;
        (player.*(setting.field)).store (value);
    }
}
}

void KorvaloAudioProcessor::setUndoRedoHistory (const juce::var& undo, const juce::var& redo)
{
    // The previous values are released after the lock, outside it.
    juce::var oldUndo, oldRedo;
    {
        const juce::ScopedLock hold (historyLock);
        oldUndo = std::exchange (undoHistory, undo);
        oldRedo = std::exchange (redoHistory, redo);
    }
}

void KorvaloAudioProcessor::getUndoRedoHistory (juce::var& undo, juce::var& redo) const
{
    const juce::ScopedLock hold (historyLock);
    undo = undoHistory;
    redo = redoHistory;
}

std::vector<KorvaloAudioProcessor::UnloadedSample> KorvaloAudioProcessor::takeUnloadedSamples()
{
    std::vector<UnloadedSample> taken;
    const juce::ScopedLock hold (unloadedSamplesLock);
    std::swap (taken, unloadedSamples);
    return taken;
}

bool KorvaloAudioProcessor::copyPlayingSample (int track, std::vector<float>& samples, int& numChannels,
                                               double& sourceSampleRate) const
{
    if (track < 0 || track >= numTracks)
        return false;

    return drumSynthEngine.samplePlayer.tracks[(size_t) track].sampleData.copyNewest (samples, numChannels, sourceSampleRate);
}

void KorvaloAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // Take consistent copies first; each lock is held only for its copy.
    PatternTracks tracks;
    {
        const juce::ScopedLock hold (patternLock);
        tracks = drumSynthEngine.tracks;
    }

    juce::MemoryBlock midiBytes;
    {
        const juce::ScopedLock hold (midiLock);
        midiBytes = midiGenerator.midiData;
    }

    juce::var undo, redo;
    getUndoRedoHistory (undo, redo);

    auto state = newObject();
    set (state, "version", 1);

    if (midiBytes.getSize() > 0)
        set (state, "midiPattern", juce::Base64::toBase64 (midiBytes.getData(), midiBytes.getSize()));

    // The plug-in's own transport only: a transport that runs because the host plays is the
    // host's to start again, so a project saved during playback reopens stopped.
    set (state, "isPlaying", isPlaying.load() && ! publishedHostPlaying.load());
    set (state, "midiOnlyMode", (bool) midiOnlyMode);

    juce::Array<juce::var> paths;
    for (int t = 0; t < numTracks; ++t)
        paths.add (samplePaths[(size_t) t]);
    set (state, "samplePaths", paths);

    juce::Array<juce::var> trackList;
    for (int t = 0; t < numTracks; ++t)
        trackList.add (trackToVar (tracks[(size_t) t], trackLocked[(size_t) t], sampleLocked[(size_t) t],
                                   drumSynthEngine.samplePlayer.tracks[(size_t) t]));
    set (state, "tracks", trackList);

    auto isNonEmptyArray = [] (const juce::var& v) { return v.getArray() != nullptr && v.getArray()->size() > 0; };

    if (isNonEmptyArray (undo))
        set (state, "undoHistory", undo);

    if (isNonEmptyArray (redo))
        set (state, "redoHistory", redo);

    auto text = JsonWriter::toUtf8 (state);
    destData.replaceAll (text.getData(), text.getSize());
}

void KorvaloAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Size, UTF-8 and depth are checked before parsing; a block that fails changes nothing.
    if (data == nullptr || sizeInBytes <= 0)
        return;

    const auto state = SafeJson::parse (data, (size_t) sizeInBytes, stateBlockLimits());

    if (state.getDynamicObject() == nullptr)
        return;

    readInt (state, "version", 0); // every version is read by the same rules

    const auto midiText = readText (state, "midiPattern");

    if (midiText.isNotEmpty())
    {
        juce::MemoryOutputStream decoded;

        if (juce::Base64::convertFromBase64 (decoded, midiText))
        {
            const juce::MemoryBlock bytes (decoded.getData(), decoded.getDataSize());
            const juce::ScopedLock hold (midiLock);
            midiGenerator.loadMIDIData (bytes);
        }
    }

    const bool restoredPlaying = readBool (state, "isPlaying", false);
    midiOnlyMode = readBool (state, "midiOnlyMode", false);

    std::vector<UnloadedSample> unloaded;

    if (auto* paths = readArray (state, "samplePaths"))
    {
        for (int i = 0; i < juce::jmin (paths->size(), numTracks); ++i)
        {
            const auto path = paths->getReference (i).toString();
            samplePaths[(size_t) i] = path;

            // Only an absolute path is opened, and readSampleFile opens only a regular file of a
            // sane size that holds frames. The path is kept as given either way; a track whose
            // file cannot be read now (or that names none) plays no sample, never one left from
            // an earlier state, and a named file that did not load is recorded for the editor.
            std::vector<float> samples;
            int numChannels = 1;
            double fileRate = drumSynthEngine.samplePlayer.sampleRate;
            auto whyNot = SamplePlayer::ReadFailure::none;

            const bool loaded = path.isNotEmpty() && juce::File::isAbsolutePath (path)
                                && SamplePlayer::readSampleFile (juce::File (path), samples, numChannels, fileRate, whyNot);

            if (! loaded)
            {
                samples.clear();
                numChannels = 1;
                fileRate = drumSynthEngine.samplePlayer.sampleRate;

                if (path.isNotEmpty())
                    unloaded.push_back ({ i, path, whyNot });
            }

            drumSynthEngine.samplePlayer.loadSample (i, samples, numChannels, fileRate);
        }
    }

    {
        const juce::ScopedLock hold (unloadedSamplesLock);
        std::swap (unloadedSamples, unloaded);
    }

    if (auto* entries = readArray (state, "tracks"))
    {
        for (int i = 0; i < juce::jmin (entries->size(), numTracks); ++i)
        {
            const auto& entry = entries->getReference (i);

            if (entry.getDynamicObject() == nullptr)
                continue;

            const auto track = trackFromVar (entry);
            {
                const juce::ScopedLock hold (patternLock);
                drumSynthEngine.tracks[(size_t) i] = track;
                patternData[(size_t) i] = track;
                markPatternChanged();
            }

            trackLocked[(size_t) i] = readBool (entry, "trackLocked", false);
            sampleLocked[(size_t) i] = readBool (entry, "sampleLocked", false);

            if (auto* fx = readObject (entry, "sampleFx"))
                readSampleFx (*fx, drumSynthEngine.samplePlayer.tracks[(size_t) i]);
        }
    }

    {
        // The block's histories replace the old ones whole; a block without one (or with one
        // that is not an array) leaves that history empty. The old values are released after
        // the lock.
        auto historyOf = [&state] (const char* key)
        {
            auto* v = find (state, key);
            return v != nullptr && v->isArray() ? *v : juce::var (juce::Array<juce::var>());
        };

        juce::var oldUndo = historyOf ("undoHistory"), oldRedo = historyOf ("redoHistory");
        const juce::ScopedLock hold (historyLock);
        std::swap (undoHistory, oldUndo);
        std::swap (redoHistory, oldRedo);
    }

    // The transport last, then the host edge: a host that plays now starts it again at its
    // beat in the next block.
    isPlaying = restoredPlaying;
    hostStartAfterRestore.store (true);

    stateWasRestored.store (true);
}
