/*
 * Runs an overlay that darkens its parent and shows a card in two steps: first a format step with
 * two cards, then an options step with track chips, a stems toggle, a save button and a drag-out
 * zone. A save-file dialog can sit on top of the options step. resized() works out every child's
 * bounds and visibility from isShown, showingSaveDialog and selectedFormat, so each change of
 * state sets those fields and then calls resized() and repaint(). The save dialog and the drag
 * zone both ask the owner's midiRenderer or wavRenderer, picked by selectedFormat, for finished
 * bytes for the selected tracks. confirmSave writes those bytes under saveDirectory, as one file
 * or one file per track, while performDrag writes one new file in a temporary folder and hands it
 * to the platform drag. Track selection is kept both in trackSelected and in each chip's selected
 * flag, and every change updates both.
 */
#include "ExportPanel.h"

#include "Theme.h"
#include "BinaryData.h"
#include "FileNames.h"
#include "PlatformPaths.h"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <unistd.h>

namespace
{
constexpr int cardWidth = 440;
constexpr int cardHeightFormatStep = 380;
// Also used to centre the card vertically in getCardBounds, whatever step is showing.
constexpr int cardHeightOptionsStep = 480;
constexpr int dialogWidth = 360;
constexpr int dialogHeight = 220;      // with a message of one line
constexpr int messageWidth = 312;
constexpr int messageLineHeight = 16;  // each further line of the message adds this
// The dialog grows for at most this many message lines; a longer message is cut to fit them when
// drawn.
constexpr int maxMessageLines = 3;
// One height serves both for measuring the message in getMessageLines and for drawing it in paint,
// so the line count and the drawn text agree.
constexpr float messageFontHeight = 12.0f;

// Indexed by the track numbers from getSelectedTracks, so it needs one entry per chip, 0 to 6;
// used only to name stem files.
const char* const stemLabels[7] = { "Kick", "Snare", "HH1", "Clap", "Tom", "Misc", "HH2" };

// The alpha is a byte from 0 to 255; the cast keeps only the low byte of larger values.
juce::Colour withAlphaByte (juce::Colour c, int alpha)
{
    return c.withAlpha ((juce::uint8) alpha);
}

// Loads and parses the SVG resource again on every paint, swapping its white fill for the wanted
// colour. A missing resource or SVG that fails to parse draws nothing.
void drawCloseIcon (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour)
{
    int size = 0;
    auto* data = BinaryData::getNamedResource ("close_svg", size);
    if (data == nullptr || size <= 0)
        return;

    // toDisplayString (false) leaves out the alpha, so a colour 0xFF112233 turns the attribute
    // into fill="#112233".
    auto svg = juce::String::fromUTF8 (data, size)
                   .replace ("fill=\"white\"", "fill=\"#" + colour.toDisplayString (false) + "\"");

    if (auto xml = juce::XmlDocument::parse (svg))
        if (auto drawable = juce::Drawable::createFromSVG (*xml))
        {
            // Scales the icon to fit the area without distorting it, centred in any spare room.
            drawable->setTransformToFit (area, juce::RectanglePlacement::centred);
            drawable->draw (g, 1.0f);
        }
}

// Creates `file` new (never opening an existing file or following a link) with owner-only
// rights and writes all of `data` into it; a partial file is removed again.
bool writeNewFile (const juce::File& file, const juce::MemoryBlock& data)
{
    const auto path = file.getFullPathName();
    // O_EXCL makes the open fail when the name already exists. O_CLOEXEC keeps the descriptor out
    // of child processes.
    const int fd = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;

    auto* bytes = static_cast<const char*> (data.getData());
    size_t left = data.getSize();
    bool ok = true;

    // write may take fewer bytes than asked, so the loop moves the pointer on by what was written
    // until nothing is left.
    while (left > 0)
    {
        const auto n = ::write (fd, bytes, left);
        // A write interrupted by a signal is retried with the same bytes.
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte write also counts as failure, so the loop can never spin without progress.
        if (n <= 0)
        {
            ok = false;
            break;
        }
        bytes += n;
        left -= (size_t) n;
    }

    // Errors reported at close, such as deferred write errors, also fail the write and remove the
    // file.
    if (::close (fd) != 0)
        ok = false;

    if (! ok)
        ::unlink (path.toRawUTF8());

    return ok;
}
}

