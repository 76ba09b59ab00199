/*
 * Builds the strip of seven sample cards. The overview owns one MiniWaveform per track, forwards
 * each card's presses to its own callback slots tagged with the track index, and lays the cards
 * out in cardOrder under a header that holds the Load Kit and Save Kit buttons. File drags are
 * hit-tested against the cards' bounds: the card under the drag is marked through its isDropTarget
 * flag, and a drop hands the first sample file to onSampleDropped. setTrackWaveform reduces a
 * sample buffer to a 100-point peak outline in the unit square, which the card's paint scales into
 * its waveform area. Every card press is also appended as a line to a debug log file on the
 * desktop.
 */
#include "SampleOverview.h"

#include "PlatformPaths.h"
#include "Theme.h"

#include <cmath>
#include <cstdio>

namespace
{
    // The card order on screen, left to right.
    constexpr std::array<int, 7> cardOrder { 0, 1, 2, 6, 3, 4, 5 };

    // The click log: one append stream for the whole process, opened at the first message.
    // Only the message thread writes it, so it needs no lock.
    struct ClickLog
    {
        // Null before the first open attempt and after a failed fopen; while it is null,
        // logSampleOverview writes nothing.
        std::FILE* file = nullptr;
        // Set by the first message whether or not the open succeeds, so a failed open is not
        // retried on every press; only resetClickLogForTesting clears it.
        bool attempted = false;

        // Runs at static destruction, so an open log is closed when the process ends.
        ~ClickLog() { close(); }

        void close()
        {
            if (file != nullptr)
                std::fclose (file);
            // Resetting to null makes a second close, or the destructor after a test reset, do
            // nothing instead of closing the same stream twice.
            file = nullptr;
        }
    };

    ClickLog& getClickLog()
    {
        // A function-local static: it is built on first use, and its destructor closes the file at
        // exit.
        static ClickLog log;
        return log;
    }

    void logSampleOverview (const juce::String& message)
    {
        // The lock-free access to the shared log depends on this check; in debug builds a call
        // from another thread stops here.
        JUCE_ASSERT_MESSAGE_THREAD
        auto& log = getClickLog();

        if (! log.attempted)
        {
            log.attempted = true;
            auto path = KorvaloPaths::getDesktopFolder().getChildFile ("Korvalo_debug.log").getFullPathName();
            // Append mode keeps lines from earlier runs and creates the file if it is missing. If
            // the open fails, file stays null and every later message returns at the check below.
            log.file = std::fopen (path.toRawUTF8(), "abe");   // append, close-on-exec
        }

        if (log.file == nullptr)
            return;

        auto line = message + "\n";
        std::fputs (line.toRawUTF8(), log.file);
        // Flushed after each line, so every message is already in the file even if the process
        // ends without running static destructors.
        std::fflush (log.file);
    }

    juce::String rectangleText (juce::Rectangle<int> r)
    {
        // Gives x,y,width,height; for example, a 16 px box at (62,4) is written as "62,4,16,16".
        return juce::String (r.getX()) + "," + juce::String (r.getY()) + ","
             + juce::String (r.getWidth()) + "," + juce::String (r.getHeight());
    }
}

//==============================================================================
SampleOverview::MiniWaveform::MiniWaveform (int track)
    : trackIndex (track),
      trackColor (Theme::getTrackColor (track))
{
}

SampleOverview::MiniWaveform::~MiniWaveform() = default;

void SampleOverview::MiniWaveform::mouseEnter (const juce::MouseEvent&)
{
    // The hover flag only tints the card in paint, so a repaint is needed to show or clear it.
    isHovered = true;
    repaint();
}

void SampleOverview::MiniWaveform::mouseExit (const juce::MouseEvent&)
{
    isHovered = false;
    repaint();
}

