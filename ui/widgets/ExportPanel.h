#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <set>

// The export overlay: covers the editor, darkens it and leads through two steps on a card:
// the format (MIDI or WAV), then the tracks, stems, "Save to File..." and the drag-out zone.
// It knows nothing of MIDI or audio; the owner's providers hand it finished file bytes.
class ExportPanel : public juce::Component,
                    public juce::DragAndDropContainer
{
public:
    class FormatCard;
    class TrackChip;
    class DragZoneComponent;
    class CloseButtonComponent;

    ExportPanel();
    ~ExportPanel() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    // While the save dialog shows: Return presses its Save (or Replace) button, Escape its
    // Cancel. Else Escape closes the panel.
    bool keyPressed (const juce::KeyPress&) override;

    std::function<void()> onClose;
    std::function<juce::MemoryBlock (const std::set<int>&)> midiRenderer;
    std::function<juce::MemoryBlock (const std::set<int>&)> wavRenderer;

    bool isShown = false;
    int selectedFormat = 0;   // 0 no format yet, 1 MIDI, 2 WAV
    bool trackSelected[7] = { true, true, true, true, true, true, true };
    bool exportStems = false;

    std::unique_ptr<FormatCard> midiCard;
    std::unique_ptr<FormatCard> wavCard;
    std::array<std::unique_ptr<TrackChip>, 7> trackChips;
    juce::TextButton allButton { "All" };
    juce::TextButton noneButton { "None" };
    std::unique_ptr<DragZoneComponent> dragZone;
    juce::ToggleButton stemsToggle { "Export as separate stems" };
    juce::TextButton saveButton { "Save to File..." };
    juce::TextButton backButton { "< Back" };
    std::unique_ptr<CloseButtonComponent> closeButton;

    juce::File dragFile;

    bool showingSaveDialog = false;
    juce::TextEditor fileNameEditor;
    juce::TextButton dialogSaveButton { "Save" };
    juce::TextButton dialogCancelButton { "Cancel" };

    juce::File saveDirectory;

    // Shown on the dialog under the name field: why the last save wrote nothing, or the
    // question whether to replace existing files. Empty while there is nothing to say.
    juce::String dialogMessage;
    // The replace question is open: "Save" reads "Replace" and writes over the files named in
    // the message; "Cancel" drops the question and keeps the dialog.
    bool confirmingReplace = false;

    // Opens the panel on the format step with every track selected (the stems toggle, the
    // cards' highlight and the name field keep their state).
    void showPanel();
    void closePanel();

    std::set<int> getSelectedTracks() const;
    void showSaveDialog();
    void hideSaveDialog();
    // Writes the typed name, made a file name by FileNames::fromTyped; a name of which nothing
    // is left keeps the dialog open and says why under the field.
    void confirmSave();
    // Writes the drag file and starts the external drag; true when the drag started.
    bool performDrag();

    // The card's and the dialog's rectangles for the current state, in panel coordinates.
    juce::Rectangle<int> getCardBounds() const;
    juce::Rectangle<int> getDialogBounds() const;
    // How many lines the dialog's message takes (1 to 3); the dialog grows with them.
    int getMessageLines() const;

protected:
    // Hands the written drag file to the platform's drag and drop from the drag zone; true when
    // the drag started. Needs the zone on screen and a button held down.
    virtual bool startExternalFileDrag (const juce::File& file);

private:
    void selectFormat (int format);
    void setAllTracks (bool selected);
    void setDialogMessage (const juce::String& message, bool question);
    juce::String getExtension() const;
    std::function<juce::MemoryBlock (const std::set<int>&)>* getProvider();
    juce::MemoryBlock askProvider (const std::set<int>& tracks);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ExportPanel)
};

class ExportPanel::FormatCard : public juce::Component
{
public:
    explicit FormatCard (bool isMidiCard);

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    std::function<void()> onClick;
    bool isMidi = true;
    bool selected = false;
};

class ExportPanel::TrackChip : public juce::Component
{
public:
    TrackChip (const juce::String& label, juce::Colour colour);

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    std::function<void (bool selected)> onToggled;
    juce::String label;
    juce::Colour color;
    bool selected = true;
};

class ExportPanel::DragZoneComponent : public juce::Component
{
public:
    explicit DragZoneComponent (ExportPanel& owner);

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    ExportPanel& owner;
};

class ExportPanel::CloseButtonComponent : public juce::Component
{
public:
    CloseButtonComponent();

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    std::function<void()> onClick;
    bool isHovered = false;
};