//==============================================================================
ExportPanel::ExportPanel()
{
    // The panel itself takes clicks on the dimmed area outside the card, so mouseDown can close
    // the panel or the dialog.
    setInterceptsMouseClicks (true, true);
    setWantsKeyboardFocus (true);  // shown, it holds the keys itself, not one of its controls

    // The codes 1 for MIDI and 2 for WAV passed to selectFormat must match those tested in
    // getExtension, getProvider and paint.
    midiCard = std::make_unique<FormatCard> (true);
    midiCard->onClick = [this] { selectFormat (1); };
    addChildComponent (*midiCard);

    wavCard = std::make_unique<FormatCard> (false);
    wavCard->onClick = [this] { selectFormat (2); };
    addChildComponent (*wavCard);

    for (int i = 0; i < 7; ++i)
    {
        trackChips[(size_t) i] = std::make_unique<TrackChip> (Theme::getTrackName (i), Theme::getTrackColor (i));
        // A click toggles the chip's own flag first; this callback copies it into the panel's
        // trackSelected, which getSelectedTracks reads.
        trackChips[(size_t) i]->onToggled = [this, i] (bool selected) { trackSelected[i] = selected; };
        addChildComponent (*trackChips[(size_t) i]);
    }

    for (auto* b : { &allButton, &noneButton })
    {
        b->setColour (juce::TextButton::buttonColourId, Theme::Colors::bgMedium);
        b->setColour (juce::TextButton::textColourOffId, Theme::Colors::textDim);
        // Added hidden like every child here; resized() alone decides which are visible.
        addChildComponent (*b);
    }
    allButton.onClick = [this] { setAllTracks (true); };
    noneButton.onClick = [this] { setAllTracks (false); };

    stemsToggle.setColour (juce::ToggleButton::textColourId, Theme::Colors::textDim);
    stemsToggle.setColour (juce::ToggleButton::tickColourId, Theme::Colors::accentPrimary);
    // Read only by confirmSave; performDrag always makes one file with all selected tracks.
    stemsToggle.onClick = [this] { exportStems = stemsToggle.getToggleState(); };
    addChildComponent (stemsToggle);

    // The zone calls back into this panel on mouse-down. It is owned here, so it never outlives
    // the panel.
    dragZone = std::make_unique<DragZoneComponent> (*this);
    addChildComponent (*dragZone);

    saveButton.setColour (juce::TextButton::buttonColourId, Theme::Colors::accentPrimary);
    saveButton.setColour (juce::TextButton::textColourOffId, juce::Colours::black);
    saveButton.onClick = [this] { showSaveDialog(); };
    addChildComponent (saveButton);

    backButton.setColour (juce::TextButton::buttonColourId, Theme::Colors::bgMedium);
    backButton.setColour (juce::TextButton::textColourOffId, Theme::Colors::textMain);
    backButton.onClick = [this] { selectFormat (0); };
    addChildComponent (backButton);

    closeButton = std::make_unique<CloseButtonComponent>();
    closeButton->onClick = [this] { closePanel(); };
    addChildComponent (*closeButton);

    // Fixed when the panel is built. The dialog's "Saving to: Desktop" text is painted as is and
    // does not read this value.
    saveDirectory = KorvaloPaths::getDesktopFolder();

    fileNameEditor.setFont (Theme::Fonts::getSans (14.0f));
    fileNameEditor.setColour (juce::TextEditor::backgroundColourId, Theme::Colors::bgDark);
    fileNameEditor.setColour (juce::TextEditor::textColourId, Theme::Colors::textMain);
    fileNameEditor.setColour (juce::TextEditor::outlineColourId, Theme::Colors::border);
    fileNameEditor.setColour (juce::TextEditor::focusedOutlineColourId, Theme::Colors::accentPrimary);
    fileNameEditor.setJustification (juce::Justification::centredLeft);
    fileNameEditor.setEscapeAndReturnKeysConsumed (false);  // the dialog's own keys (keyPressed)
    fileNameEditor.onTextChange = [this]
    {
        // A new name makes an open question or an old message stale.
        if (dialogMessage.isNotEmpty())
            setDialogMessage ({}, false);
    };
    addChildComponent (fileNameEditor);

    dialogSaveButton.setColour (juce::TextButton::buttonColourId, Theme::Colors::accentPrimary);
    dialogSaveButton.setColour (juce::TextButton::textColourOffId, juce::Colours::black);
    dialogSaveButton.onClick = [this] { confirmSave(); };
    addChildComponent (dialogSaveButton);

    dialogCancelButton.setColour (juce::TextButton::buttonColourId, Theme::Colors::bgMedium);
    dialogCancelButton.setColour (juce::TextButton::textColourOffId, Theme::Colors::textMain);
    dialogCancelButton.onClick = [this]
    {
        // A first Cancel or Escape only withdraws the replace question; a second one closes the
        // dialog.
        if (confirmingReplace)
            setDialogMessage ({}, false);
        else
            hideSaveDialog();
    };
    addChildComponent (dialogCancelButton);
}

ExportPanel::~ExportPanel() = default;

//==============================================================================
void ExportPanel::showPanel()
{
    // Must be set before resized(), which does nothing while the panel is hidden.
    isShown = true;
    selectedFormat = 0;
    setAllTracks (true);
    setVisible (true);
    resized();
    // Taking keyboard focus here lets keyPressed see Escape.
    toFront (true);
}

void ExportPanel::closePanel()
{
    // The panel's own paths reach here only with the dialog already hidden: the close button is
    // hidden while it shows, mouseDown and Escape handle the dialog first, and confirmSave hides
    // it before closing.
    isShown = false;
    setVisible (false);
    if (onClose)
        onClose();
}