void SampleOverview::MiniWaveform::mouseDown (const juce::MouseEvent& e)
{
    auto pos = e.getPosition();

    // Every press is logged before it is classified, with the dice box and lock state that decide
    // the outcome.
    logSampleOverview ("MiniWaveform::mouseDown track " + juce::String (trackIndex)
                       + " pos=(" + juce::String (pos.x) + "," + juce::String (pos.y) + ")"
                       + " randomBounds=(" + rectangleText (randomButtonBounds) + ")"
                       + " locked=" + (locked ? "YES" : "NO"));

    // The boxes are tested in a fixed order: lock, then dice, then play, and any other point
    // counts as a click on the card. Each press triggers exactly one action.
    if (lockButtonBounds.contains (pos))
    {
        logSampleOverview ("MiniWaveform: Lock button clicked");
        // The state is flipped before the callback, so the receiver gets the new value.
        locked = ! locked;
        if (onLockChanged)
            onLockChanged (trackIndex, locked);
        repaint();
    }
    else if (randomButtonBounds.contains (pos) && ! locked)
    {
        // Reached only when the card is unlocked. On a locked card the dice is not drawn, and a
        // press on its spot falls through to the play and main-area tests.
        logSampleOverview (juce::String ("MiniWaveform: Random button clicked, onRandomize=")
                           + (onRandomize ? "SET" : "NULL"));
        if (onRandomize)
            onRandomize (trackIndex);
    }
    else if (previewButtonBounds.contains (pos) && ! waveformPath.isEmpty())
    {
        // previewButtonBounds is set only by paint while a waveform is shown; together with the
        // non-empty path test, a card with no sample never previews.
        logSampleOverview ("MiniWaveform: Preview button clicked");
        if (onPreview)
            onPreview (trackIndex);
    }
    else
    {
        // Covers the header, the outline and the footer text: anything not inside a button box.
        logSampleOverview ("MiniWaveform: Main area clicked");
        if (onClick)
            onClick (trackIndex);
    }
}

void SampleOverview::MiniWaveform::placeButtons()
{
    // Both 16 px boxes sit 4 px below the top-right corner, the lock at width-20 and the dice 2 px
    // to its left at width-38. A 120 px card puts the lock at x 100 and the dice at x 82.
    lockButtonBounds = { getWidth() - 20, 4, 16, 16 };
    randomButtonBounds = { getWidth() - 38, 4, 16, 16 };
}

void SampleOverview::MiniWaveform::resized()
{
    // Recomputed on each resize because both boxes are measured from the right edge.
    placeButtons();
}

juce::String SampleOverview::MiniWaveform::getFooterName (const juce::String& name)
{
    // Names of up to 10 characters stay whole. "KickDrum_04" has 11, so it becomes its first 8
    // characters plus two dots: "KickDrum..".
    if (name.length() < 11)
        return name;
    return name.substring (0, 8) + "..";
}

