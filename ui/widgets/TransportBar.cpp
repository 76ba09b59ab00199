/*
 * Implements the transport strip and its two button types. Both buttons fire onClick on mouse
 * press, and the icon button draws its face through a stored painter. TransportBar builds its
 * children once in the constructor and keeps play, tempo, step count and MIDI-only state in its
 * own fields. Its click handlers flip that state first and then report it through optional
 * callbacks. resized lays the children out left to right with capped widths and right-aligned
 * buttons, while paint draws the background, the top border and the version text.
 */
#include "TransportBar.h"
#include "Theme.h"

#ifndef KORVALO_VERSION
 #error "KORVALO_VERSION must be defined by the build"
#endif

namespace
{
// The 12 by 14 view box matches the area PlayStopButton::paint reserves for this glyph.
const char* const pauseIconSvg =
    R"(<svg width="12" height="14" viewBox="0 0 12 14" fill="none" xmlns="http://www.w3.org/2000/svg">)"
    R"(<path d="M1 0H3A1 1 0 0 1 4 1V13A1 1 0 0 1 3 14H1A1 1 0 0 1 0 13V1A1 1 0 0 1 1 0Z)"
    R"(M9 0H11A1 1 0 0 1 12 1V13A1 1 0 0 1 11 14H9A1 1 0 0 1 8 13V1A1 1 0 0 1 9 0Z" fill="black"/></svg>)";

const char* const exportIconSvg =
    R"(<svg width="16" height="16" viewBox="0 0 16 16" fill="none" xmlns="http://www.w3.org/2000/svg">)"
    R"(<path d="M7 0H9V7H13L8 12L3 7H7Z)"
    R"(M0 12.5A1.5 1.5 0 0 1 1.5 11H5V12.5H1.5V14.5H14.5V12.5H11V11H14.5A1.5 1.5 0 0 1 16 12.5V14.5)"
    R"(A1.5 1.5 0 0 1 14.5 16H1.5A1.5 1.5 0 0 1 0 14.5Z)"
    R"(M12.75 13.5A0.75 0.75 0 1 0 14.25 13.5A0.75 0.75 0 1 0 12.75 13.5Z" fill="black"/></svg>)";

// Returns a w by h rectangle centred on bounds, without clipping. For bounds (0, 0, 40, 30) and a
// 12 by 14 icon it gives (14, 8, 12, 14), and a larger icon extends past bounds.
juce::Rectangle<float> iconArea (juce::Rectangle<float> bounds, float w, float h)
{
    const auto centre = bounds.getCentre();
    return { centre.x - w / 2.0f, centre.y - h / 2.0f, w, h };
}
}

//==============================================================================
void PlayStopButton::mouseEnter (const juce::MouseEvent&) { repaint(); }
void PlayStopButton::mouseExit (const juce::MouseEvent&) { repaint(); }

// The click acts on press rather than release, with no check that the pointer stays over the
// button.
void PlayStopButton::mouseDown (const juce::MouseEvent&)
{
    if (onClick)
        onClick();
}

void PlayStopButton::paint (juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();
    const auto icon = iconArea (b, 12.0f, 14.0f);

    // Playing shows an outlined plate with the pause glyph, and stopped shows a plain plate with
    // the play glyph. reduced (0.5f) keeps the 1-pixel outline inside the bounds.
    if (isPlaying)
    {
        g.setColour (juce::Colour (0xFF2A2A2A));
        g.fillRoundedRectangle (b, 4.0f);
        g.setColour (juce::Colour (0xFF505050));
        g.drawRoundedRectangle (b.reduced (0.5f), 4.0f, 1.0f);
        Theme::Icons::drawSvgIcon (g, icon, pauseIconSvg, juce::Colour (0xFF888888));
    }
    else
    {
        g.setColour (juce::Colour (0xFF3A3A3A));
        g.fillRoundedRectangle (b, 4.0f);
        Theme::Icons::drawSvgIcon (g, icon, Theme::Icons::playSvg, juce::Colour (0xFFCCCCCC));
    }
}

//==============================================================================
TransportIconButton::TransportIconButton (Painter painter)
    : iconPainter (std::move (painter))
{
    // The check runs only in debug builds, so paint still tests iconPainter and an empty painter
    // just leaves the plate blank.
    jassert (iconPainter != nullptr);
}