void ExportPanel::selectFormat (int format)
{
    // Format 0 is the format step, which the Back button returns to; the cards keep their
    // highlight.
    selectedFormat = format;
    midiCard->selected = (format == 1);
    wavCard->selected = (format == 2);
    midiCard->repaint();
    wavCard->repaint();
    resized();
    repaint();
}

void ExportPanel::setAllTracks (bool selected)
{
    for (size_t i = 0; i < 7; ++i)
    {
        // The chips' flags are set directly, without their onToggled callbacks, so trackSelected
        // is written here as well.
        trackSelected[i] = selected;
        trackChips[i]->selected = selected;
        trackChips[i]->repaint();
    }
}

std::set<int> ExportPanel::getSelectedTracks() const
{
    // A std::set returns tracks in ascending order, so stem files are written in track order. It
    // is empty when no chip is selected, which stops both saving and dragging.
    std::set<int> tracks;
    for (int i = 0; i < 7; ++i)
        if (trackSelected[i])
            tracks.insert (i);
    return tracks;
}

juce::Rectangle<int> ExportPanel::getCardBounds() const
{
    const int cx = (getWidth() - cardWidth) / 2;
    // The top is always worked out from the taller options height, so the card does not jump
    // between steps. For example, with a panel 800 high, cy = (800 - 480) / 2 = 160 on both steps.
    const int cy = (getHeight() - cardHeightOptionsStep) / 2;
    return { cx, cy, cardWidth, selectedFormat == 0 ? cardHeightFormatStep : cardHeightOptionsStep };
}

int ExportPanel::getMessageLines() const
{
    // No message keeps the dialog at its base height.
    if (dialogMessage.isEmpty())
        return 1;

    const auto width = Theme::Fonts::getSans (messageFontHeight).getStringWidthFloat (dialogMessage);
    // Estimates lines from the single-line width, without word wrapping. A message 700 px wide
    // gives ceil (700 / 312) = 3 lines; 1000 px would give 4, clamped to 3.
    return juce::jlimit (1, maxMessageLines, (int) std::ceil (width / (float) messageWidth));
}

juce::Rectangle<int> ExportPanel::getDialogBounds() const
{
    // A message of several lines makes the dialog taller below the name field.
    const int height = dialogHeight + (getMessageLines() - 1) * messageLineHeight;
    // For example, 2 lines give 220 + 16 = 236 px, centred on the panel.
    return { (getWidth() - dialogWidth) / 2, (getHeight() - height) / 2, dialogWidth, height };
}

//==============================================================================
void ExportPanel::resized()
{
    if (! isShown)
        return;

    const auto card = getCardBounds();
    const int cx = card.getX(), cy = card.getY();
    const auto dialog = getDialogBounds();
    const int dx = dialog.getX(), dy = dialog.getY();

    // 400 + 24 puts the button's right edge 16 px inside the 440-wide card.
    closeButton->setBounds (cx + 400, cy + 16, 24, 24);
    closeButton->setVisible (true);
    backButton.setBounds (cx + 16, cy + 16, 70, 28);

    // Everything is hidden first, so each state below only has to show its own children.
    midiCard->setVisible (false);
    wavCard->setVisible (false);
    for (auto& chip : trackChips)
        chip->setVisible (false);
    for (juce::Component* c : std::initializer_list<juce::Component*> { &allButton, &noneButton, dragZone.get(), &stemsToggle,
                                                                       &saveButton, &backButton, &fileNameEditor,
                                                                       &dialogSaveButton, &dialogCancelButton })
        c->setVisible (false);

    // With the dialog up, only the name field and its two buttons are shown. The close button and
    // the card's controls stay hidden, so nothing under the dialog can be clicked.
    if (showingSaveDialog)
    {
        closeButton->setVisible (false);

        // Moves down 16 px per extra message line, in step with getDialogBounds, which keeps the
        // 36-high buttons 14 px above the dialog's bottom (220 - 170 - 36).
        const int buttonsY = dy + 170 + (getMessageLines() - 1) * messageLineHeight;
        fileNameEditor.setBounds (dx + 24, dy + 114, 312, 36);
        dialogCancelButton.setBounds (dx + 74, buttonsY, 100, 36);
        dialogSaveButton.setBounds (dx + 186, buttonsY, 100, 36);

        for (juce::Component* c : std::initializer_list<juce::Component*> { &fileNameEditor, &dialogCancelButton, &dialogSaveButton })
        {
            c->setVisible (true);
            // Raises without taking keyboard focus, so focus stays in the name field.
            c->toFront (false);
        }
        return;
    }

    // The format step shows only the two cards; Back stays hidden.
    if (selectedFormat == 0)
    {
        midiCard->setBounds (cx + 30, cy + 82, 180, 180);
        wavCard->setBounds (cx + 230, cy + 82, 180, 180);
        midiCard->setVisible (true);
        wavCard->setVisible (true);
        return;
    }

    backButton.setVisible (true);

    allButton.setBounds (cx + 24, cy + 100, 50, 26);
    noneButton.setBounds (cx + 82, cy + 100, 50, 26);
    allButton.setVisible (true);
    noneButton.setVisible (true);

    for (size_t i = 0; i < 7; ++i)
    {
        // Four chips per row: chip 5 lands in column 1, row 1, at cx + 107, cy + 178; seven chips
        // make rows of 4 and 3.
        const int column = (int) (i % 4);
        const int row = (int) (i / 4);
        trackChips[i]->setBounds (cx + 24 + column * 83, cy + 140 + row * 38, 75, 30);
        trackChips[i]->setVisible (true);
    }

    stemsToggle.setBounds (cx + 24, cy + 222, 200, 24);
    stemsToggle.setVisible (true);

    saveButton.setBounds (cx + 24, cy + 343, 186, 44);
    saveButton.setVisible (true);

    // The drag zone sits beside the save button, inside the card's right half.
    dragZone->setBounds (cx + 230, cy + 320, 186, 90);
    dragZone->setVisible (true);
}