void SampleOverview::MiniWaveform::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const auto bounds = getLocalBounds().toFloat();
    const auto gold = Theme::Colors::accentGold;

    g.setColour (Theme::Colors::bgMedium);
    g.fillRoundedRectangle (bounds, 4.0f);

    // The drop highlight takes precedence over hover, and the lock tint is laid over whichever of
    // the two was drawn.
    if (isDropTarget)
    {
        g.setColour (trackColor.withAlpha ((juce::uint8) 0x4C));
        g.fillRoundedRectangle (bounds, 4.0f);
        g.setColour (trackColor);
        g.drawRoundedRectangle (bounds.reduced (1.0f), 4.0f, 2.0f);
    }
    else if (isHovered)
    {
        g.setColour (trackColor.withAlpha ((juce::uint8) 0x1A));
        g.fillRoundedRectangle (bounds, 4.0f);
    }

    if (locked)
    {
        g.setColour (gold.withAlpha ((juce::uint8) 0x14));
        g.fillRoundedRectangle (bounds, 4.0f);
    }

    // The outline turns half-opaque gold while locked and stays the theme border otherwise.
    g.setColour (locked ? gold.withAlpha ((juce::uint8) 0x80) : Theme::Colors::border);
    g.drawRoundedRectangle (bounds.reduced (0.5f), 4.0f, 1.0f);

    // Header: the track's name.
    const auto headerHeight = juce::jmin (h, 20.0f);
    // The header is 20 px tall, or the whole card if the card is shorter. The jmax calls keep the
    // text box from getting a negative size on tiny cards.
    g.setColour (trackColor);
    g.setFont (Theme::Fonts::getSansBold (11.0f));
    g.drawText (Theme::getTrackName (trackIndex),
                juce::Rectangle<float> (6.0f, 2.0f, juce::jmax (0.0f, w - 12.0f), juce::jmax (0.0f, headerHeight - 4.0f)),
                juce::Justification::centredLeft, true);

    // Placing the buttons here as well as in resized means the boxes drawn and the boxes mouseDown
    // tests come from the same width.
    placeButtons();

    if (locked)
        Theme::Icons::drawSvgIcon (g, lockButtonBounds.toFloat(), Theme::Icons::lockSvg, gold);
    else
        Theme::Icons::drawSvgIcon (g, lockButtonBounds.toFloat(), Theme::Icons::unlockSvg, Theme::Colors::textMuted);

    // The dice is drawn only when unlocked, matching mouseDown, which ignores the dice spot on a
    // locked card.
    if (! locked)
        Theme::Icons::drawSvgIcon (g, randomButtonBounds.toFloat(), Theme::Icons::diceSvg, Theme::Colors::textMuted);

    // Body: waveform area above a footer with the play button and the sample name.
    const auto heightLeft = h - headerHeight;
    // The footer is 16 px, or whatever height is left. For an 80 px card: header 20, left 60,
    // footer top 64, and the wave area starts at y 24 with height 60-16-8 = 36.
    const auto footerHeight = juce::jmin (heightLeft, 16.0f);
    const auto footerTop = h - footerHeight;
    const juce::Rectangle<float> waveArea (6.0f, headerHeight + 4.0f,
                                           juce::jmax (0.0f, w - 12.0f),
                                           juce::jmax (0.0f, heightLeft - footerHeight - 8.0f));

    if (! waveformPath.isEmpty())
    {
        // The path lies in the unit square. Scaling by (w-12, area height) and then shifting by
        // (6, area top) maps x 0..1 onto the 6 px side margins.
        auto toArea = juce::AffineTransform::scale (w - 12.0f, waveArea.getHeight())
                          .translated (6.0f, waveArea.getY());
        g.setColour (trackColor.withAlpha ((juce::uint8) 0xCC));
        g.strokePath (waveformPath,
                      juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt),
                      toArea);

        // The play box is set only here, while a sample is shown; it sits 1 px into the footer at
        // the left margin.
        previewButtonBounds = { 6, (int) footerTop + 1, 20, 14 };
        const auto button = previewButtonBounds.toFloat();
        g.setColour (Theme::Colors::bgDark);
        g.fillRoundedRectangle (button, 3.0f);
        g.setColour (trackColor.withAlpha ((juce::uint8) 0x99));
        g.drawRoundedRectangle (button.reduced (0.5f), 3.0f, 1.0f);
        Theme::Icons::drawSvgIcon (g, button.reduced (5.0f, 3.0f), Theme::Icons::playSvg, trackColor);

        if (sampleName.isNotEmpty())
        {
            g.setColour (Theme::Colors::textDim);
            g.setFont (Theme::Fonts::getMono (8.0f));
            // The name starts at x 32, to the right of the 20 px play box that begins at x 6.
            g.drawText (getFooterName (sampleName),
                        juce::Rectangle<float> (32.0f, footerTop, w - 36.0f, footerHeight),
                        juce::Justification::centredLeft, true);
        }
    }
    else
    {
        g.setColour (Theme::Colors::textMuted);
        g.setFont (Theme::Fonts::getMono (9.0f));
        // An empty path means no sample, so the wave area shows a drop prompt instead of an
        // outline or a play button.
        g.drawText ("Drop sample", waveArea, juce::Justification::centred, true);
    }
}

