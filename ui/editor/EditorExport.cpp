// Export rendering: the MIDI file and the rendered audio of the tracks the export panel chose.
// Both read the pattern as the editor shows it (grid cells, densities, track states); only the
// ratchet counts come from the processor's engine copy.

#include "ExportRendering.h"
#include "PluginEditor_Native.h"
#include "PluginProcessor.h"
#include "SamplePlayer.h"

namespace
{
// The grid, the track states and the engine copy's ratchets as plain export data.
ExportRendering::Pattern collectExportPattern (KorvaloNativeEditor& editor)
{
    ExportRendering::Pattern pattern;
    auto& grid = *editor.sequencerGrid;
    pattern.numSteps = grid.numSteps;

    // A state restore on another thread writes the engine copy under the pattern lock: take
    // the counts all at once.
    {
        auto& processor = editor.audioProcessor;
        const juce::ScopedLock hold (processor.patternLock);
        for (int t = 0; t < numTracks; ++t)
            for (int s = 0; s < TrackData::maxSteps; ++s)
                pattern.tracks[(size_t) t].ratchets[(size_t) s] = processor.drumSynthEngine.tracks[(size_t) t].steps[(size_t) s].ratchet;
    }

    for (int t = 0; t < numTracks; ++t)
    {
        auto& track = pattern.tracks[(size_t) t];
        track.density = grid.trackDensity[t];

        if (auto* row = grid.rows[t])
        {
            track.cells.reserve ((size_t) row->stepButtons.size());
            for (auto* button : row->stepButtons)
                track.cells.push_back (button != nullptr ? ExportRendering::Cell { button->active, button->velocity }
                                                         : ExportRendering::Cell {});
        }

        const auto& state = editor.trackUIStates[(size_t) t];
        track.shuffleType = state.grooveSettings.shuffleType;
        track.shuffleAmount = state.grooveSettings.shuffleAmount;
        track.nudgeMs = state.grooveSettings.nudgeMs;

        track.velocityMin = state.dynamicsSettings.velocityMin;
        track.velocityMax = state.dynamicsSettings.velocityMax;
        track.humanize = state.dynamicsSettings.humanize;

        track.sampleData = &state.sampleData;
        track.numChannels = state.numChannels;
        track.sourceSampleRate = state.sourceSampleRate;

        const auto& sound = state.sampleSettings;
        track.gain = sound.gain;
        track.pitch = sound.pitch;
        track.lowCut = sound.lowCut;
        track.highCut = sound.highCut;
        track.saturation = sound.saturation;
        track.attack = sound.attack;
        track.decay = sound.decay;
    }

    return pattern;
}
}

juce::MemoryBlock KorvaloNativeEditor::renderMidiExport (const std::set<int>& tracks)
{
    if (sequencerGrid == nullptr)
        return {};

    return ExportRendering::writeMidiFile (collectExportPattern (*this), sequencerGrid->bpm, tracks);
}

juce::MemoryBlock KorvaloNativeEditor::generateAudioFromPattern (const std::set<int>& tracks)
{
    if (sequencerGrid == nullptr || transportBar == nullptr)
        return {};

    const double bpm = transportBar->bpm;
    if (! (bpm > 0.0) || sequencerGrid->numSteps <= 0)
        return {};

    double rate = audioProcessor.getSampleRate();
    if (! (rate > 0.0))
        rate = 44100.0;

    // A chosen track whose sample the editor has not read yet: decode its file now (regular
    // files of sane size only); the track state keeps it. A file that cannot be read leaves
    // the track to its synthesized voice.
    for (int t : tracks)
    {
        if (t < 0 || t >= numTracks)
            continue;

        auto& state = trackUIStates[(size_t) t];
        const auto& path = audioProcessor.samplePaths[(size_t) t];
        if (! state.sampleData.empty() || path.isEmpty() || ! juce::File::isAbsolutePath (path))
            continue;

        std::vector<float> data;
        int channels = 0;
        double fileRate = 0.0;
        if (SamplePlayer::readSampleFile (juce::File (path), data, channels, fileRate))
        {
            state.sampleData = std::move (data);
            state.numChannels = channels;
            state.sourceSampleRate = fileRate;
        }
    }

    return ExportRendering::writeWavFile (collectExportPattern (*this), bpm, rate, tracks);
}
