// The modal overlays: the pattern-name dialog, the confirmation card and their close button.

#include "PluginEditor_Native.h"
#include "BinaryData.h"
#include "LoadFailure.h"
#include "Theme.h"

namespace
{
    // Draws and drives two modal overlays that sit over the editor: a dialog asking for a name and
    // a feedback card that reports a confirmation or a list of load failures. Both centre a card
    // with centredCard, paint the veil, shadow and panel through paintCard, and treat a click
    // outside the card as cancel or dismiss. The feedback card keeps an isFailure flag and one
    // waiting confirmation, so a confirmation that arrives while a failure is shown is held until
    // that failure is dismissed. keyHolder tells the editor which overlay, or which export-panel
    // part, should hold the keys, and the card takes precedence over the dialogs.
    const juce::Colour veilColour { 0xE8000000 };
    const juce::Colour shadowColour { 0x40000000 };

    // Integer division centres the card. For example, an overlay 800 wide with a card 360 wide
    // gives x = 220. A card larger than the overlay gets a negative origin and overhangs on both
    // sides.
    juce::Rectangle<int> centredCard (const juce::Component& overlay, int cardWidth, int cardHeight)
    {
        return { (overlay.getWidth() - cardWidth) / 2, (overlay.getHeight() - cardHeight) / 2, cardWidth, cardHeight };
    }

    // Fills the whole overlay with the veil first, so everything behind the card is dimmed. It
    // then draws a shadow shifted 4 px down, the solid panel and a 1 px border, all with 8 px
    // corners. Each layer paints over the one before it, so the order matters.
    void paintCard (juce::Graphics& g, juce::Rectangle<int> card)
    {
        g.fillAll (veilColour);

        const auto c = card.toFloat();
        g.setColour (shadowColour);
        g.fillRoundedRectangle (c.translated (0.0f, 4.0f), 8.0f);
        g.setColour (Theme::Colors::bgPanelSolid);
        g.fillRoundedRectangle (c, 8.0f);
        g.setColour (Theme::Colors::border);
        g.drawRoundedRectangle (c, 8.0f, 1.0f);
    }

    // The test is half-open: the right and bottom edges count as outside, so a click at x ==
    // getRight() closes the overlay.
    bool cardContains (juce::Rectangle<int> card, juce::Point<int> p)
    {
        return p.x >= card.getX() && p.x < card.getRight() && p.y >= card.getY() && p.y < card.getBottom();
    }
}

// Shows nothing for an empty list, so callers may pass whatever failures they collected. Otherwise
// the lines are condensed by LoadFailure::summary and shown as a failure card, which replaces the
// title and message of any card on screen.
void KorvaloNativeEditor::showLoadFailures (const juce::String& title, const juce::StringArray& lines)
{
    if (! lines.isEmpty())
        feedbackOverlay->showFailure (title, LoadFailure::summary (lines));
}

// Puts the failing file's own line first, followed by any further lines. It always returns false,
// which the caller can return directly as its load result.
bool KorvaloNativeEditor::refuseLoad (const juce::String& title, const juce::File& file, const juce::String& reason,
                                      const juce::StringArray& more)
{
    juce::StringArray lines { LoadFailure::line ("load", file.getFileName(), reason) };
    lines.addArray (more);
    showLoadFailures (title, lines);
    return false;
}

// Returns the component that should hold keyboard focus, or null when no overlay is shown. The
// save dialog hands over its text field rather than itself. The export panel hands over its
// file-name field only while that field is visible, and otherwise itself.
juce::Component* KorvaloNativeEditor::keyHolder() const
{
    // The card lies over the dialogs.
    if (feedbackOverlay != nullptr && feedbackOverlay->isVisible())
        return feedbackOverlay.get();
    if (savePresetOverlay != nullptr && savePresetOverlay->isVisible())
        return &savePresetOverlay->nameEditor;
    if (exportPanel != nullptr && exportPanel->isVisible())
        return exportPanel->fileNameEditor.isVisible() ? static_cast<juce::Component*> (&exportPanel->fileNameEditor)
                                                       : exportPanel.get();
    return nullptr;
}

//==============================================================================
KorvaloNativeEditor::ModalCloseButton::ModalCloseButton() = default;
KorvaloNativeEditor::ModalCloseButton::~ModalCloseButton() = default;

// Hover only changes how paint draws the button; the repaint makes that change show at once.
void KorvaloNativeEditor::ModalCloseButton::mouseEnter (const juce::MouseEvent&)
{
    isHovered = true;
    repaint();
}

void KorvaloNativeEditor::ModalCloseButton::mouseExit (const juce::MouseEvent&)
{
    isHovered = false;
    repaint();
}