// Hover changes need a repaint because paint reads isMouseOver to brighten the plate.
void TransportIconButton::mouseEnter (const juce::MouseEvent&) { repaint(); }
void TransportIconButton::mouseExit (const juce::MouseEvent&) { repaint(); }

void TransportIconButton::mouseDown (const juce::MouseEvent&)
{
    if (onClick)
        onClick();
}

void TransportIconButton::paint (juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();
    g.setColour (isMouseOver() ? Theme::Colors::bgCard.brighter (0.1f) : Theme::Colors::bgCard);
    g.fillRoundedRectangle (b, 4.0f);

    if (iconPainter)
        iconPainter (g, iconArea (b, 16.0f, 16.0f), Theme::Colors::textMain);
}

//==============================================================================
TransportBar::TransportBar()
{
    setupComponents();
}

TransportBar::~TransportBar() = default;

void TransportBar::setupComponents()
{
    // The bar's flag and the button's copy are set together before the callback runs, so the face
    // already shows the new state when onPlayToggled is called.
    playStopButton.onClick = [this]
    {
        isPlaying = ! isPlaying;
        playStopButton.isPlaying = isPlaying;
        playStopButton.repaint();
        if (onPlayToggled)
            onPlayToggled (isPlaying);
    };
    addAndMakeVisible (playStopButton);

    bpmLabel.setText ("Bpm", juce::dontSendNotification);
    bpmLabel.setFont (Theme::Fonts::getMono (10.0f));
    bpmLabel.setColour (juce::Label::textColourId, Theme::Colors::textDim);
    bpmLabel.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (bpmLabel);

    // The cast truncates, so a tempo of 120.7 shows as 120.
    bpmValueLabel.setText (juce::String ((int) bpm), juce::dontSendNotification);
    bpmValueLabel.setFont (Theme::Fonts::getMonoBold (12.0f));
    bpmValueLabel.setColour (juce::Label::textColourId, Theme::Colors::textMain);
    bpmValueLabel.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (bpmValueLabel);

    // Never shown. Its first selection sends nothing: opening the editor must not change
    // the pattern length; user choices made through it still report.
    stepsCombo.addItem ("16 steps", 1);
    stepsCombo.addItem ("32 steps", 2);
    stepsCombo.addItem ("64 steps", 3);
    stepsCombo.setSelectedId (2, juce::dontSendNotification);
    stepsCombo.onChange = [this]
    {
        const auto id = stepsCombo.getSelectedId();
        // Any id other than 1 or 2 gives 64, including 0, which ComboBox reports when nothing is
        // selected.
        numSteps = id == 1 ? 16 : (id == 2 ? 32 : 64);
        if (onNumStepsChanged)
            onNumStepsChanged (numSteps);
    };

    // The static painter converts to the Painter std::function and draws in whatever colour paint
    // passes in.
    clearButton = std::make_unique<TransportIconButton> (&TransportBar::paintTrashIcon);
    clearButton->onClick = [this]
    {
        if (onClearPattern)
            onClearPattern();
    };
    addAndMakeVisible (*clearButton);

    exportButton = std::make_unique<TransportIconButton> (&TransportBar::paintExportIcon);
    exportButton->onClick = [this]
    {
        if (onExportClicked)
            onExportClicked();
    };
    addAndMakeVisible (*exportButton);

    // This painter ignores the colour argument and reads midiOnly at paint time, so the repaint in
    // the click handler is what updates the face. Capturing this relies on the bar owning, and so
    // outliving, the button.
    midiOnlyButton = std::make_unique<TransportIconButton> (
        [this] (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour)
        {
            paintMidiOnlyLabel (g, area, midiOnly);
        });
    midiOnlyButton->onClick = [this]
    {
        midiOnly = ! midiOnly;
        midiOnlyButton->repaint();
        if (onMidiOnlyChanged)
            onMidiOnlyChanged (midiOnly);
    };
    addAndMakeVisible (*midiOnlyButton);
}

