// The 33 ms timer and the window's keys.

#include "PluginEditor_Native.h"
#include "PluginProcessor.h"

#include <cmath>

void KorvaloNativeEditor::timerCallback()
{
    if (connectionCheckPending)
        updateConnectionStatus();

    bool expected = true;
    if (audioProcessor.stateWasRestored.compare_exchange_strong (expected, false))
    {
        isRefreshingFromProcessor = true;
        refreshUIFromProcessorState();
        restoreUndoHistoryFromProcessor();  // the restored project's history, not the last one's
    }

    // A window can come on the screen without telling this component (a parent shown, a
    // host's window mapped): the first tick on the screen names what did not load.
    showUnloadedSamples();

    closeDialogsOfAClosedWindow();
    keepDialogsPlaced();

    const auto pos = audioProcessor.getLastPosInfo();
    const double hostBpm = pos.bpm;
    const bool hostPlaying = pos.isPlaying;

    if (hostBpm > 0.0 && std::abs (hostBpm - sequencerGrid->bpm) > 0.1)
    {
        sequencerGrid->bpm = juce::jlimit (30.0, 300.0, hostBpm);
        if (sequencerGrid->isPlaying)
            sequencerGrid->startTimer (SequencerGrid::clockPeriodMs (sequencerGrid->bpm));
        transportBar->setBpm (hostBpm);
    }

    const bool playing = audioProcessor.isPlaying.load();
    int position = -1;
    if (playing)
    {
        const double beats = hostPlaying ? pos.ppqPosition - audioProcessor.hostStartPpq.load()
                                         : audioProcessor.internalPositionBeats.load();
        const auto count = (juce::int64) std::floor (beats * 8.0);
        const auto span = (juce::int64) juce::jmax (1, 2 * sequencerGrid->numSteps);
        position = (int) (((count % span) + span) % span);
    }
    movePlayhead (position);

    if (transportBar->isPlaying != playing)
    {
        transportBar->isPlaying = playing;
        transportBar->playStopButton.isPlaying = playing;
        transportBar->playStopButton.repaint();
    }

    if (++tickCount % 60 == 0)
        updateConnectionStatus();
}

void KorvaloNativeEditor::movePlayhead (int position)
{
    if (position == sequencerGrid->playPosition)
        return;

    sequencerGrid->playPosition = position;
    for (int t = 0; t < sequencerGrid->rows.size(); ++t)
    {
        const int step = position < 0 ? -1
                       : (sequencerGrid->trackDensity[t] == 2 ? position : position / 2);
        sequencerGrid->rows[t]->setPlayheadStep (step);
    }
}

bool KorvaloNativeEditor::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    const auto mods = key.getModifiers();
    const int modifierBits = mods.getRawFlags() & juce::ModifierKeys::allKeyboardModifiers;
    const int commandShift = juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier;
    const int keyCode = key.getKeyCode();

    if (modifierBits == commandShift && (keyCode == 'P' || keyCode == 'p'))
    {
        takeScreenshot();
        return true;
    }

    // While a card or overlay covers the grid, the window behind it takes no keys.
    const auto c = key.getTextCharacter();
    if ((c == 'g' || c == 'G') && ! sequencerGrid->isCovered())
    {
        if (generateButton.onClick)
            generateButton.onClick();
        return true;
    }

    // Keys the editor does not use go to the host.
    if (passKeyToHost)
        passKeyToHost (key);
    return false;
}