// Fires on mouse press rather than release, and does nothing while onClick is unset.
void KorvaloNativeEditor::ModalCloseButton::mouseDown (const juce::MouseEvent&)
{
    if (onClick)
        onClick();
}

void KorvaloNativeEditor::ModalCloseButton::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    if (isHovered)
    {
        g.setColour (Theme::Colors::bgMedium);
        g.fillRoundedRectangle (0.0f, 0.0f, w, h, 4.0f);
    }

    // The SVG is parsed from binary data on every paint. If parsing fails, the button shows only
    // its hover background.
    auto icon = juce::Drawable::createFromImageData (BinaryData::close_svg, (size_t) BinaryData::close_svgSize);
    if (icon == nullptr)
        return;

    // Only the icon's white parts are recoloured, with a brighter text colour while hovered.
    icon->replaceColour (juce::Colours::white, isHovered ? Theme::Colors::textMain : Theme::Colors::textDim);
    // Insets the icon 6 px on every side. jmax keeps the box from going negative on a small
    // button; for example, a 10 px button gives a zero-size box.
    icon->drawWithin (g, { 6.0f, 6.0f, juce::jmax (0.0f, w - 12.0f), juce::jmax (0.0f, h - 12.0f) },
                      juce::RectanglePlacement::centred, 1.0f);
}

//==============================================================================
KorvaloNativeEditor::SavePresetOverlay::SavePresetOverlay()
{
    // The overlay takes clicks for itself and its children, so a click never reaches the editor
    // behind it. Clicks outside the card's controls go to mouseDown.
    setInterceptsMouseClicks (true, true);

    nameEditor.setMultiLine (false);
    nameEditor.setFont (Theme::Fonts::getSans (14.0f));
    nameEditor.setColour (juce::TextEditor::backgroundColourId, Theme::Colors::bgDark);
    nameEditor.setColour (juce::TextEditor::textColourId, Theme::Colors::textMain);
    nameEditor.setColour (juce::TextEditor::outlineColourId, Theme::Colors::border);
    nameEditor.setColour (juce::TextEditor::focusedOutlineColourId, Theme::Colors::accentPrimary);
    nameEditor.setJustification (juce::Justification::centredLeft);
    nameEditor.setEscapeAndReturnKeysConsumed (false);  // the dialog's own keys (keyPressed)
    addAndMakeVisible (nameEditor);

    saveButton.setColour (juce::TextButton::buttonColourId, Theme::Colors::accentPrimary);
    saveButton.setColour (juce::TextButton::textColourOffId, juce::Colours::black);
    // Passes on the trimmed name. An empty or whitespace-only name still reaches onSave as an
    // empty string. Nothing happens while onSave is unset.
    saveButton.onClick = [this]
    {
        if (onSave)
            onSave (nameEditor.getText().trim());
    };
    addAndMakeVisible (saveButton);

    cancelButton.setColour (juce::TextButton::buttonColourId, Theme::Colors::bgMedium);
    cancelButton.setColour (juce::TextButton::textColourOffId, Theme::Colors::textMain);
    cancelButton.onClick = [this]
    {
        if (onCancel)
            onCancel();
    };
    addAndMakeVisible (cancelButton);

    // The corner close button cancels exactly as the Cancel button does.
    closeButton.onClick = [this]
    {
        if (onCancel)
            onCancel();
    };
    addAndMakeVisible (closeButton);
}

KorvaloNativeEditor::SavePresetOverlay::~SavePresetOverlay() = default;

// Recomputed from the overlay's current size on every call, so paint, resized and mouseDown agree
// after a resize.
juce::Rectangle<int> KorvaloNativeEditor::SavePresetOverlay::getCardBounds() const
{
    return centredCard (*this, cardWidth, cardHeight);
}

// Only a click outside the card cancels; a click on the card's empty area does nothing.
void KorvaloNativeEditor::SavePresetOverlay::mouseDown (const juce::MouseEvent& e)
{
    if (! cardContains (getCardBounds(), e.getPosition()) && onCancel)
        onCancel();
}

bool KorvaloNativeEditor::SavePresetOverlay::keyPressed (const juce::KeyPress& key)
{
    // At once, not when the field's own notification comes: keys typed after them must find
    // the dialog closed.
    if (key == juce::KeyPress (juce::KeyPress::returnKey))
    {
        // Goes through the button's handler, so Return behaves exactly like clicking Save,
        // including the trim.
        saveButton.onClick();
        return true;
    }
    if (key == juce::KeyPress (juce::KeyPress::escapeKey))
    {
        cancelButton.onClick();
        return true;
    }
    // Any other key is left unhandled here.
    return false;
}

