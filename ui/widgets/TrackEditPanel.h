#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "IconButton.h"
#include "SettingRanges.h"
#include "Theme.h"

#include <functional>
#include <vector>

// The per-track editing card: Sample, Dynamics, Groove and Euclidean tabs. It never touches the
// processor; every user action leaves through one of its notifications, and the editor feeds it
// through the setters and a few public members.
class TrackEditPanel : public juce::Component,
                       public juce::KeyListener,
                       public juce::FileDragAndDropTarget
{
public:
    //==============================================================================
    // Settings records exchanged with the editor.
    struct SampleSettings
    {
        juce::String sampleName;
        float gain = 0.0f;           // dB
        float pitch = 0.0f;          // semitones
        float lowCut = 20.0f;        // Hz
        float highCut = 20000.0f;    // Hz
        float saturation = 0.0f;     // percent
        float attack = 0.0f;         // ms, carried through
        float decay = 5000.0f;       // ms, carried through
    };

    struct EuclideanSettings
    {
        int hits = 4;
        int steps = 16;
        int rotation = 0;
    };

    struct DynamicsSettings
    {
        float velocityMin = 0.0f;
        float velocityMax = 1.0f;
        float humanize = 0.0f;       // carried through
    };

    struct GrooveSettings
    {
        int shuffleType = 0;         // 0..8
        float shuffleAmount = 0.0f;  // percent
        int shift = 0;               // steps
        float nudgeMs = 0.0f;
    };

    //==============================================================================
    // The sample's outline with its file name and length.
    class WaveformDisplay : public juce::Component
    {
    public:
        WaveformDisplay() = default;
        void paint (juce::Graphics&) override;

        // The name as drawn: whole up to 20 characters, else the first 17 and "...".
        static juce::String getShownName (const juce::String& name);
        // The length as drawn, seconds with two decimals and "s".
        static juce::String formatDuration (double seconds);

        juce::Path waveformPath;
        double durationSeconds = 0.0;
        juce::String fileName;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveformDisplay)
    };

    // One velocity bar per cell; the user draws velocities with the mouse.
    class VelocityDisplay : public juce::Component
    {
    public:
        VelocityDisplay() = default;

        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;

        void editStepAtPosition (int x, int y);

        std::function<void (int step, float velocity, bool activate)> onVelocityChanged;
        std::function<void()> onEditStarted;
        std::function<void()> onEditEnded;

        std::vector<float> velocities;
        std::vector<bool> activeSteps;
        juce::Colour trackColor { Theme::Colors::accentPrimary };
        bool isDragging = false;
        int lastEditedStep = -1;

    private:
        // True when the bars have an area to stand in; an empty area takes no edits.
        bool hasDrawingArea() const;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelocityDisplay)
    };

    // The Euclidean rhythm drawn on a circle.
    class EuclideanPreview : public juce::Component
    {
    public:
        EuclideanPreview() = default;
        void paint (juce::Graphics&) override;

        // The main text: "k / n", or "Euclidean Preview" while the pattern is empty.
        juce::String getCaption() const;

        juce::Array<bool> pattern;
        juce::Colour trackColor { Theme::Colors::accentPrimary };

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EuclideanPreview)
    };

    // How the shuffle type and amount move the off-beat steps of one bar.
    class GrooveDisplay : public juce::Component
    {
    public:
        GrooveDisplay() = default;
        void paint (juce::Graphics&) override;

        static juce::String getTypeName (int shuffleType);
        // Vertical offset of marker `step` (0..7, not a beat) as a fraction; amountFraction is 0..1.
        static float getStepOffset (int shuffleType, int step, float amountFraction);

        int shuffleType = 0;
        float shuffleAmount = 0.0f;
        juce::Colour trackColor { Theme::Colors::accentPrimary };

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GrooveDisplay)
    };

    //==============================================================================
    TrackEditPanel();
    ~TrackEditPanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    using juce::Component::keyPressed;
    bool keyPressed (const juce::KeyPress& key, juce::Component* originatingComponent) override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;

    void hide();
    void setSampleLocked (bool locked);

    static juce::Array<bool> generateEuclideanPattern (int hits, int steps, int rotation);

    void setActiveTab (int tab);
    void setSampleSettings (const SampleSettings& settings);
    void setDynamicsSettings (const DynamicsSettings& settings);
    void setWaveformData (const std::vector<float>& samples, int numChannels, double sampleRate);
    void setSequenceSteps (int numSteps);
    void setGrooveSettings (const GrooveSettings& settings);
    void updateEuclideanPreview();

    void setupLabel (juce::Label& label);
    void setupValueLabel (juce::Label& label);

    // The controls of one tab (0..3), in a fixed order; empty for any other index.
    juce::Array<juce::Component*> getTabControls (int tab);

    //==============================================================================
    // Notifications; a track-carrying one fires only while currentTrack is 0 or more.
    std::function<void()> onClose;
    std::function<void (int track)> onLoadSample;
    std::function<void (int track)> onPreviewSample;
    std::function<void (int track, bool locked)> onSampleLockChanged;
    std::function<void (int track, const juce::File& file)> onSampleDropped;
    std::function<void (int track, const SampleSettings&)> onSampleSettingsChanged;
    std::function<void (int track, const EuclideanSettings&)> onEuclideanSettingsChanged;
    std::function<void (int track, const DynamicsSettings&)> onDynamicsSettingsChanged;
    std::function<void (int track, const GrooveSettings&)> onGrooveSettingsChanged;
    std::function<void (int track, int deltaSteps)> onShiftPattern;
    std::function<void (int track, const juce::Array<bool>& pattern)> onApplyEuclidean;
    std::function<void (int track)> onRandomizeSteps;
    std::function<void (int track)> onHumanize;
    std::function<void (int track, int step, float velocity, bool activate)> onStepVelocityChanged;
    std::function<void()> onVelocityEditStarted;
    std::function<void()> onVelocityEditEnded;
    std::function<void (int track)> onDynamicsTabShown;

    bool isShown = false;
    int currentTrack = -1;
    bool isDragOver = false;
    bool sampleLocked = false;

    SampleSettings sampleSettings;
    EuclideanSettings euclideanSettings;
    DynamicsSettings dynamicsSettings;
    GrooveSettings grooveSettings;

    juce::Label titleLabel;
    juce::TextButton sampleTabButton { "Sample" }, dynamicsTabButton { "Dynamics" },
                     grooveTabButton { "Groove" }, euclideanTabButton { "Euclidean" };
    juce::TextButton closeButton { "X" };
    int activeTab = 0;

    WaveformDisplay waveformDisplay;
    juce::TextButton previewButton { "Preview" }, loadButton { "Load" };
    IconButton sampleLockButton { IconButton::Unlock };
    juce::Slider gainSlider, pitchSlider, saturationSlider, lowCutSlider, highCutSlider;
    juce::Label gainLabel, pitchLabel, saturationLabel, lowCutLabel, highCutLabel;
    juce::Label gainValueLabel, pitchValueLabel, saturationValueLabel, lowCutValueLabel, highCutValueLabel;

    VelocityDisplay velocityDisplay;
    juce::TextButton randomizeButton { "Randomize" }, humanizeButton { "Humanize" };
    juce::Slider minVelocitySlider, maxVelocitySlider;
    juce::Label minVelocityLabel, maxVelocityLabel;
    juce::Label minVelocityValueLabel, maxVelocityValueLabel;

    juce::Slider hitsSlider, rotationSlider;
    juce::Label hitsLabel, rotationLabel;
    juce::Label hitsValueLabel, rotationValueLabel;
    juce::TextButton applyButton { "Apply" };

    EuclideanPreview euclideanPreview;
    GrooveDisplay grooveDisplay;

    juce::ComboBox grooveTypeCombo;
    juce::Slider amountSlider, shiftSlider, nudgeSlider;
    juce::Label grooveTypeLabel, amountLabel, shiftLabel, nudgeLabel;
    juce::Label amountValueLabel, shiftValueLabel, nudgeValueLabel;

    int lastShiftValue = 0;

private:
    bool hasTrack() const noexcept { return currentTrack >= 0; }
    void setupKnob (juce::Slider& slider, double min, double max, double interval);
    // A knob over the range that files and the state block are read against.
    void setupKnob (juce::Slider& slider, const SettingRanges::Range& range, double interval);
    static bool hasAudioExtension (const juce::String& path);

    void refreshGrooveDisplay();
    void layoutKnobColumn (juce::Slider& knob, juce::Label& name, juce::Label& value,
                           int x, int y0, int columnWidth, int contentBottom);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrackEditPanel)
};
