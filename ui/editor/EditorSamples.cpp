// Sample loading, auditioning and sample locks.

#include "PluginEditor_Native.h"
#include "PluginProcessor.h"
#include "LoadFailure.h"
#include "PlatformPaths.h"
#include "Theme.h"

namespace
{
    // Accepts 0 to numTracks - 1; each per-track array here is indexed only after this check.
    bool isTrack (int track) { return track >= 0 && track < numTracks; }
}

// Returns an empty string on success or for an empty path, otherwise one failure line; it shows
// nothing itself.
juce::String KorvaloNativeEditor::loadSampleFromPath (int track, const juce::String& path)
{
    if (path.isEmpty())
        return {};

    // Only an absolute path: a juce::File made from a relative one would resolve against the
    // working folder, and one starting with "~" against the home folder.
    if (! path.startsWithChar ('/'))
        return LoadFailure::line ("load", path.fromLastOccurrenceOf ("/", false, false), "not an absolute path");

    return loadSample (track, juce::File (path));
}

// Shows the failure line in a dialog; an empty result from loadSample shows nothing.
void KorvaloNativeEditor::loadSampleFromFile (int track, const juce::File& file)
{
    const auto failure = loadSample (track, file);
    if (failure.isNotEmpty())
        showLoadFailures ("Sample Not Loaded", { failure });
}

juce::String KorvaloNativeEditor::loadSample (int track, const juce::File& file)
{
    // Only a readable audio file of sane size is decoded: readSampleFile refuses folders,
    // FIFOs, devices and huge files.
    const auto path = file.getFullPathName();
    if (path.isEmpty())
        return {};

    std::vector<float> data;
    int channels = 0;
    double rate = 0.0;
    // Stays none unless the read fails; LoadFailure::reason turns it into the failure text.
    auto whyNot = SamplePlayer::ReadFailure::none;
    if (! SamplePlayer::readSampleFile (file, data, channels, rate, whyNot))
        return LoadFailure::line ("load", file.getFileName(), LoadFailure::reason (whyNot));

    // The file is read first, so an out-of-range track returns an empty string and changes no
    // state.
    if (! isTrack (track))
        return {};

    auto& engine = audioProcessor.drumSynthEngine;
    engine.samplePlayer.loadSample (track, data, channels, rate);
    // pullProcessorStateOnOpen scans these paths to decide whether an instance already holds
    // state.
    audioProcessor.samplePaths[(size_t) track] = path;

    // Only the first load on a row sets the flag and redraws its indicator.
    if (auto* row = sequencerGrid->rows[track]; row != nullptr && ! row->hasSample)
    {
        row->hasSample = true;
        row->updateFeatureIndicator();
    }

    const auto name = file.getFileName();
    auto& state = trackUIStates[(size_t) track];
    // The overview card and edit panel below are fed from this kept copy, not from the local
    // vector.
    state.sampleData = data;
    state.numChannels = channels;
    state.sourceSampleRate = rate;
    state.sampleSettings.sampleName = name;

    sampleOverview->setTrackWaveform (track, state.sampleData, channels, rate);
    sampleOverview->waveforms[(size_t) track]->sampleName = name;
    sampleOverview->waveforms[(size_t) track]->repaint();

    // Only the selected track's panel is shown, so only then does it take the waveform; the name
    // goes in through a copy of its settings.
    if (selectedTrack == track)
    {
        auto& panel = *trackEditPanel;
        panel.setWaveformData (state.sampleData, channels, rate);
        panel.waveformDisplay.fileName = name;
        panel.waveformDisplay.repaint();
        auto settings = panel.sampleSettings;
        settings.sampleName = name;
        panel.setSampleSettings (settings);
    }

    applySoundSettingsToPlayer (track);
    return {};
}

// Copies one track's kept settings onto its sample player; compressor and start point are set to 0
// whatever the settings hold.
void KorvaloNativeEditor::applySoundSettingsToPlayer (int track)
{
    if (! isTrack (track))
        return;

    auto& player = audioProcessor.drumSynthEngine.samplePlayer.tracks[(size_t) track];
    const auto& s = trackUIStates[(size_t) track].sampleSettings;
    player.gain = s.gain;
    player.pitch = s.pitch;
    player.lowCut = s.lowCut;
    player.highCut = s.highCut;
    player.compressor = 0.0f;
    player.saturation = s.saturation;
    player.attack = s.attack;
    player.decay = s.decay;
    player.startPoint = 0.0f;
}

// Held in a member so it outlives this call; a later call replaces it, and the callback carries
// the track by value.
void KorvaloNativeEditor::chooseSampleFile (int track)
{
    sampleChooser = std::make_unique<juce::FileChooser> ("Load Sample for " + Theme::getTrackName (track),
                                                          KorvaloPaths::getHomeFolder(),
                                                          "*.wav;*.aif;*.aiff;*.mp3;*.flac;*.ogg");

    launchChooser (*sampleChooser, juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                   [this, track] (const juce::FileChooser& chooser) { sampleChosen (track, chooser.getResult()); });
}

void KorvaloNativeEditor::sampleChosen (int track, const juce::File& file)
{
    // A cancelled chooser gives an empty file, which the load ignores.
    loadSampleFromFile (track, file);
}

void KorvaloNativeEditor::previewTrack (int track)
{
    if (isTrack (track))
        audioProcessor.triggerSample (track);
}

// Keeps the lock in both the editor's track state and the processor.
void KorvaloNativeEditor::handleSampleLockFromOverview (int track, bool locked)
{
    if (! isTrack (track))
        return;

    trackUIStates[(size_t) track].sampleLocked = locked;
    audioProcessor.sampleLocked[(size_t) track] = locked;
}