void KorvaloNativeEditor::SavePresetOverlay::paint (juce::Graphics& g)
{
    const auto card = getCardBounds();
    paintCard (g, card);

    // The text positions are offsets from the card's top-left corner and line up with the field
    // and buttons placed in resized.
    const auto x = (float) card.getX();
    const auto y = (float) card.getY();

    g.setColour (Theme::Colors::textMain);
    g.setFont (Theme::Fonts::getSansBold (16.0f));
    g.drawText ("Save Preset", juce::Rectangle<float> (x, y, 360.0f, 50.0f), juce::Justification::centred, true);

    g.setColour (Theme::Colors::textDim);
    g.setFont (Theme::Fonts::getSans (12.0f));
    g.drawText ("Enter a name for this preset:", juce::Rectangle<float> (x + 24.0f, y + 50.0f, 312.0f, 24.0f),
                juce::Justification::centredLeft, true);

    g.setColour (Theme::Colors::textMain);
    g.setFont (Theme::Fonts::getSansBold (11.0f));
    g.drawText ("Preset Name", juce::Rectangle<float> (x + 24.0f, y + 82.0f, 312.0f, 18.0f),
                juce::Justification::centredLeft, true);
}

void KorvaloNativeEditor::SavePresetOverlay::resized()
{
    const auto card = getCardBounds();
    // Turns card-relative offsets into overlay coordinates. For example, a card at (220, 150) puts
    // the name field at (244, 254).
    const auto at = [&] (int x, int y, int w, int h) { return juce::Rectangle<int> (card.getX() + x, card.getY() + y, w, h); };

    closeButton.setBounds (at (324, 12, 24, 24));
    nameEditor.setBounds (at (24, 104, 312, 32));
    // Cancel spans 74 to 174 and Save spans 186 to 286, leaving a 12 px gap between them.
    cancelButton.setBounds (at (74, 152, 100, 32));
    saveButton.setBounds (at (186, 152, 100, 32));
}

//==============================================================================
KorvaloNativeEditor::FeedbackOverlay::FeedbackOverlay()
{
    // Takes every click, so nothing behind the card can be clicked while it is visible.
    setInterceptsMouseClicks (true, true);
    setWantsKeyboardFocus (true);  // shown, the card holds the keys itself, not its OK button

    okButton.setColour (juce::TextButton::buttonColourId, Theme::Colors::accentPrimary);
    okButton.setColour (juce::TextButton::textColourOffId, juce::Colours::black);
    // OK and the close button both dismiss, which may bring up a waiting confirmation.
    okButton.onClick = [this] { dismiss(); };
    addAndMakeVisible (okButton);

    closeButton.onClick = [this] { dismiss(); };
    addAndMakeVisible (closeButton);
}

KorvaloNativeEditor::FeedbackOverlay::~FeedbackOverlay() = default;

// The card grows by one messageLineHeight for each message line beyond the first. getMessageLines
// never returns an empty array, so the added height is never negative; for example, a three-line
// message adds 2 * messageLineHeight.
juce::Rectangle<int> KorvaloNativeEditor::FeedbackOverlay::getCardBounds() const
{
    return centredCard (*this, cardWidth, cardHeight + messageLineHeight * (getMessageLines().size() - 1));
}

// fromLines splits the message on line breaks. If that yields no lines, one empty line is added so
// the card keeps its base height and paint has a band to draw.
juce::StringArray KorvaloNativeEditor::FeedbackOverlay::getMessageLines() const
{
    auto lines = juce::StringArray::fromLines (message);
    if (lines.isEmpty())
        lines.add ({});
    return lines;
}

// A confirmation that arrives while a failure is visible does not replace it: it is stored and
// shown when the failure is dismissed. Only one confirmation waits, and a later one overwrites an
// earlier one. In every other case the card shows the confirmation at once.
void KorvaloNativeEditor::FeedbackOverlay::show (const juce::String& newTitle, const juce::String& newMessage)
{
    if (isVisible() && isFailure)
    {
        waitingTitle = newTitle;
        waitingMessage = newMessage;
        confirmationWaiting = true;
        return;
    }

    isFailure = false;
    showCard (newTitle, newMessage);
}

// A failure is always shown at once, over a confirmation or another failure, and any confirmation
// already waiting stays waiting.
void KorvaloNativeEditor::FeedbackOverlay::showFailure (const juce::String& newTitle, const juce::String& newMessage)
{
    isFailure = true;
    showCard (newTitle, newMessage);
}