void ExportPanel::mouseDown (const juce::MouseEvent& e)
{
    // Converted to panel coordinates to test against the card and dialog rectangles.
    const auto p = e.getEventRelativeTo (this).getPosition();

    if (showingSaveDialog)
    {
        // A click outside the dialog cancels it outright, even with a replace question open; the
        // panel stays.
        if (! getDialogBounds().contains (p))
            hideSaveDialog();
        return;
    }

    // A click on the dimmed area outside the card closes the panel.
    if (! getCardBounds().contains (p))
        closePanel();
}

bool ExportPanel::keyPressed (const juce::KeyPress& key)
{
    // As a dialog does: Escape closes the panel.
    if (! showingSaveDialog)
    {
        // A hidden panel, or any key but Escape, passes the key on.
        if (! isShown || key != juce::KeyPress (juce::KeyPress::escapeKey))
            return false;
        closePanel();
        return true;
    }

    // At once, not when the field's own notification comes: keys typed after them must find
    // the dialog as the press left it.
    if (key == juce::KeyPress (juce::KeyPress::returnKey))
    {
        // Works only because the name field is set not to consume Return and Escape, so they reach
        // this handler.
        dialogSaveButton.onClick();
        return true;
    }
    if (key == juce::KeyPress (juce::KeyPress::escapeKey))
    {
        dialogCancelButton.onClick();
        return true;
    }
    // Other keys are left to the rest of the component tree.
    return false;
}

void ExportPanel::paint (juce::Graphics& g)
{
    if (! isShown)
        return;

    g.fillAll (juce::Colour (0xE8000000));

    const auto card = getCardBounds().toFloat();
    g.setColour (juce::Colour (0x30000000));
    // A copy shifted 4 px down serves as the card's shadow.
    g.fillRoundedRectangle (card.translated (0.0f, 4.0f), 12.0f);
    g.setColour (Theme::Colors::bgPanelSolid);
    g.fillRoundedRectangle (card, 12.0f);
    g.setColour (withAlphaByte (Theme::Colors::border, 0x80));
    g.drawRoundedRectangle (card, 12.0f, 1.0f);

    const char* title = selectedFormat == 0 ? "Export Pattern"
                      : selectedFormat == 1 ? "Export as MIDI"
                                            : "Export as Audio";
    g.setColour (Theme::Colors::textMain);
    g.setFont (Theme::Fonts::getSansBold (18.0f));
    g.drawText (title, card.withHeight (56.0f), juce::Justification::centred, true);

    g.setColour (withAlphaByte (Theme::Colors::border, 0x4C));
    // The divider under the title is 392 px wide, leaving 24 px on each side of the 440 card.
    g.fillRect (juce::Rectangle<float> (card.getX() + 24.0f, card.getY() + 56.0f, 392.0f, 1.0f));

    if (! showingSaveDialog)
        return;

    // A second dimming over the finished card sets the dialog apart from it.
    g.fillAll (juce::Colour (0xCC000000));

    const auto dialog = getDialogBounds().toFloat();
    g.setColour (juce::Colour (0x40000000));
    g.fillRoundedRectangle (dialog.translated (0.0f, 4.0f), 8.0f);
    g.setColour (Theme::Colors::bgPanelSolid);
    g.fillRoundedRectangle (dialog, 8.0f);
    g.setColour (Theme::Colors::border);
    g.drawRoundedRectangle (dialog, 8.0f, 1.0f);

    const float dx = dialog.getX(), dy = dialog.getY();

    g.setColour (Theme::Colors::textMain);
    g.setFont (Theme::Fonts::getSansBold (16.0f));
    g.drawText ("Save File", dialog.withHeight (50.0f), juce::Justification::centred, true);

    g.setColour (Theme::Colors::textDim);
    g.setFont (Theme::Fonts::getSans (11.0f));
    g.drawText ("Saving to: Desktop", juce::Rectangle<float> (dx + 24.0f, dy + 60.0f, 312.0f, 20.0f),
                juce::Justification::centredLeft, true);

    g.setColour (Theme::Colors::textMain);
    g.setFont (Theme::Fonts::getSansBold (12.0f));
    g.drawText ("Filename", juce::Rectangle<float> (dx + 24.0f, dy + 96.0f, 312.0f, 18.0f),
                juce::Justification::centredLeft, true);

    if (dialogMessage.isNotEmpty())
    {
        // The colour tells an open replace question from an error message.
        g.setColour (confirmingReplace ? Theme::Colors::accentPrimary : Theme::Colors::accentPink);
        g.setFont (Theme::Fonts::getSans (messageFontHeight));
        const int lines = getMessageLines();
        // Starts at dy + 151, just below the name field (114 + 36), and grows 16 px per extra
        // line; a scale of 1.0 keeps the text from being squashed.
        g.drawFittedText (dialogMessage,
                          juce::Rectangle<int> ((int) dx + 24, (int) dy + 151, messageWidth, 18 + (lines - 1) * messageLineHeight),
                          juce::Justification::centredLeft, lines, 1.0f);
    }
}

