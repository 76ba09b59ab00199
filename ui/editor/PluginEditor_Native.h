#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "EditorComponents.h"
#include "ExportPanel.h"
#include "KorvaloLookAndFeel.h"
#include "MegaDropdown.h"
#include "SampleOverview.h"
#include "SequencerGrid.h"
#include "TrackEditPanel.h"
#include "TransportBar.h"
#include "UpdateChecker.h"

#include <array>
#include <memory>
#include <vector>

class KorvaloAudioProcessor;

// The plug-in window. One class; its methods live in files by concern under ui/editor/.
class KorvaloNativeEditor : public juce::AudioProcessorEditor,
                            public juce::DragAndDropContainer,
                            public juce::KeyListener,
                            private juce::Timer
{
public:
    explicit KorvaloNativeEditor (KorvaloAudioProcessor& processor);
    ~KorvaloNativeEditor() override;

    void mouseDown (const juce::MouseEvent&) override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&, juce::Component*) override;
    using juce::Component::keyPressed;

    // Editor-side state of one track.
    struct TrackUIState
    {
        std::vector<float> sampleData;  // all channels interleaved frame by frame
        int numChannels = 0;
        double sourceSampleRate = 0.0;
        TrackEditPanel::SampleSettings sampleSettings;
        TrackEditPanel::DynamicsSettings dynamicsSettings;
        TrackEditPanel::EuclideanSettings euclideanSettings;
        TrackEditPanel::GrooveSettings grooveSettings;
        bool sampleLocked = false;
    };

    // One undo or redo snapshot.
    struct UndoState
    {
        juce::Array<juce::Array<SequencerGrid::StepData>> pattern;
        juce::StringArray samples;
    };

    // The pattern-name dialog and the confirmation card: hidden children at the window's size.
    class ModalCloseButton : public juce::Component
    {
    public:
        std::function<void()> onClick;
    };

    class SavePresetOverlay : public juce::Component
    {
    public:
        std::function<void (const juce::String&)> onSave;
        std::function<void()> onCancel;
        juce::TextEditor nameEditor;
        juce::TextButton saveButton { "Save" };
        juce::TextButton cancelButton { "Cancel" };
        ModalCloseButton closeButton;
    };

    class FeedbackOverlay : public juce::Component
    {
    public:
        juce::String title;
        juce::String message;
        juce::TextButton okButton { "OK" };
        ModalCloseButton closeButton;
    };

    // Default gain of each track in dB for a fresh processor and for Generate.
    static constexpr std::array<float, 7> defaultTrackGainsDb { 1.0f, 0.0f, -4.1f, 0.0f, 0.0f, -4.3f, -7.0f };

    // Pulls the processor's pattern, samples and settings into the widgets.
    void refreshUIFromProcessorState();
    // Rebuilds the undo and redo stacks from the processor's copies of them.
    void restoreUndoHistoryFromProcessor();
    // Asks the generation server whether it answers and shows the result.
    void updateConnectionStatus();
    // Places the connection indicator in the transport strip, stacked above the strip.
    void placeConnectionIndicator (juce::Rectangle<int> transportStrip);
    // Saves the window at four times its size as a PNG on the Desktop.
    void takeScreenshot();
    // Wires the update banner and the checker's result, adds the hidden banner, starts the check.
    void startUpdateCheck();
    // The checker's result, the banner's update button and its dismiss button.
    void handleUpdateCheckResult (const UpdateChecker::UpdateInfo& info);
    void openUpdatePage();
    void dismissUpdateBanner();

    KorvaloAudioProcessor& audioProcessor;
    KorvaloLookAndFeel lookAndFeel;
    std::unique_ptr<SequencerGrid> sequencerGrid;
    std::unique_ptr<TransportBar> transportBar;
    std::unique_ptr<TrackEditPanel> trackEditPanel;
    std::unique_ptr<SampleOverview> sampleOverview;
    int selectedTrack = -1;
    bool isRefreshingFromProcessor = false;
    std::array<TrackUIState, 7> trackUIStates;
    LogoComponent logoComponent;
    ConnectionIndicator connectionIndicator;
    std::unique_ptr<ExportPanel> exportPanel;
    std::unique_ptr<MegaDropdown> megaDropdown;
    MegaDropdownBackdrop megaDropdownBackdrop;
    GenerateButton generateButton;
    PatternsButton patternsButton;
    std::unique_ptr<IconOnlyButton> undoButton;
    std::unique_ptr<IconOnlyButton> redoButton;
    std::vector<UndoState> undoStack;
    std::vector<UndoState> redoStack;
    bool lastHostPlaying = false;
    juce::String currentPresetName;
    juce::String selectedPresetId;
    std::unique_ptr<SavePresetOverlay> savePresetOverlay;
    std::unique_ptr<FeedbackOverlay> feedbackOverlay;
    UpdateChecker updateChecker;
    UpdateBanner updateBanner;
    bool showUpdateBanner = false;
    juce::String updateDownloadUrl;

private:
    void timerCallback() override;
    void pullProcessorStateOnOpen();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KorvaloNativeEditor)
};