void KorvaloNativeEditor::FeedbackOverlay::showCard (const juce::String& newTitle, const juce::String& newMessage)
{
    title = newTitle;
    message = newMessage;
    resized();  // the card grows with the number of lines
    setVisible (true);
    // toFront(true) raises the card above its siblings and asks for keyboard focus, so keyPressed
    // receives Escape and Return.
    toFront (true);
    repaint();
}

// The waiting flag is read and cleared before hiding, because visibilityChanged clears it on hide.
// The stored title and message survive and go through show, which now finds the card hidden and
// displays them as a confirmation.
void KorvaloNativeEditor::FeedbackOverlay::dismiss()
{
    const bool showWaiting = std::exchange (confirmationWaiting, false);
    setVisible (false);
    if (showWaiting)
        show (waitingTitle, waitingMessage);
}

void KorvaloNativeEditor::FeedbackOverlay::visibilityChanged()
{
    // A card shown later by setting its fields directly is never drawn as a failure, and a
    // card hidden other than by dismiss() leaves no confirmation waiting.
    if (! isVisible())
    {
        isFailure = false;
        confirmationWaiting = false;
    }
}

bool KorvaloNativeEditor::FeedbackOverlay::keyPressed (const juce::KeyPress& key)
{
    // As in a dialog: Escape closes the card and Return presses its button.
    if (key == juce::KeyPress (juce::KeyPress::escapeKey))
    {
        dismiss();
        return true;
    }
    if (key == juce::KeyPress (juce::KeyPress::returnKey))
    {
        if (okButton.onClick)
            okButton.onClick();
        return true;
    }

    // Tab would move the focus to a control behind the card.
    return key.isKeyCode (juce::KeyPress::tabKey);
}

// Only clicks outside the card dismiss. Clicks on the card that miss its buttons are absorbed.
void KorvaloNativeEditor::FeedbackOverlay::mouseDown (const juce::MouseEvent& e)
{
    if (! cardContains (getCardBounds(), e.getPosition()))
        dismiss();
}

void KorvaloNativeEditor::FeedbackOverlay::paint (juce::Graphics& g)
{
    const auto card = getCardBounds();
    paintCard (g, card);

    const auto x = (float) card.getX();
    const auto y = (float) card.getY();

    // A failure gets a grey badge with an exclamation mark, never the check mark.
    g.setColour (isFailure ? Theme::Colors::textMuted : Theme::Colors::accentPrimary);
    // The 24 px badge is centred at (x + 170, y + 35), the same centre as both marks drawn inside
    // it.
    g.fillEllipse (x + 158.0f, y + 23.0f, 24.0f, 24.0f);

    juce::Path mark;
    if (isFailure)
    {
        mark.startNewSubPath (x + 170.0f, y + 29.0f);
        mark.lineTo (x + 170.0f, y + 36.5f);
        mark.startNewSubPath (x + 170.0f, y + 41.0f);
        // A 0.01 px segment with rounded caps is drawn as the exclamation mark's dot.
        mark.lineTo (x + 170.0f, y + 41.01f);
    }
    else
    {
        mark.startNewSubPath (x + 165.0f, y + 35.0f);
        mark.lineTo (x + 169.0f, y + 39.0f);
        mark.lineTo (x + 176.0f, y + 31.0f);
    }
    g.setColour (juce::Colours::white);
    g.strokePath (mark, juce::PathStrokeType (2.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    g.setColour (Theme::Colors::textMain);
    g.setFont (Theme::Fonts::getSansBold (15.0f));
    g.drawText (title, juce::Rectangle<float> (x, y + 58.0f, 340.0f, 24.0f), juce::Justification::centred, true);

    // A failure line names a file and a reason: it may take two lines. Each line of the
    // message (one per failed file) has a band of its own.
    g.setColour (Theme::Colors::textDim);
    g.setFont (Theme::Fonts::getSans (12.0f));
    const auto lines = getMessageLines();
    // Each line's band starts 82 px below the card top plus i bands. drawFittedText may squeeze
    // the text horizontally to 90% before it truncates.
    for (int i = 0; i < lines.size(); ++i)
        g.drawFittedText (lines[i], juce::Rectangle<float> (x + 20.0f, y + 82.0f + (float) (i * messageLineHeight), 300.0f,
                                                            (float) messageLineHeight).toNearestInt(),
                          juce::Justification::centred, 2, 0.9f);
}

// Placed from getCardBounds, so OK stays 46 px above the card's bottom as the card grows with the
// message; showCard calls this before showing for that reason.
void KorvaloNativeEditor::FeedbackOverlay::resized()
{
    const auto card = getCardBounds();
    closeButton.setBounds (card.getX() + 304, card.getY() + 12, 24, 24);
    okButton.setBounds (card.getX() + 130, card.getBottom() - 46, 80, 30);
}