//==============================================================================
juce::String ExportPanel::getExtension() const
{
    // Any format but 1 gives ".wav"; callers reach here only from the options step, where the
    // format is 1 or 2.
    return selectedFormat == 1 ? ".mid" : ".wav";
}

std::function<juce::MemoryBlock (const std::set<int>&)>* ExportPanel::getProvider()
{
    // Points at the member itself, so a renderer assigned later is still found.
    if (selectedFormat == 1) return &midiRenderer;
    if (selectedFormat == 2) return &wavRenderer;
    return nullptr;
}

juce::MemoryBlock ExportPanel::askProvider (const std::set<int>& tracks)
{
    auto* provider = getProvider();
    // No tracks, no format or no renderer set all give an empty block, which callers treat as
    // nothing to write.
    if (tracks.empty() || provider == nullptr || ! *provider)
        return {};
    return (*provider) (tracks);
}

void ExportPanel::setDialogMessage (const juce::String& message, bool question)
{
    dialogMessage = message;
    // An empty message always clears the question, whatever the flag says.
    confirmingReplace = question && message.isNotEmpty();
    dialogSaveButton.setButtonText (confirmingReplace ? "Replace" : "Save");
    // The message's line count changes the dialog height and button row, so the layout is redone.
    resized();
    repaint();
}

void ExportPanel::showSaveDialog()
{
    // With no track selected, "Save to File..." does nothing.
    if (getSelectedTracks().empty())
        return;

    showingSaveDialog = true;
    // Passing false skips onTextChange, so the message is cleared explicitly below.
    fileNameEditor.setText (selectedFormat == 1 ? "korvalo_pattern.mid" : "korvalo_pattern.wav", false);
    // Selecting all lets the first keystroke replace the suggested name.
    fileNameEditor.selectAll();
    setDialogMessage ({}, false);

    toFront (true);
    resized();
    repaint();

    // Comes after resized(), which makes the field visible; focus can only go to a showing
    // component.
    fileNameEditor.grabKeyboardFocus();
}

void ExportPanel::hideSaveDialog()
{
    showingSaveDialog = false;
    fileNameEditor.setVisible (false);
    dialogSaveButton.setVisible (false);
    dialogCancelButton.setVisible (false);
    // setDialogMessage calls resized(), which now lays out the options step, since
    // showingSaveDialog is false.
    setDialogMessage ({}, false);
    resized();
    repaint();
}

