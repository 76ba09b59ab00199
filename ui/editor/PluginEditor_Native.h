#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "ClickFocus.h"
#include "EditorComponents.h"
#include "ExportPanel.h"
#include "HostRunLoop.h"
#include "HostWindow.h"
#include "KeyHome.h"
#include "KorvaloLookAndFeel.h"
#include "MegaDropdown.h"
#include "MenuCover.h"
#include "OpenWindows.h"
#include "PatternFiles.h"
#include "SampleOverview.h"
#include "SequencerGrid.h"
#include "SystemLauncher.h"
#include "TrackEditPanel.h"
#include "TrackData.h"
#include "TransportBar.h"
#include "UpdateChecker.h"

#include <array>
#include <atomic>
#include <memory>
#include <set>
#include <utility>
#include <vector>

class KorvaloAudioProcessor;
struct PackInfo;
struct StyleConfig;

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
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&, juce::Component*) override;
    using juce::Component::keyPressed;

    // Gets every key that nothing in the window used (keyPressed returns false for it): hands
    // it to the host's window when a host embeds this one (HostWindow::passKey). Tests replace it.
    std::function<void (const juce::KeyPress&)> passKeyToHost;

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

    // One undo or redo snapshot. numSteps and densities are kept in memory only (0 and empty
    // for an entry read back from the processor's history, which then restores the cells only).
    struct UndoState
    {
        juce::Array<juce::Array<SequencerGrid::StepData>> pattern;
        juce::StringArray samples;
        int numSteps = 0;
        juce::Array<int> densities;
    };

    // Most entries a new snapshot leaves in the undo stack; a restored history comes back whole.
    static constexpr int maxUndoEntries = 50;

    // The pattern-name dialog and the confirmation card: hidden children at the window's size.
    class ModalCloseButton : public juce::Component
    {
    public:
        ModalCloseButton();
        ~ModalCloseButton() override;
        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void mouseDown (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;

        std::function<void()> onClick;
        bool isHovered = false;
    };

    class SavePresetOverlay : public juce::Component
    {
    public:
        SavePresetOverlay();
        ~SavePresetOverlay() override;
        void mouseDown (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;
        void resized() override;
        // As in a dialog: Return presses Save and Escape cancels.
        bool keyPressed (const juce::KeyPress&) override;

        static constexpr int cardWidth = 360;
        static constexpr int cardHeight = 200;
        // The card, centred in the overlay.
        juce::Rectangle<int> getCardBounds() const;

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
        FeedbackOverlay();
        ~FeedbackOverlay() override;
        void mouseDown (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;
        void resized() override;
        void visibilityChanged() override;
        bool keyPressed (const juce::KeyPress&) override;

        static constexpr int cardWidth = 340;
        static constexpr int cardHeight = 160;           // with a message of one line
        static constexpr int messageLineHeight = 30;     // each further line adds this
        juce::Rectangle<int> getCardBounds() const;
        // The message's lines (a failure card names one failed file on each).
        juce::StringArray getMessageLines() const;

        // Shows the card in front, with the keyboard focus: a confirmation with a check mark,
        // or a failure with an exclamation mark. A confirmation never covers a failure on the
        // screen: it waits, and shows when the failure is closed.
        void show (const juce::String& newTitle, const juce::String& newMessage);
        void showFailure (const juce::String& newTitle, const juce::String& newMessage);
        // Closes the card (OK, the close button, a press outside it, Escape, Return), then shows
        // the confirmation that waited, if one did.
        void dismiss();

        juce::String title;
        juce::String message;
        juce::TextButton okButton { "OK" };
        ModalCloseButton closeButton;
        bool isFailure = false;

    private:
        void showCard (const juce::String& newTitle, const juce::String& newMessage);

        juce::String waitingTitle, waitingMessage;  // a confirmation behind a failure
        bool confirmationWaiting = false;
    };

    // Default gain of each track in dB for a fresh processor and for Generate.
    static constexpr std::array<float, 7> defaultTrackGainsDb = ::defaultTrackGainsDb;

    // Pulls the processor's pattern, samples and settings into the widgets.
    void refreshUIFromProcessorState();
    // While the window is on the screen: takes the samples the last restore could not load
    // from the processor and names them on the failure card.
    void showUnloadedSamples();
    // Rebuilds the undo and redo stacks from the processor's copies of them.
    void restoreUndoHistoryFromProcessor();
    // Asks the generation server whether it answers and shows the result.
    void updateConnectionStatus();
    // Places the connection indicator in the transport strip, stacked above the strip.
    void placeConnectionIndicator (juce::Rectangle<int> transportStrip);
    // Wires the update banner and the checker's result, adds the hidden banner, starts the check.
    void startUpdateCheck();
    // The checker's result, the banner's update button and its dismiss button.
    void handleUpdateCheckResult (const UpdateChecker::UpdateInfo& info);
    void openUpdatePage();
    void dismissUpdateBanner();
    // Saves a picture of the window to the desktop.
    void takeScreenshot();

    // Pattern sync and the grid's handlers.
    void syncPatternToProcessor();
    // Gives the processor a track's settings and its first `cells` cells as the grid shows them.
    void syncTrackToProcessor (int track, int cells);
    void updateVelocityDisplay (int track);
    void handleStepToggled (int track, int step, bool active, float velocity, float probability);
    void handlePatternChanged();
    void handleMuteSoloChanged (int track, bool muted, bool solo);
    void handleLockChanged (int track, bool locked);
    void handleStepParamsChanged (int track, int step, int ratchet, float probability);
    void handleDensityChanged (int track, int density);
    void togglePlayback();

    // Undo and redo.
    void saveUndoState();
    void saveUndoState (const SequencerGrid::Pattern& pattern);
    // Pushes a snapshot taken earlier (unless it equals the newest entry) and clears redo.
    void pushUndoSnapshot (UndoState snapshot);
    void undo();
    void redo();
    void syncUndoHistoryToProcessor();
    UndoState makeUndoSnapshot (const SequencerGrid::Pattern& pattern) const;
    static bool undoStatesEqual (const UndoState& a, const UndoState& b);
    void restoreUndoSnapshot (const UndoState& restored, const UndoState& current);
    void updateUndoRedoButtons();
    void setPatternLength (int numSteps);
    void clearTrackSample (int track);
    static juce::var undoStateToVar (const UndoState& state);
    static UndoState undoStateFromVar (const juce::var& entry);
    static std::vector<UndoState> undoStackFromVar (const juce::var& history);

    // Track edit panel and transport.
    void showTrackEditPanel (int track);
    void closeTrackEditPanel();
    void handlePlayToggled (bool playing);
    void handleNumStepsChanged (int numSteps);
    void handleClearPattern();
    void handleExportClicked();
    void handleMidiOnlyChanged (bool midiOnly);
    void handleSampleLockFromPanel (int track, bool locked);
    void handleSampleSettingsChanged (int track, const TrackEditPanel::SampleSettings& settings);
    void handleDynamicsSettingsChanged (int track, const TrackEditPanel::DynamicsSettings& settings);
    void handleEuclideanSettingsChanged (int track, const TrackEditPanel::EuclideanSettings& settings);
    void handleGrooveSettingsChanged (int track, const TrackEditPanel::GrooveSettings& settings);
    void shiftTrackPattern (int track, int deltaSteps);
    void applyEuclideanPattern (int track, const juce::Array<bool>& pattern);
    void randomizeTrackSteps (int track);
    void humanizeTrack (int track);
    void handleStepVelocityChanged (int track, int step, float velocity, bool activate);
    void handleVelocityEditEnded();

    // Samples and kits.
    // A sample the user picked or dropped; a file that cannot be loaded changes nothing and
    // is shown on the failure card.
    void loadSampleFromFile (int track, const juce::File& file);
    // For paths read from pattern files, kits, history and state: refuses a relative path.
    // Returns the failure card's line when the sample was not loaded, else empty (also for an
    // empty path, which leaves the track as it is); the caller decides whether to show it.
    juce::String loadSampleFromPath (int track, const juce::String& path);
    // Writes the track's sound settings from its TrackUIState into its player (compressor and
    // start point back to 0).
    void applySoundSettingsToPlayer (int track);
    void chooseSampleFile (int track);
    void sampleChosen (int track, const juce::File& file);  // the chooser's completion
    void previewTrack (int track);
    void handleSampleLockFromOverview (int track, bool locked);
    void loadRandomSampleForTrack (int track);
    void saveKit();
    void loadKit();

    // Drum kits.
    // The kits folder, created when missing (a failure to create it is ignored).
    static juce::File getKitsDirectory();
    // The kit text of the tracks as they play now: the players' settings and the sample paths.
    juce::String makeKitText() const;
    // The folder and the typed name of a file the save dialog gave: the nearest existing
    // folder above it, and the path below that ("a/b" when the user typed a name with a
    // separator, which the dialog takes for folders).
    struct KitName
    {
        juce::File folder;
        juce::String typed;
    };
    static KitName kitNameFor (const juce::File& chosen);
    // The file a kit chosen as `chosen` is written to: the typed name made a file name by
    // FileNames::fromTyped, then ".drumkit" (any case) kept, else the last extension replaced
    // by it or it appended. An invalid File when no name is left.
    static juce::File kitTargetFor (const juce::File& chosen);
    // Completion of the save dialog: writes `kitText` to kitTargetFor (chosen), asking through
    // askReplaceKit first when that is another existing file; a name that cannot be used and a
    // failed write are reported with the reason.
    void saveKitTo (const juce::File& chosen, const juce::String& kitText);
    // Completion of the open dialog: applies a kit file to the tracks. False when the file is
    // no kit (then nothing changed and no undo entry was taken). A file that is no kit and
    // samples of the kit that do not load are shown on the failure card.
    bool applyKitFile (const juce::File& file);
    // Asks whether `target` may be replaced and calls `answer` with the reply, possibly later.
    // Unset: an asynchronous alert window asks.
    std::function<void (const juce::File& target, std::function<void (bool replace)> answer)> askReplaceKit;

    // Packs, presets and generation.
    void handlePresetSelected (const juce::String& presetId);
    void handleBrowserOpenChanged (bool isOpen);
    void closeBrowserFromBackdrop();
    void generate();
    void showGenerateOptions();
    void regenerateTrack (int track);

    // Packs and presets.
    // The selected preset's pack: its display genre, style family, pack and style. The
    // pointers point into the processor's pack manager and are used at once, not kept.
    struct CurrentPackContext
    {
        juce::String genre { "Hip Hop & Rap" };
        juce::String styleFamily;
        const PackInfo* pack = nullptr;
        const StyleConfig* style = nullptr;
    };
    CurrentPackContext resolveCurrentPack() const;
    void applyPackGrooveSettings (const CurrentPackContext& context);
    void applyDefaultSampleSettings();
    // One random sample file of the pack for every track whose sample is not locked and for
    // which the pack has files; none without a pack.
    std::vector<std::pair<int, juce::File>> pickRandomPackSamples (const CurrentPackContext& context) const;
    // Loads the picked files; every file that does not load is named on one failure card.
    // Returns how many loaded.
    int loadPackSamples (const std::vector<std::pair<int, juce::File>>& picks);
    void loadRandomSamplesFromPack (const CurrentPackContext& context);
    // Why pickRandomPackSamples found nothing, as the card says it.
    juce::String whyNoPackSamples (const CurrentPackContext& context) const;

    // Generation.
    // Asks the processor for a pattern in the given display genre; the answer arrives later.
    void generatePattern (const juce::String& genre);
    // The preset id and tempo a request carries for the current selection and transport.
    juce::String generationPresetId() const;
    int generationBpm() const;
    // Lays a generated MIDI file (Base64) onto the grid; silently does nothing on any failure.
    void handleGeneratedPattern (const juce::String& midiData, const juce::String& error);
    // The Generate options menu's result: 0 dismissed, 1 all, 2 patterns only, 3 samples only.
    void handleGenerateOptionsResult (int itemId);

    // Pattern files and export.
    void showPatternsMenu();
    juce::MemoryBlock renderMidiExport (const std::set<int>& tracks);
    juce::MemoryBlock generateAudioFromPattern (const std::set<int>& tracks);

    // Pattern files and overlays.
    void wireOverlays();
    void handlePatternsMenuResult (int id, const juce::Array<juce::File>& files);
    juce::var createPresetData();
    // Applies a pattern document; returns the lines of its values that cannot be used (of a
    // wrong type or outside their controls' ranges), then those of the samples that did not
    // load. The tempo is not taken: it follows the host. Only what the document names changes.
    juce::StringArray applyPresetData (const juce::var& preset);
    // The same for a document already read; returns the sample lines only.
    juce::StringArray applyPresetData (const PatternFiles::DocumentValues& document);
    juce::File getPresetsDirectory() const;
    bool loadPatternFile (const juce::File& file);
    void confirmDeletePattern (const juce::File& file);
    void openPatternsFolder();
    void showSavePresetDialog();
    // Cleans the typed name, asks before replacing another pattern's file, saves and shows
    // the outcome on the feedback card.
    void saveUnderName (const juce::String& typedName);
    void writePatternAndReport (const juce::String& safeName);
    // The failure card for what could not be loaded: the first few lines, each on its own
    // line, and how many more (LoadFailure::summary). Nothing is shown for no lines.
    void showLoadFailures (const juce::String& title, const juce::StringArray& lines);
    // The card `title` for a file that was not loaded: its line with `reason`, then `more`.
    // Returns false, for the loader to return.
    bool refuseLoad (const juce::String& title, const juce::File& file, const juce::String& reason,
                     const juce::StringArray& more = {});
    // Writes the pattern file; false when the name is unusable or the write failed.
    bool savePreset (const juce::String& name);
    // Dialogs, questions and menus the editor opens are its own: they close with it, and one
    // completed after the editor has gone does nothing.
    // Opens `chooser` (held by the editor) and calls `done` with it when the user is done.
    void launchChooser (juce::FileChooser& chooser, int flags, std::function<void (const juce::FileChooser&)> done);
    // Shows a question in a window the editor holds and calls `answer` with the button's
    // result (the first button 1, the second 0).
    void askQuestion (const juce::MessageBoxOptions& options, std::function<void (int result)> answer);
    // Closes every menu, question and chooser of this editor still open (the destructor's
    // first step); those of other windows stay open.
    void closeDialogs();
    // The same while the editor lives on, once the host has closed its window (on the timer).
    void closeDialogsOfAClosedWindow();

    // An OK/Cancel question whose answer arrives later; okCancelQuestion replaces the
    // system's box when set (tests).
    void askOkCancel (const juce::String& title, const juce::String& message, std::function<void (bool ok)> answer);
    std::function<void (const juce::String& title, const juce::String& message, std::function<void (bool ok)> answer)> okCancelQuestion;

    KorvaloAudioProcessor& audioProcessor;
    // Made before every control of the editor: it installs the font fallback as the default
    // look and feel while nothing is on the desktop or being laid out.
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
    juce::String currentPresetName;
    juce::String selectedPresetId;
    std::unique_ptr<SavePresetOverlay> savePresetOverlay;
    std::unique_ptr<FeedbackOverlay> feedbackOverlay;
    // In front of everything: the click that closes one of the window's menus does nothing else.
    MenuCover menuCover;
    // Opens the patterns folder and waits for the result off the message thread; goes with the window.
    SystemLauncher::Opener folderOpener;
    UpdateChecker updateChecker;
    UpdateBanner updateBanner;
    bool showUpdateBanner = false;
    juce::String updateDownloadUrl;

    // One tick of the 33 ms poll (public so tests can drive it).
    void timerCallback() override;

private:
    void pullProcessorStateOnOpen();
    // Loads one sample file into a track; the failure card's line when it could not.
    juce::String loadSample (int track, const juce::File& file);
    void wireSequencerGrid();
    void wireTransportBar();
    void wireTrackEditPanel();
    void wireSampleOverview();
    void wireExportPanel();
    void wireBrowser();
    void wireHeaderButtons();
    void movePlayhead (int position);

    // The grid as the editor last saw it: the undo snapshot of a toggle holds the cell as it
    // was before the grid changed it.
    SequencerGrid::Pattern lastSeenPattern;
    int tickCount = 0;  // per window: the server re-check comes every 60th tick
    // JUCE's own chooser is drawn with the stock look, through a look and feel of this editor.
    OpenWindows::NotingMenus<juce::LookAndFeel_V4> chooserLook;
    // A check asked for off the message thread waits for the next tick.
    std::atomic<bool> connectionCheckPending { false };
    std::unique_ptr<juce::FileChooser> sampleChooser;  // the open dialog of samples
    std::unique_ptr<juce::FileChooser> kitChooser;     // the open or save dialog of kits
    std::unique_ptr<juce::AlertWindow> question;
    juce::Component::SafePointer<juce::Component> chooserWindow;  // JUCE's own dialog, when used
    // The windows JUCE's own chooser opened over itself (its questions), the chooser's nearest first.
    juce::Array<juce::Component*> chooserQuestions() const;
    // Closes the questions JUCE's own chooser opened over itself.
    void closeChooserQuestions();
    // The first text field shown inside `in` (a chooser's file name field), or null.
    static juce::Component* findTextField (juce::Component& in);
    // Puts a dialog over `over` (this editor, or the chooser for its questions), and again once
    // the window manager has taken it (keepDialogsPlaced).
    void placeDialog (juce::Component& dialog, juce::Component& over);
    // On the timer: puts each new question of JUCE's chooser over the chooser, and the dialogs
    // placed before the window manager took them in place again once it has.
    void keepDialogsPlaced();
    juce::Array<juce::Component::SafePointer<juce::Component>> placedChooserQuestions;
    struct PendingPlacement
    {
        juce::Component::SafePointer<juce::Component> dialog, over;
        int ticksLeft;  // then no window manager is taking it
    };
    std::vector<PendingPlacement> pendingPlacements;
    // Keeps the host's run loop delivering this window's events (VST3 hosts; see HostRunLoop).
    std::unique_ptr<HostRunLoop::Registration> hostRunLoopRegistration;
    HostWindow hostWindow { *this };
    // The component a click gave the keyboard focus keeps it when the host hands it back, if
    // it keeps keys at all.
    ClickFocus clickFocus { *this, [this] (juce::Component& c) { return keyHome == nullptr || keyHome->keepsKeys (c); } };
    // Where the keys go: the grid's cell, or the shown card or overlay (its name field).
    std::unique_ptr<KeyHome> keyHome;
    juce::Component* keyHolder() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KorvaloNativeEditor)
};