void TransportBar::setBpm (double value)
{
    // The value is clamped to 30–300 before it is stored, so setBpm (500.0) shows 300. Only the
    // label is updated and no callback fires.
    bpm = juce::jlimit (30.0, 300.0, value);
    bpmValueLabel.setText (juce::String ((int) bpm), juce::dontSendNotification);
}

void TransportBar::paintTrashIcon (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour)
{
    Theme::Icons::drawSvgIcon (g, area, Theme::Icons::trashSvg, colour);
}

void TransportBar::paintExportIcon (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour)
{
    Theme::Icons::drawSvgIcon (g, area, exportIconSvg, colour);
}

void TransportBar::paintMidiOnlyLabel (juce::Graphics& g, juce::Rectangle<float> area, bool isMidiOnly)
{
    // The area is widened by 6 on each side, so a 16-wide area becomes 28 and the words have room.
    // jmax keeps the width and height from going negative.
    const juce::Rectangle<float> e (area.getX() - 6.0f, area.getY(),
                                    juce::jmax (area.getWidth() + 12.0f, 0.0f),
                                    juce::jmax (area.getHeight(), 0.0f));

    if (isMidiOnly)
    {
        g.setColour (Theme::Colors::accentPrimary.withAlpha ((juce::uint8) 0x33));
        g.fillRoundedRectangle (e, 4.0f);
    }

    g.setColour (isMidiOnly ? Theme::Colors::accentPrimary : Theme::Colors::textDim);
    g.setFont (Theme::Fonts::getSansBold (9.0f));
    // MIDI sits at the bottom of the upper 55% and ONLY at the top of the lower half, so the two
    // lines meet near the middle.
    g.drawText ("MIDI", e.withHeight (e.getHeight() * 0.55f), juce::Justification::centredBottom, true);
    g.setFont (Theme::Fonts::getSans (7.0f));
    g.drawText ("ONLY", e.withTrimmedTop (e.getHeight() * 0.5f), juce::Justification::centredTop, true);
}

void TransportBar::resized()
{
    const auto w = juce::jmax (getWidth() - 24, 0);
    const auto h = juce::jmax (getHeight() - 16, 0);

    // The left column takes up to 280 pixels inside the 12-pixel side margin, and the play button
    // takes up to 214 of it.
    const auto left = juce::jmin (w, 280);
    playStopButton.setBounds (12, 8, juce::jmin (w, 214), h);

    const auto rest = w - left;
    const auto tempoWidth = juce::jmin (rest, 90);
    const auto captionWidth = juce::jmin (rest, 32);
    // This centres the 24-high labels vertically: with a height of 56, h is 40 and y is 16. If
    // less than 32 pixels remain, the caption takes them all and the value label gets zero width.
    const auto y = 8 + (h - 24) / 2;
    bpmLabel.setBounds (12 + left, y, captionWidth, 24);
    bpmValueLabel.setBounds (12 + left + captionWidth, y, tempoWidth - captionWidth, 24);

    // The buttons are packed from the right: export 80, gap 8, clear 70, gap 8, MIDI only 54. At a
    // width of 800 the strip starts at x 382 and is 406 wide. removeFromRight never takes more
    // than is left, so a narrow bar squeezes the MIDI-only button first.
    juce::Rectangle<int> buttons (12 + left + tempoWidth, 8, rest - tempoWidth, h);
    exportButton->setBounds (buttons.removeFromRight (80));
    buttons.removeFromRight (8);
    clearButton->setBounds (buttons.removeFromRight (70));
    buttons.removeFromRight (8);
    midiOnlyButton->setBounds (buttons.removeFromRight (54));
}

void TransportBar::paint (juce::Graphics& g)
{
    g.fillAll (Theme::Colors::bgLight);

    if (getWidth() > 0)
    {
        g.setColour (Theme::Colors::border);
        g.drawHorizontalLine (0, 0.0f, (float) getWidth());
    }

    g.setColour (Theme::Colors::textMuted);
    g.setFont (Theme::Fonts::getSans (10.0f));
    // The version text sits at a fixed x of 380, independent of resized. Joining the literals
    // needs the macro to expand to a string literal, which the #error check above only partly
    // enforces.
    g.drawText ("v" KORVALO_VERSION, juce::Rectangle<int> (380, 0, 50, getHeight()),
                juce::Justification::centredLeft, true);
}