void ExportPanel::confirmSave()
{
    const auto tracks = getSelectedTracks();
    if (tracks.empty())
    {
        // An empty set ends the dialog instead of leaving it open with nothing to save.
        hideSaveDialog();
        return;
    }

    const auto typed = fileNameEditor.getText();
    auto name = FileNames::fromTyped (typed);
    if (name.isEmpty())
    {
        // Nothing usable was left of the typed text; the dialog stays and shows FileNames' reason.
        setDialogMessage (FileNames::whyUnusable (typed), false);
        return;
    }

    const auto extension = getExtension();
    // Compared without case: "beat.MID" stays, "beat" becomes "beat.mid", and "beat.wav" while
    // exporting MIDI becomes "beat.wav.mid".
    if (! name.endsWithIgnoreCase (extension))
        name += extension;

    // Every file this save would write, with the tracks each one is asked for.
    struct Target { juce::File file; std::set<int> tracks; };
    std::vector<Target> targets;

    if (exportStems)
    {
        // Cuts at the last dot, so "beat.mid" gives "beat", and track 1's stem becomes
        // "beat_Snare.mid".
        const auto base = name.upToLastOccurrenceOf (".", false, false);
        for (int t : tracks)
            targets.push_back ({ saveDirectory.getChildFile (base + "_" + stemLabels[t] + extension), { t } });
    }
    else
    {
        // One file with all selected tracks together.
        targets.push_back ({ saveDirectory.getChildFile (name), tracks });
    }

    // If any target's parent is not saveDirectory, the save stops here with nothing written and
    // the dialog unchanged.
    for (auto& target : targets)
        if (target.file.getParentDirectory() != saveDirectory)
            return;

    // When the question is already open, this press is the Replace answer, so existing files are
    // overwritten without asking again.
    if (! confirmingReplace)
    {
        juce::StringArray existing;
        for (auto& target : targets)
            if (target.file.exists())
                existing.add (target.file.getFileName());

        if (! existing.isEmpty())
        {
            // For example "Replace beat_Kick.mid, beat_Snare.mid?"; the dialog stays open with
            // Save renamed Replace.
            setDialogMessage ("Replace " + existing.joinIntoString (", ") + "?", true);
            return;
        }
    }

    // Drops the question before writing, so any error set below shows as a plain message.
    setDialogMessage ({}, false);

    // The Desktop may have gone since the panel was built.
    saveDirectory.createDirectory();

    // Why each file could not be written; files that failed for one reason are named together.
    juce::StringArray reasons;
    // Runs parallel to reasons: namesByReason[i] lists the quoted files that failed for
    // reasons[i].
    std::vector<juce::StringArray> namesByReason;
    int written = 0;

    for (auto& target : targets)
    {
        // The renderer is called once per target; an empty result skips that file without counting
        // it as written or failed.
        auto bytes = askProvider (target.tracks);
        if (bytes.isEmpty())
            continue;

        // Overwrites an existing file of that name; the replace question has already covered that.
        if (target.file.replaceWithData (bytes.getData(), bytes.getSize()))
        {
            ++written;
            continue;
        }

        const auto reason = FileNames::whyNotWritten (target.file);
        if (! reasons.contains (reason))
        {
            reasons.add (reason);
            namesByReason.emplace_back();
        }
        // A new reason was added with an empty list just above, so indexOf always finds a slot
        // here.
        namesByReason[(size_t) reasons.indexOf (reason)].add ("\"" + target.file.getFileName() + "\"");
    }

    // Any failure keeps the dialog open, even when other files were written, e.g. Could not save
    // "a.mid", "b.mid": reason1; "c.mid": reason2.
    if (! reasons.isEmpty())
    {
        juce::StringArray parts;
        for (int i = 0; i < reasons.size(); ++i)
            parts.add (namesByReason[(size_t) i].joinIntoString (", ") + ": " + reasons[i]);
        setDialogMessage ("Could not save " + parts.joinIntoString ("; "), false);
        return;
    }

    // No failures and nothing written means every renderer call returned empty bytes.
    if (written == 0)
    {
        setDialogMessage ("Nothing to export", false);
        return;
    }

    // Only a save that wrote something and failed nowhere closes both the dialog and the panel.
    hideSaveDialog();
    closePanel();
}

bool ExportPanel::performDrag()
{
    // Shared by every panel and never reset; together with the millisecond time it keeps two drags
    // in the same millisecond from picking one name.
    static int exportCounter = 0;

    const auto tracks = getSelectedTracks();
    if (tracks.empty())
        return false;

    // A drag always makes one file of all selected tracks; the stems toggle has no effect here.
    const auto bytes = askProvider (tracks);
    if (bytes.isEmpty())
        return false;

    const auto extension = getExtension();

    const auto folder = KorvaloPaths::getCheckedDragTempFolder();
    // An empty File means no folder was available, so no drag starts.
    if (folder == juce::File())
        return false;

    // Earlier drag files matching the pattern are deleted first, so the folder keeps only the
    // newest one.
    for (auto& old : folder.findChildFiles (juce::File::findFiles, false, "korvalo_export_*"))
        old.deleteFile();

    const auto fileName = "korvalo_export_" + juce::String (juce::Time::currentTimeMillis())
                        + "_" + juce::String (++exportCounter) + extension;

    dragFile = folder.getChildFile (fileName);
    // writeNewFile refuses a name that already exists, so a clash fails the drag instead of
    // overwriting.
    if (! writeNewFile (dragFile, bytes))
        return false;

    if (! dragFile.existsAsFile() || dragFile.getSize() <= 0)
        return false;

    // Virtual, so the platform hand-off can be replaced in a subclass.
    return startExternalFileDrag (dragFile);
}

bool ExportPanel::startExternalFileDrag (const juce::File& file)
{
    // The platform drag needs the zone on screen; without a window there is nothing to drag from.
    if (dragZone->getPeer() == nullptr)
        return false;

    // false for canMoveFiles: a drop target may copy the file but not move it.
    return performExternalDragDropOfFiles ({ file.getFullPathName() }, false, dragZone.get());
}

//==============================================================================
ExportPanel::FormatCard::FormatCard (bool isMidiCard) : isMidi (isMidiCard) {}

// paint reads isMouseOver(), so a repaint on enter and exit is enough for the hover shade.
void ExportPanel::FormatCard::mouseEnter (const juce::MouseEvent&) { repaint(); }
void ExportPanel::FormatCard::mouseExit (const juce::MouseEvent&)  { repaint(); }

void ExportPanel::FormatCard::mouseDown (const juce::MouseEvent&)
{
    // Fires on press, not release.
    if (onClick)
        onClick();
}