//==============================================================================
SampleOverview::SampleOverview()
{
    // Cards are created in track order, so waveforms[t] is always track t; the on-screen order is
    // applied only in resized.
    for (int t = 0; t < 7; ++t)
    {
        auto card = std::make_unique<MiniWaveform> (t);
        // Each lambda checks the overview's slot when it fires, so the owner may fill the slots
        // after construction.
        card->onClick = [this] (int track) { if (onTrackClicked) onTrackClicked (track); };
        card->onLockChanged = [this] (int track, bool isLocked) { if (onSampleLockChanged) onSampleLockChanged (track, isLocked); };
        card->onRandomize = [this] (int track) { if (onRandomizeSample) onRandomizeSample (track); };
        card->onPreview = [this] (int track) { if (onPreviewSample) onPreviewSample (track); };
        addAndMakeVisible (*card);
        waveforms[(size_t) t] = std::move (card);
    }

    saveKitButton.setColour (juce::TextButton::buttonColourId, Theme::Colors::bgCard);
    saveKitButton.setColour (juce::TextButton::textColourOffId, Theme::Colors::textDim);
    saveKitButton.onClick = [this] { if (onSaveKit) onSaveKit(); };
    addAndMakeVisible (saveKitButton);

    loadKitButton.setColour (juce::TextButton::buttonColourId, Theme::Colors::bgCard);
    loadKitButton.setColour (juce::TextButton::textColourOffId, Theme::Colors::textDim);
    loadKitButton.onClick = [this] { if (onLoadKit) onLoadKit(); };
    addAndMakeVisible (loadKitButton);

    // Each opens a file dialog: a press leaves the keys where they were, so they come back
    // there when the dialog closes, not to a button that Return would press again.
    for (auto* b : { &saveKitButton, &loadKitButton })
        b->setMouseClickGrabsKeyboardFocus (false);
}

SampleOverview::~SampleOverview() = default;

void SampleOverview::paint (juce::Graphics& g)
{
    g.fillAll (Theme::Colors::bgPanel);
}

void SampleOverview::resized()
{
    // A 12 px margin all round, then a 24 px header row for the kit buttons.
    auto area = getLocalBounds().reduced (12);

    auto header = area.removeFromTop (24);
    // Load Kit takes the rightmost 70 px, a 4 px gap follows, and Save Kit sits to its left; both
    // are inset 2 px top and bottom.
    loadKitButton.setBounds (header.removeFromRight (70).reduced (0, 2));
    header.removeFromRight (4);
    saveKitButton.setBounds (header.removeFromRight (70).reduced (0, 2));

    area.removeFromTop (4);
    area.removeFromBottom (8);

    // Six 8 px gaps take 48 px, and the rest is split into seven equal cells. An area 600 px wide
    // gives (600-48)/7 = 78 per cell, and the 6 px remainder stays empty at the right.
    const int cell = juce::jmax (0, (area.getWidth() - 48) / 7);
    for (size_t i = 0; i < cardOrder.size(); ++i)
    {
        if (i > 0)
            area.removeFromLeft (8);
        // Screen slot i receives track cardOrder[i], so track 6's card is fourth from the left.
        waveforms[(size_t) cardOrder[i]]->setBounds (area.removeFromLeft (cell));
    }
}

int SampleOverview::getTrackAtPosition (int x, int y) const
{
    // Card bounds are in overview coordinates, the same space as the drag positions. Because the
    // cards do not overlap, the first hit is the only one.
    for (int t = 0; t < 7; ++t)
        if (waveforms[(size_t) t]->getBounds().contains (x, y))
            return t;
    return -1;
}

bool SampleOverview::isSampleFilePath (const juce::String& path)
{
    // Both ".aif" and ".aiff" are listed because matching is on the exact ending.
    for (auto* ext : { ".wav", ".aif", ".aiff", ".mp3", ".flac", ".ogg" })
        if (path.endsWithIgnoreCase (ext))
            return true;
    return false;
}

bool SampleOverview::isInterestedInFileDrag (const juce::StringArray& files)
{
    // A drag with at least one sample file is accepted even if other files come with it.
    for (auto& path : files)
        if (isSampleFilePath (path))
            return true;
    return false;
}

void SampleOverview::setDropHighlight (int track, bool on)
{
    // Rejecting -1 lets callers pass dropTargetTrack without checking it first.
    if (track < 0 || track > 6)
        return;
    auto& card = *waveforms[(size_t) track];
    card.isDropTarget = on;
    card.repaint();
}

