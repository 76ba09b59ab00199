#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

#include "TrackRow.h"

// The seven-row step sequencer: rows in screen order, beat numbers, a keyboard cursor,
// the pattern in and out, and a random fill for one track.
class SequencerGrid : public juce::Component,
                      public juce::KeyListener,
                      public juce::Timer
{
public:
    struct StepData
    {
        bool active = false;
        float velocity = 0.8f;
        float probability = 1.0f;
    };

    using Pattern = juce::Array<juce::Array<StepData>>;

    static constexpr int numTracks = 7;
    // Track indices from the top of the screen to the bottom.
    static constexpr int displayOrder[numTracks] = { 5, 4, 3, 6, 2, 1, 0 };

    SequencerGrid();
    ~SequencerGrid() override;

    void paint (juce::Graphics&) override;
    void focusGained (juce::Component::FocusChangeType) override;
    void focusLost (juce::Component::FocusChangeType) override;
    void resized() override;
    using juce::Component::keyPressed;
    bool keyPressed (const juce::KeyPress&, juce::Component* originatingComponent) override;
    void timerCallback() override;

    // Whether something the window shows over the grid (a card, an overlay, the open browser)
    // covers its middle. A covered grid takes no keys.
    bool isCovered() const;

    void setSelection (int track, int step);
    void moveSelection (int rowDelta, int stepDelta);
    void setTrackLocked (int track, bool locked);
    void setNumSteps (int newNumSteps);
    Pattern getPatternData() const;
    void setPatternData (const Pattern& pattern);

    // The period of the grid's own clock, one tick per thirty-second note.
    static int clockPeriodMs (double bpm);

    std::function<void (int track, int step, bool active, float velocity, float probability)> onStepToggled;
    std::function<void (int track, int step)> onStepSelected;
    std::function<void (int track, bool muted)> onMuteChanged;
    std::function<void (int track, bool solo)> onSoloChanged;
    std::function<void (int track, bool locked)> onLockChanged;
    std::function<void()> onTogglePlay;
    std::function<void (int track)> onEditTrack;
    std::function<void()> onPatternChanged;
    std::function<void()> onBeforeRandomize;
    std::function<void (int track, int density)> onDensityChanged;
    std::function<void()> onGenerate;
    std::function<void (int track)> onRandomizeTrack;
    std::function<void (int track, int step, int ratchet, float probability)> onStepParamsChanged;

    int numSteps = 32;
    bool isPlaying = false;
    int playPosition = 0;
    double bpm = 120.0;
    int selectedTrack = 0;
    int selectedStep = 0;
    bool hasFocus = false;
    bool trackLocked[numTracks] = {};
    int trackDensity[numTracks] = { 1, 1, 1, 1, 1, 1, 1 };
    juce::OwnedArray<TrackRow> rows;

private:
    void connectRow (TrackRow& row);
    void randomizeTrack (int track);
    void toggleSelectedCell();
    void clampSelectedStep();
    int cellCount (int track) const;
    void showPlayheadInRows();
    void grabFocusIfShowing();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SequencerGrid)
};