void ExportPanel::FormatCard::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();

    // A selected card keeps its tint whether hovered or not.
    if (selected)
        g.setColour (withAlphaByte (Theme::Colors::accentPrimary, 0x26));
    else
        g.setColour (isMouseOver() ? Theme::Colors::bgCard.brighter (0.08f) : Theme::Colors::bgCard);
    g.fillRoundedRectangle (bounds, 8.0f);

    g.setColour (selected ? Theme::Colors::accentPrimary : Theme::Colors::border);
    // Inset by half a pixel so the stroke stays inside the bounds.
    g.drawRoundedRectangle (bounds.reduced (0.5f), 8.0f, selected ? 2.0f : 1.0f);

    // A 20 px side and 15 px top inset, clamped so a tiny card gives an empty area rather than a
    // negative one.
    auto content = juce::Rectangle<float> (20.0f, 15.0f,
                                           juce::jmax (0.0f, bounds.getWidth() - 40.0f),
                                           juce::jmax (0.0f, bounds.getHeight() - 30.0f));
    const auto iconArea = content.removeFromTop (50.0f);
    content.removeFromTop (5.0f);
    const auto titleArea = content.removeFromTop (24.0f);

    const auto iconColour = selected ? Theme::Colors::accentPrimary : Theme::Colors::textMain;
    g.setColour (iconColour);

    if (isMidi)
    {
        const auto box = juce::Rectangle<float> (36.0f, 28.0f).withCentre (iconArea.getCentre());
        const float offsets[5] = { 1.0f, 8.5f, 16.0f, 23.5f, 31.0f };
        for (int i = 0; i < 5; ++i)
        {
            // Bars alternate tall and short: 28 and 16.8 px, 7.5 apart; the short ones start 5.6 =
            // (28 - 16.8) / 2 lower, so all share a centre line.
            const bool tall = (i % 2) == 0;
            g.fillRoundedRectangle (box.getX() + offsets[i],
                                    box.getY() + (tall ? 0.0f : 5.6f),
                                    4.0f, tall ? 28.0f : 16.8f, 1.5f);
        }
    }
    else
    {
        // x runs 0 to 40 in steps of 2.5; y is an offset from the icon's centre line.
        static const float points[][2] = { { 0, 0 }, { 0, -12 }, { 2.5f, 12 }, { 5, -6 }, { 7.5f, 6 }, { 10, -12 },
                                           { 12.5f, 12 }, { 15, -14 }, { 17.5f, 14 }, { 20, -14 }, { 22.5f, 14 },
                                           { 25, -6 }, { 27.5f, 6 }, { 30, -12 }, { 32.5f, 12 }, { 35, -6 },
                                           { 37.5f, 6 }, { 40, 0 } };
        // Half the 40 px span, so the wave is centred in the icon area.
        const float x0 = iconArea.getCentreX() - 20.0f;
        const float y0 = iconArea.getCentreY();

        juce::Path wave;
        wave.startNewSubPath (x0 + points[0][0], y0 + points[0][1]);
        for (size_t i = 1; i < std::size (points); ++i)
            wave.lineTo (x0 + points[i][0], y0 + points[i][1]);

        g.strokePath (wave, juce::PathStrokeType (2.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }

    g.setColour (Theme::Colors::textMain);
    g.setFont (Theme::Fonts::getSansBold (16.0f));
    g.drawText (isMidi ? "MIDI" : "WAV Audio", titleArea, juce::Justification::centred, true);

    g.setColour (Theme::Colors::textDim);
    g.setFont (Theme::Fonts::getSans (12.0f));
    // Whatever is left under the title holds the two-line description.
    g.drawFittedText (isMidi ? "Standard MIDI file\nfor any DAW" : "Rendered audio\nwith samples",
                      content.toNearestInt(), juce::Justification::centredTop, 2);
}

//==============================================================================
ExportPanel::TrackChip::TrackChip (const juce::String& chipLabel, juce::Colour colour)
    : label (chipLabel), color (colour) {}

void ExportPanel::TrackChip::mouseEnter (const juce::MouseEvent&) { repaint(); }
void ExportPanel::TrackChip::mouseExit (const juce::MouseEvent&)  { repaint(); }

void ExportPanel::TrackChip::mouseDown (const juce::MouseEvent&)
{
    // Toggled on press; the panel learns of it through onToggled.
    selected = ! selected;
    if (onToggled)
        onToggled (selected);
    repaint();
}

void ExportPanel::TrackChip::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    // Half the height makes the ends fully round.
    const float radius = bounds.getHeight() / 2.0f;

    if (selected)
        g.setColour (withAlphaByte (color, 0x40));
    else
        g.setColour (isMouseOver() ? Theme::Colors::bgMedium.brighter (0.05f) : Theme::Colors::bgMedium);
    g.fillRoundedRectangle (bounds, radius);

    g.setFont (Theme::Fonts::getSansBold (12.0f));

    // An unselected chip shows only its dimmed label, with no outline or tick.
    if (! selected)
    {
        g.setColour (Theme::Colors::textDim);
        g.drawText (label, bounds, juce::Justification::centred, true);
        return;
    }

    g.setColour (color);
    g.drawRoundedRectangle (bounds.reduced (0.5f), radius, 2.0f);

    auto rest = bounds;
    // A square at the left as tall as the chip; a 75x30 chip gives 30x30, and the tick fits inside
    // the 14x14 left after the 8 px inset.
    const auto left = rest.removeFromLeft (juce::jmin (bounds.getWidth(), bounds.getHeight()));
    const auto tick = left.reduced (8.0f);
    const float l = tick.getX(), t = tick.getY(), sw = tick.getWidth(), sh = tick.getHeight();

    juce::Path path;
    // The tick runs from the left middle down near the bottom, then up to the top right.
    path.startNewSubPath (l, t + sh / 2.0f);
    path.lineTo (l + sw / 2.0f - 2.0f, t + sh - 4.0f);
    path.lineTo (l + sw, t + 4.0f);
    g.strokePath (path, juce::PathStrokeType (2.0f));

    g.drawText (label, rest, juce::Justification::centred, true);
}