void SampleOverview::fileDragEnter (const juce::StringArray&, int x, int y)
{
    // The highlight stays where the drag entered until it leaves or drops.
    setDropHighlight (dropTargetTrack, false);
    // Entering over the header or a gap between cards gives -1, so no card is highlighted.
    dropTargetTrack = getTrackAtPosition (x, y);
    setDropHighlight (dropTargetTrack, true);
}

void SampleOverview::fileDragExit (const juce::StringArray&)
{
    setDropHighlight (dropTargetTrack, false);
    dropTargetTrack = -1;
}

void SampleOverview::filesDropped (const juce::StringArray& files, int x, int y)
{
    // The highlight from fileDragEnter is cleared first, since the drop position may be over a
    // different card.
    setDropHighlight (dropTargetTrack, false);

    const int track = getTrackAtPosition (x, y);
    if (track >= 0)
    {
        // Also clears the card under the drop, which can differ from the one highlighted on entry.
        setDropHighlight (track, false);

        // A list may mix in other files; the first sample file is the one handed on.
        for (auto& path : files)
        {
            if (isSampleFilePath (path))
            {
                if (onSampleDropped)
                    onSampleDropped (track, juce::File (path));
                break;
            }
        }
    }

    // Reset on every drop, including one outside any card, so the next drag starts with no
    // highlight.
    dropTargetTrack = -1;
}

void SampleOverview::setTrackWaveform (int track, const std::vector<float>& samples, int numChannels, double)
{
    // Indexes outside 0..6 are ignored, and the card is left as it was.
    if (track < 0 || track > 6)
        return;

    auto& card = *waveforms[(size_t) track];
    // Clearing first makes every early return below leave the card empty, showing the drop prompt.
    card.waveformPath.clear();

    if (numChannels <= 0 || samples.empty())
    {
        card.repaint();
        return;
    }

    const auto channels = (size_t) numChannels;
    // Integer division drops a trailing partial frame; for example, 5 floats in stereo make 2
    // frames.
    const auto frames = samples.size() / channels;
    if (frames == 0)
    {
        card.repaint();
        return;
    }

    // Each of the 100 bins covers frames/100 frames, at least 1. A 44100-frame sample gives 441
    // per bin. With 250 frames the bins are 2 wide and cover only the first 200 frames. With fewer
    // than 100 frames, the bins past the end stay at peak 0.
    const auto bin = juce::jmax ((size_t) 1, frames / 100);

    std::array<float, 100> peaks {};
    for (size_t i = 0; i < peaks.size(); ++i)
    {
        // The end is clamped to frames, so a short sample's last bins end early or are empty
        // rather than reading past the buffer.
        const auto end = juce::jmin (frames, bin * (i + 1));
        float peak = 0.0f;
        for (auto f = bin * i; f < end; ++f)
        {
            // Frame f starts at f*channels, so this reads channel 0 only.
            const auto v = std::abs (samples[f * channels]);
            // Non-finite values would put the outline at infinity; they count as silence.
            if (std::isfinite (v) && v > peak)
                peak = v;
        }
        peaks[i] = peak;
    }

    auto& path = card.waveformPath;
    // The outline runs along the top edge from left to right at 0.5-0.45*peak, then back along the
    // mirrored bottom edge. A peak of 1 spans 0.05..0.95 and silence collapses to the centre line.
    path.startNewSubPath (0.0f, 0.5f);
    for (int i = 0; i < 100; ++i)
        path.lineTo ((float) i / 99.0f, 0.5f - 0.45f * peaks[(size_t) i]);
    for (int i = 99; i >= 0; --i)
        path.lineTo ((float) i / 99.0f, 0.5f + 0.45f * peaks[(size_t) i]);
    path.closeSubPath();

    card.repaint();
}

void SampleOverview::resetClickLogForTesting()
{
    auto& log = getClickLog();
    // Closing and clearing attempted makes the next message open the file again.
    log.close();
    log.attempted = false;
}
