/*
 * Declares the transport strip and the two small button components it is built from. Each button
 * exposes an onClick callback that the bar assigns. The bar reports user actions through its own
 * optional callbacks and keeps the current state in public fields. PlayStopButton draws from an
 * isPlaying flag that the bar sets, and TransportIconButton draws whatever its Painter supplies.
 */
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>

// The play / stop toggle of the transport bar.
class PlayStopButton : public juce::Component
{
public:
    PlayStopButton() = default;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    std::function<void()> onClick;
    // Only paint reads this flag, so a change shows only after a repaint.
    bool isPlaying = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlayStopButton)
};

// A clickable plate whose face is drawn by a painter function.
class TransportIconButton : public juce::Component
{
public:
    using Painter = std::function<void (juce::Graphics&, juce::Rectangle<float> area, juce::Colour colour)>;

    // The painter must be non-empty, which is asserted in debug builds.
    explicit TransportIconButton (Painter painter);

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    std::function<void()> onClick;
    // It is called with the centred 16 by 16 icon area and the main text colour.
    Painter iconPainter;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TransportIconButton)
};

// The strip along the bottom of the editor: play / stop, tempo, clear, export, MIDI only.
class TransportBar : public juce::Component
{
public:
    TransportBar();
    ~TransportBar() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    void setBpm (double value);

    // Faces of the icon buttons, also usable on their own.
    static void paintTrashIcon (juce::Graphics&, juce::Rectangle<float> area, juce::Colour colour);
    static void paintExportIcon (juce::Graphics&, juce::Rectangle<float> area, juce::Colour colour);
    // This one takes the MIDI-only state instead of a colour, so it does not fit Painter directly
    // and the bar wraps it in a lambda.
    static void paintMidiOnlyLabel (juce::Graphics&, juce::Rectangle<float> area, bool midiOnly);

    std::function<void (bool playing)> onPlayToggled;
    std::function<void (int numSteps)> onNumStepsChanged;
    std::function<void()> onClearPattern;
    std::function<void()> onExportClicked;
    std::function<void (bool midiOnly)> onMidiOnlyChanged;

    // These defaults match what setupComponents first shows: 120 bpm and the 32-step combo item.
    bool isPlaying = false;
    double bpm = 120.0;
    int numSteps = 32;

    PlayStopButton playStopButton;
    juce::Label bpmLabel;
    juce::Label bpmValueLabel;
    // It is filled in and given a handler but never added as a child.
    juce::ComboBox stepsCombo;
    std::unique_ptr<TransportIconButton> clearButton;
    std::unique_ptr<TransportIconButton> exportButton;
    std::unique_ptr<TransportIconButton> midiOnlyButton;
    bool midiOnly = false;

private:
    void setupComponents();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TransportBar)
};