//==============================================================================
ExportPanel::DragZoneComponent::DragZoneComponent (ExportPanel& ownerPanel) : owner (ownerPanel) {}

void ExportPanel::DragZoneComponent::mouseEnter (const juce::MouseEvent&) { repaint(); }
void ExportPanel::DragZoneComponent::mouseExit (const juce::MouseEvent&)  { repaint(); }

void ExportPanel::DragZoneComponent::mouseDown (const juce::MouseEvent&)
{
    // The platform drag starts from the press itself, so mouseDrag has nothing to do.
    owner.performDrag();
}

void ExportPanel::DragZoneComponent::mouseDrag (const juce::MouseEvent&) {}

void ExportPanel::DragZoneComponent::paint (juce::Graphics& g)
{
    const auto inner = getLocalBounds().toFloat().reduced (1.0f);

    juce::Path outline;
    outline.addRoundedRectangle (inner, 4.0f);
    const float dashes[] = { 6.0f, 4.0f };
    juce::Path dashed;
    // 6 px dashes with 4 px gaps around the rounded outline.
    juce::PathStrokeType (2.0f).createDashedStroke (dashed, outline, dashes, 2);
    g.setColour (withAlphaByte (Theme::Colors::accentPrimary, 0x80));
    g.strokePath (dashed, juce::PathStrokeType (2.0f));

    if (isMouseOver())
    {
        g.setColour (withAlphaByte (Theme::Colors::accentPrimary, 0x1A));
        g.fillRoundedRectangle (inner, 4.0f);
    }

    auto content = getLocalBounds().toFloat().reduced (15.0f);
    // Each area is clamped to the height left, so a small zone shrinks its parts instead of going
    // negative.
    const auto iconArea = content.removeFromTop (juce::jmin (40.0f, content.getHeight()));

    g.setColour (withAlphaByte (Theme::Colors::accentPrimary, 0xCC));
    const float barX = iconArea.getCentreX() - 12.0f;
    const float firstTop = iconArea.getCentreY() - 7.5f;
    for (int i = 0; i < 4; ++i)
        g.fillRoundedRectangle (barX, firstTop + 5.0f * (float) i, 24.0f, 2.0f, 1.0f);

    const auto titleArea = content.removeFromTop (juce::jmin (20.0f, content.getHeight()));
    g.setColour (Theme::Colors::textMain);
    g.setFont (Theme::Fonts::getSansBold (13.0f));
    g.drawText ("Drag to DAW", titleArea, juce::Justification::centred, true);

    const auto hintArea = content.removeFromTop (juce::jmin (16.0f, content.getHeight()));
    // The hint is drawn only if any room is left after the icon and title.
    if (hintArea.getHeight() > 0.0f)
    {
        g.setColour (Theme::Colors::textDim);
        g.setFont (Theme::Fonts::getSans (11.0f));
        g.drawText ("Click and drag this area", hintArea, juce::Justification::centred, true);
    }
}

//==============================================================================
ExportPanel::CloseButtonComponent::CloseButtonComponent() = default;

void ExportPanel::CloseButtonComponent::mouseEnter (const juce::MouseEvent&)
{
    // Hover is kept in its own flag, which paint reads for the background and icon colour.
    isHovered = true;
    repaint();
}

void ExportPanel::CloseButtonComponent::mouseExit (const juce::MouseEvent&)
{
    isHovered = false;
    repaint();
}

void ExportPanel::CloseButtonComponent::mouseDown (const juce::MouseEvent&)
{
    if (onClick)
        onClick();
}

void ExportPanel::CloseButtonComponent::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();

    if (isHovered)
    {
        g.setColour (Theme::Colors::bgMedium);
        g.fillRoundedRectangle (bounds, 6.0f);
    }

    // On the 24 px button the 8 px inset leaves an 8x8 icon area.
    drawCloseIcon (g, bounds.reduced (8.0f), isHovered ? Theme::Colors::textMain : Theme::Colors::textDim);
}
