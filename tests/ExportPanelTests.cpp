/*
 * Drives the export panel through its steps (format choice, options and the save dialog) on the
 * fixture's 1200 x 700 panel. It checks child bounds, visibility, state fields and sampled pixels
 * of component snapshots. Presses go through pressAt, so they land on whichever child a real click
 * would reach there. Button clicks go through triggerClick and a drain of the message queue.
 * Snapshots are also written as PNGs for inspection. The last test puts the panel on a real
 * desktop window, because keyboard focus needs one.
 */
#include "ExportPanelTestUtils.h"
#include "Theme.h"

using namespace export_test;

namespace
{
using ExportPanelLayout = PanelFixture;

// Matches the dimming veil by its near-black RGB alone; the alpha is checked separately where it
// matters.
bool isVeil (juce::Colour c)
{
    return c.getRed() <= 8 && c.getGreen() <= 8 && c.getBlue() <= 8;
}

// Matches the panel's card fill, allowing 1 per channel for blending.
bool isCard (juce::Colour c)
{
    return near (c, Theme::Colors::bgPanelSolid, 1);
}
}

TEST_F (ExportPanelLayout, FormatStepShowsVeilShortCardAndBothFormatCards)
{
    ASSERT_TRUE (panel->isVisible());
    EXPECT_TRUE (panel->isShown);
    EXPECT_EQ (panel->selectedFormat, 0);

    // Two 180-square cards 20 apart, centred on x 600: 410 + 180 + 20 + 180 = 790, and (410 + 790)
    // / 2 = 600.
    EXPECT_EQ (panel->midiCard->getBounds(), juce::Rectangle<int> (410, 192, 180, 180));
    EXPECT_EQ (panel->wavCard->getBounds(), juce::Rectangle<int> (610, 192, 180, 180));
    EXPECT_TRUE (panel->midiCard->isVisible());
    EXPECT_TRUE (panel->wavCard->isVisible());
    EXPECT_EQ (panel->closeButton->getBounds(), juce::Rectangle<int> (780, 126, 24, 24));
    EXPECT_TRUE (panel->closeButton->isVisible());

    for (juce::Component* hidden : std::initializer_list<juce::Component*> {
             &panel->backButton, &panel->allButton, &panel->noneButton, &panel->stemsToggle, &panel->saveButton,
             panel->dragZone.get(), &panel->fileNameEditor, &panel->dialogSaveButton, &panel->dialogCancelButton })
        EXPECT_FALSE (hidden->isVisible()) << hidden->getName();
    for (auto& chip : panel->trackChips)
        EXPECT_FALSE (chip->isVisible());

    auto image = snapshot (*panel);
    writePng (image, "export_format_step");

    EXPECT_TRUE (isVeil (image.getPixelAt (5, 5)));
    EXPECT_EQ (image.getPixelAt (5, 5).getAlpha(), 0xE8);
    // A point inside the short card but outside both format cards, so it shows the plain card
    // fill.
    EXPECT_TRUE (isCard (image.getPixelAt (390, 175)));

    // The 380-high card starts at the tall card's top: not centred on its own.
    EXPECT_TRUE (isCard (image.getPixelAt (600, 114)));
    EXPECT_TRUE (isCard (image.getPixelAt (600, 486)));
    EXPECT_TRUE (isVeil (image.getPixelAt (600, 495)));
    EXPECT_TRUE (isVeil (image.getPixelAt (600, 105)));

    // The unselected cards: bgCard, not the highlight.
    EXPECT_TRUE (near (image.getPixelAt (500, 365), Theme::Colors::bgCard, 1));
    EXPECT_TRUE (near (image.getPixelAt (700, 365), Theme::Colors::bgCard, 1));
}

TEST_F (ExportPanelLayout, PressesOnTheFormatStepCloseOnlyOutsideTheCard)
{
    // Presses inside the card but off any child must not close the panel.
    pressAt (*panel, { 600, 130 });   // title area
    EXPECT_TRUE (panel->isShown);
    EXPECT_EQ (closeCount, 0);

    pressAt (*panel, { 600, 489 });   // last row of the short card
    EXPECT_TRUE (panel->isShown);

    // The short card ends at y 490, so y 495 is on the veil and closes the panel through onClose.
    pressAt (*panel, { 600, 495 });   // just below the 380-high card
    EXPECT_FALSE (panel->isShown);
    EXPECT_FALSE (panel->isVisible());
    EXPECT_EQ (closeCount, 1);

    // Closed: nothing is painted.
    panel->setVisible (true);
    auto image = snapshot (*panel);
    // After closing, paint draws nothing even when the panel is made visible again, so the veil
    // pixel is fully transparent.
    EXPECT_EQ (image.getPixelAt (5, 5).getAlpha(), 0);
}

TEST_F (ExportPanelLayout, CloseButtonClosesOnPress)
{
    // The centre of the 24-pixel close button, 780 + 12 and 126 + 12; pressAt must resolve this
    // press to the button itself.
    auto* target = pressAt (*panel, { 792, 138 });
    EXPECT_EQ (target, panel->closeButton.get());
    EXPECT_FALSE (panel->isShown);
    EXPECT_EQ (closeCount, 1);
}

TEST_F (ExportPanelLayout, MidiCardLeadsToOptionsStepWithTheLayoutTable)
{
    chooseFormat (1);
    EXPECT_EQ (panel->selectedFormat, 1);
    EXPECT_TRUE (panel->midiCard->selected);
    EXPECT_FALSE (panel->wavCard->selected);
    EXPECT_FALSE (panel->midiCard->isVisible());

    EXPECT_EQ (panel->backButton.getBounds(), juce::Rectangle<int> (396, 126, 70, 28));
    EXPECT_EQ (panel->allButton.getBounds(), juce::Rectangle<int> (404, 210, 50, 26));
    EXPECT_EQ (panel->noneButton.getBounds(), juce::Rectangle<int> (462, 210, 50, 26));
    EXPECT_EQ (panel->stemsToggle.getBounds(), juce::Rectangle<int> (404, 332, 200, 24));
    EXPECT_EQ (panel->saveButton.getBounds(), juce::Rectangle<int> (404, 453, 186, 44));
    EXPECT_EQ (panel->dragZone->getBounds(), juce::Rectangle<int> (610, 430, 186, 90));
    EXPECT_EQ (panel->closeButton->getBounds(), juce::Rectangle<int> (780, 126, 24, 24));

    // Chips are 75 wide on an 83-pixel pitch, four to a row, with rows 38 apart: 404 + 3 * 83 =
    // 653 ends the first row.
    const juce::Point<int> chipOrigins[7] = { { 404, 250 }, { 487, 250 }, { 570, 250 }, { 653, 250 },
                                              { 404, 288 }, { 487, 288 }, { 570, 288 } };
    for (int i = 0; i < 7; ++i)
    {
        auto& chip = *panel->trackChips[(size_t) i];
        EXPECT_EQ (chip.getBounds(), juce::Rectangle<int> (chipOrigins[i].x, chipOrigins[i].y, 75, 30)) << i;
        EXPECT_TRUE (chip.isVisible());
        EXPECT_EQ (chip.label, Theme::getTrackName (i));
        EXPECT_EQ (chip.color, Theme::getTrackColor (i));
    }

    for (juce::Component* shown : std::initializer_list<juce::Component*> {
             &panel->backButton, &panel->allButton, &panel->noneButton, &panel->stemsToggle, &panel->saveButton,
             panel->dragZone.get(), panel->closeButton.get() })
        EXPECT_TRUE (shown->isVisible());

    auto image = snapshot (*panel);
    writePng (image, "export_options_midi");

    // This pixel lies inside the save button's bounds, which are filled with the accent colour.
    EXPECT_TRUE (near (image.getPixelAt (414, 463), Theme::Colors::accentPrimary, 1));
    // The tall card now reaches y 589.
    EXPECT_TRUE (isCard (image.getPixelAt (600, 585)));
    EXPECT_TRUE (isVeil (image.getPixelAt (600, 595)));

    // A press on the card's lower part (outside the short card) keeps the panel open now.
    pressAt (*panel, { 450, 560 });
    EXPECT_TRUE (panel->isShown);
}

TEST_F (ExportPanelLayout, ChipsAllAndNoneDriveTheSelection)
{
    // Every chip starts selected on the options step; the first press on chip 2 deselects it and
    // the second reselects it.
    chooseFormat (1);
    auto& chip2 = *panel->trackChips[2];

    pressAt (*panel, chip2.getBounds().getCentre());
    EXPECT_FALSE (chip2.selected);
    EXPECT_FALSE (panel->trackSelected[2]);
    EXPECT_EQ (panel->getSelectedTracks(), (std::set<int> { 0, 1, 3, 4, 5, 6 }));

    pressAt (*panel, chip2.getBounds().getCentre());
    EXPECT_TRUE (chip2.selected);
    EXPECT_TRUE (panel->trackSelected[2]);

    click (panel->noneButton);
    EXPECT_TRUE (panel->getSelectedTracks().empty());
    for (auto& chip : panel->trackChips)
    {
        EXPECT_FALSE (chip->selected);
        auto chipImage = snapshot (*chip);
        // A deselected chip shows this dark fill where a selected one would draw its tick.
        EXPECT_EQ (chipImage.getPixelAt (12, 15), juce::Colour (0xFF1F1F1F));
    }

    // With no track selected, Save does not open the name dialog.
    click (panel->saveButton);
    EXPECT_FALSE (panel->showingSaveDialog);
    EXPECT_FALSE (panel->fileNameEditor.isVisible());

    click (panel->allButton);
    EXPECT_EQ (panel->getSelectedTracks(), (std::set<int> { 0, 1, 2, 3, 4, 5, 6 }));
    for (auto& chip : panel->trackChips)
        EXPECT_TRUE (chip->selected);
}

TEST_F (ExportPanelLayout, ChipPaintsTickAndLabelWhenSelectedAndDimLabelWhenNot)
{
    // The WAV format gives the same chips; chip 1 starts selected, which the first snapshot relies
    // on.
    chooseFormat (2);
    auto& chip = *panel->trackChips[1];   // Snare, cyan

    auto on = snapshot (chip);
    writePng (on, "export_chip_selected");
    // The pill's fill is the chip colour at alpha 0x40 on a transparent image.
    const auto fill = on.getPixelAt (37, 4);
    EXPECT_NEAR (fill.getAlpha(), 0x40, 2);
    EXPECT_EQ (fill.getRed(), chip.color.getRed());
    // The outline and the tick are in the chip colour.
    EXPECT_TRUE (near (on.getPixelAt (37, 0), chip.color, 24) || near (on.getPixelAt (37, 1), chip.color, 24));
    EXPECT_TRUE (near (on.getPixelAt (11, 17), chip.color, 40));   // on the tick's first stroke
    // Nothing of the label reaches into the tick's square right of the stroke.
    EXPECT_EQ (on.getPixelAt (26, 20).getAlpha(), 0x40);

    // A press on the chip's centre deselects it, removing both the tinted fill and the outline.
    pressAt (chip, { 37, 15 });
    auto off = snapshot (chip);
    writePng (off, "export_chip_deselected");
    EXPECT_EQ (off.getPixelAt (11, 17), Theme::Colors::bgMedium);   // no tick
    EXPECT_EQ (off.getPixelAt (37, 1), Theme::Colors::bgMedium);    // no outline

    hover (chip, true);
    EXPECT_EQ (snapshot (chip).getPixelAt (12, 15), Theme::Colors::bgMedium); // hover reads isMouseOver, not the event
}

TEST_F (ExportPanelLayout, BackShowsTheFormatStepWithNeitherCardHighlighted)
{
    chooseFormat (2);
    EXPECT_TRUE (panel->wavCard->selected);
    EXPECT_EQ (panel->selectedFormat, 2);

    // Back returns to the format step and clears both card highlights, unlike reopening the panel,
    // which keeps the last choice.
    click (panel->backButton);
    EXPECT_EQ (panel->selectedFormat, 0);
    EXPECT_FALSE (panel->midiCard->selected);
    EXPECT_FALSE (panel->wavCard->selected);
    EXPECT_TRUE (panel->midiCard->isVisible());
    EXPECT_FALSE (panel->backButton.isVisible());
    EXPECT_FALSE (panel->dragZone->isVisible());
}

TEST_F (ExportPanelLayout, WavOptionsWithChipsOffAndStemsOn)
{
    chooseFormat (2);
    // Chips 1 and 4 are deselected before the snapshot, so the image shows the options step with
    // chips turned off.
    pressAt (*panel, panel->trackChips[1]->getBounds().getCentre());
    pressAt (*panel, panel->trackChips[4]->getBounds().getCentre());
    click (panel->stemsToggle);
    EXPECT_TRUE (panel->exportStems);
    EXPECT_TRUE (panel->stemsToggle.getToggleState());

    auto image = snapshot (*panel);
    writePng (image, "export_options_wav");

    // The drag zone: dashes along its top edge, gaps between them, the four icon bars.
    auto zone = snapshot (*panel->dragZone);
    writePng (zone, "export_drag_zone");
    // Pixels with alpha between 0x30 and 0x40 count as neither dash nor gap, so the anti-aliased
    // ends of dashes are ignored.
    int dashPixels = 0, gapPixels = 0;
    for (int x = 10; x < 176; ++x)
    {
        const auto a = zone.getPixelAt (x, 1).getAlpha();
        if (a > 0x40) ++dashPixels;
        if (a < 0x30) ++gapPixels;
    }
    EXPECT_GT (dashPixels, 60);
    EXPECT_GT (gapPixels, 10);
    // First bar's top at the icon area's centre minus 7.5: y 27.5..29.5, x 81..105.
    EXPECT_TRUE (near (zone.getPixelAt (93, 28), Theme::Colors::accentPrimary.withAlpha ((juce::uint8) 0xCC), 40));
    // Row 31 lies just below the first bar, in the transparent space before the next one.
    EXPECT_EQ (zone.getPixelAt (93, 31).getAlpha(), 0);

    // As for MIDI, a press on the tall card below the short card's area keeps the panel open.
    pressAt (*panel, { 450, 560 });
    EXPECT_TRUE (panel->isShown);
}

TEST_F (ExportPanelLayout, CloseIconIsDrawnInsetAndBrightensOnHover)
{
    auto& close = *panel->closeButton;
    auto normal = snapshot (close);
    EXPECT_EQ (normal.getPixelAt (2, 2).getAlpha(), 0);
    EXPECT_EQ (normal.getPixelAt (5, 12).getAlpha(), 0);    // inset 8: nothing left of x 8
    EXPECT_TRUE (near (normal.getPixelAt (12, 12), Theme::Colors::textDim, 8));

    hover (close, true);
    EXPECT_TRUE (close.isHovered);
    auto hovered = snapshot (close);
    writePng (hovered.rescaled (96, 96, juce::Graphics::lowResamplingQuality), "export_close_hovered");
    // Hover fills the button's background, so even a pixel outside the inset icon turns bgMedium.
    EXPECT_EQ (hovered.getPixelAt (3, 12), Theme::Colors::bgMedium);
    EXPECT_TRUE (near (hovered.getPixelAt (12, 12), Theme::Colors::textMain, 8));

    hover (close, false);
    EXPECT_FALSE (close.isHovered);
}

TEST_F (ExportPanelLayout, SaveDialogGeometryAndOutsidePressClosesOnlyTheDialog)
{
    chooseFormat (1);
    pressAt (*panel, panel->trackChips[3]->getBounds().getCentre());
    click (panel->stemsToggle);

    // Stems stay on and chip 3 is deselected here, so the later checks can show that an outside
    // press keeps this state.
    click (panel->saveButton);
    ASSERT_TRUE (panel->showingSaveDialog);
    // A 360 x 220 dialog centred in the panel: (1200 - 360) / 2 = 420 and (700 - 220) / 2 = 240.
    // The field is inset 24 on each side, so 312 = 360 - 48.
    EXPECT_EQ (panel->getDialogBounds(), juce::Rectangle<int> (420, 240, 360, 220));
    EXPECT_EQ (panel->fileNameEditor.getBounds(), juce::Rectangle<int> (444, 354, 312, 36));
    EXPECT_EQ (panel->dialogCancelButton.getBounds(), juce::Rectangle<int> (494, 410, 100, 36));
    EXPECT_EQ (panel->dialogSaveButton.getBounds(), juce::Rectangle<int> (606, 410, 100, 36));
    EXPECT_TRUE (panel->fileNameEditor.isVisible());
    EXPECT_FALSE (panel->closeButton->isVisible());
    EXPECT_FALSE (panel->backButton.isVisible());
    for (auto& chip : panel->trackChips)
        EXPECT_FALSE (chip->isVisible());
    // The default name takes the extension of the chosen format, here .mid for MIDI.
    EXPECT_EQ (panel->fileNameEditor.getText(), "korvalo_pattern.mid");

    auto image = snapshot (*panel);
    writePng (image, "export_save_dialog");
    EXPECT_TRUE (isCard (image.getPixelAt (430, 300)));                   // the dialog
    EXPECT_TRUE (near (image.getPixelAt (500, 416), Theme::Colors::bgMedium, 1));   // "Cancel"
    EXPECT_TRUE (near (image.getPixelAt (612, 416), Theme::Colors::accentPrimary, 1)); // "Save"
    // The card under the dimming: CC black over the card colour.
    const auto dimmedCard = Theme::Colors::bgPanelSolid.overlaidWith (juce::Colour (0xCC000000));
    EXPECT_TRUE (near (image.getPixelAt (390, 175), dimmedCard, 1));

    // A press inside the dialog's rectangle, but on none of its children, leaves the dialog open.
    pressAt (*panel, { 430, 300 });   // inside the dialog, on no child
    EXPECT_TRUE (panel->showingSaveDialog);

    // This point is outside the dialog but inside the card. It closes only the dialog: the panel
    // stays open and the options state is kept.
    pressAt (*panel, { 390, 175 });   // on the card, outside the dialog
    EXPECT_FALSE (panel->showingSaveDialog);
    EXPECT_TRUE (panel->isShown);
    EXPECT_EQ (closeCount, 0);
    EXPECT_FALSE (panel->fileNameEditor.isVisible());
    EXPECT_TRUE (panel->closeButton->isVisible());
    EXPECT_TRUE (panel->trackChips[0]->isVisible());
    EXPECT_FALSE (panel->trackChips[3]->selected);
    EXPECT_FALSE (panel->trackSelected[3]);
    EXPECT_TRUE (panel->exportStems);
    EXPECT_TRUE (panel->stemsToggle.getToggleState());

    // A press on the veil with the dialog open also only closes the dialog.
    click (panel->saveButton);
    pressAt (*panel, { 5, 5 });
    EXPECT_FALSE (panel->showingSaveDialog);
    EXPECT_TRUE (panel->isShown);
}

TEST_F (ExportPanelLayout, CancelHidesTheDialogAndKeepsTheTypedName)
{
    chooseFormat (2);
    click (panel->saveButton);
    // WAV gives the default name the .wav extension.
    EXPECT_EQ (panel->fileNameEditor.getText(), "korvalo_pattern.wav");
    panel->fileNameEditor.setText ("groove", false);

    click (panel->dialogCancelButton);
    EXPECT_FALSE (panel->showingSaveDialog);
    EXPECT_TRUE (panel->isShown);
    // Cancel hides the dialog without resetting the field, so a later Save shows the typed name
    // again.
    EXPECT_EQ (panel->fileNameEditor.getText(), "groove");
    EXPECT_TRUE (panel->saveButton.isVisible());
}

TEST_F (ExportPanelLayout, ReopeningKeepsCardHighlightStemsAndName)
{
    // Stubs the MIDI renderer with a four-byte block, so the dialog's Save can finish the export
    // and close the panel.
    panel->midiRenderer = [] (const std::set<int>&) { return juce::MemoryBlock ("MThd", 4); };

    chooseFormat (1);
    pressAt (*panel, panel->trackChips[5]->getBounds().getCentre());
    click (panel->stemsToggle);
    click (panel->saveButton);
    panel->fileNameEditor.setText ("reopen", false);
    click (panel->dialogSaveButton);
    ASSERT_FALSE (panel->isShown);
    EXPECT_EQ (closeCount, 1);

    // Reopening shows the format step again but keeps the MIDI card highlighted, stems on and the
    // typed name. All seven tracks come back selected, including chip 5, which was turned off
    // before saving.
    panel->showPanel();
    EXPECT_EQ (panel->selectedFormat, 0);
    EXPECT_TRUE (panel->midiCard->isVisible());
    EXPECT_TRUE (panel->midiCard->selected);
    EXPECT_FALSE (panel->wavCard->selected);
    EXPECT_TRUE (panel->exportStems);
    EXPECT_TRUE (panel->stemsToggle.getToggleState());
    EXPECT_EQ (panel->fileNameEditor.getText(), "reopen");
    for (int i = 0; i < 7; ++i)
    {
        EXPECT_TRUE (panel->trackSelected[i]);
        EXPECT_TRUE (panel->trackChips[(size_t) i]->selected);
    }

    auto image = snapshot (*panel);
    writePng (image, "export_reopened");
    // The highlighted card's fill is the accent at alpha 0x26 blended over the panel's card
    // colour.
    const auto highlight = Theme::Colors::bgPanelSolid.overlaidWith (Theme::Colors::accentPrimary.withAlpha ((juce::uint8) 0x26));
    EXPECT_TRUE (near (image.getPixelAt (500, 365), highlight, 2));
    // The left column of the MIDI card carries its 2-pixel accent outline; the wide tolerance
    // allows for anti-aliasing.
    EXPECT_TRUE (near (image.getPixelAt (410, 280), Theme::Colors::accentPrimary, 60));   // 2 px outline
    EXPECT_TRUE (near (image.getPixelAt (700, 365), Theme::Colors::bgCard, 1));
}

TEST_F (ExportPanelLayout, FormatCardsPaintTheirIcons)
{
    // Sets the highlight directly and snapshots each card on its own, so the sampled coordinates
    // are card-local.
    panel->midiCard->selected = true;
    auto midi = snapshot (*panel->midiCard);
    auto wav = snapshot (*panel->wavCard);
    writePng (midi, "export_card_midi_selected");
    writePng (wav, "export_card_wav");

    // MIDI bars: box (72, 26, 36, 28); the tall first bar at x 73..77, the short second bar
    // at x 80.5..84.5 starting 5.6 below the box's top.
    EXPECT_TRUE (near (midi.getPixelAt (75, 28), Theme::Colors::accentPrimary, 30));
    EXPECT_TRUE (near (midi.getPixelAt (82, 40), Theme::Colors::accentPrimary, 30));
    const auto cardFill = midi.getPixelAt (75, 170);
    EXPECT_TRUE (near (midi.getPixelAt (82, 28), cardFill, 2));    // above the short bar
    EXPECT_TRUE (near (midi.getPixelAt (79, 40), cardFill, 2));    // between the bars

    // WAV polyline: starts on the icon area's centre line at x 70 and ends there at x 110.
    int strokePixels = 0;
    for (int y = 20; y < 60; ++y)
        for (int x = 68; x < 113; ++x)
            if (near (wav.getPixelAt (x, y), Theme::Colors::textMain, 60))
                ++strokePixels;
    EXPECT_GT (strokePixels, 150);
    // A point left of the polyline's start at x 70 shows only the card fill.
    EXPECT_TRUE (near (wav.getPixelAt (50, 40), Theme::Colors::bgCard, 1));
}

TEST_F (ExportPanelLayout, TallCardFitsInASmallWindow)
{
    // The smallest editor is 800 x 500; odd sizes round the halves toward zero.
    panel->setBounds (0, 0, 801, 501);
    // The options step is chosen because it uses the tall card, which must still fit in the
    // window.
    chooseFormat (1);
    // Worked example: (801 - 440) / 2 = 180.5, which truncates to 180, and (501 - 480) / 2 = 10.5,
    // which truncates to 10. The dialog gets (801 - 360) / 2 = 220 and (501 - 220) / 2 = 140.
    EXPECT_EQ (panel->getCardBounds(), juce::Rectangle<int> (180, 10, 440, 480));
    // The drag zone keeps its offset of 230, 320 from the card's corner, the same offset as (610,
    // 430) has from (380, 110) in the larger panel.
    EXPECT_EQ (panel->dragZone->getBounds(), juce::Rectangle<int> (410, 330, 186, 90));
    EXPECT_EQ (panel->getDialogBounds(), juce::Rectangle<int> (220, 140, 360, 220));
    EXPECT_TRUE (panel->getLocalBounds().contains (panel->getCardBounds()));
}

// The dialog's field takes the keyboard focus with its text selected on a real window, the
// panel inside it as in the editor.
TEST (ExportPanelWindow, SaveDialogFocusesTheNameFieldWithTextSelected)
{
    KorvaloLookAndFeel lookAndFeel;
    juce::Component window;
    ExportPanel panel;
    panel.setLookAndFeel (&lookAndFeel);
    window.setBounds (0, 0, 1200, 700);
    window.addAndMakeVisible (panel);
    panel.setBounds (window.getLocalBounds());
    // A desktop peer is needed for the panel and its field to take real keyboard focus.
    window.addToDesktop (0);
    window.setVisible (true);
    panel.showPanel();
    // Waits until the window is actually on screen before asserting that the panel is showing.
    testing_helpers::pumpMessages (300, [&] { return panel.isShowing(); });
    ASSERT_TRUE (panel.isShowing());
    // The window holds the system's focus before the field can take it (under a window
    // manager it gets the focus a moment after it shows).
    ASSERT_TRUE (testing_helpers::pumpMessages (3000, [&] { panel.grabKeyboardFocus(); return panel.hasKeyboardFocus (true); }));

    // Chooses WAV so that the field's expected text below ends in .wav.
    pressAt (panel, panel.wavCard->getBounds().getCentre());
    click (panel.saveButton);
    // Focus may arrive asynchronously, so messages are pumped until the field reports it or the
    // time runs out.
    testing_helpers::pumpMessages (500, [&] { return panel.fileNameEditor.hasKeyboardFocus (false); });

    EXPECT_TRUE (panel.fileNameEditor.hasKeyboardFocus (false));
    // The whole default name is highlighted, so typing replaces it.
    EXPECT_EQ (panel.fileNameEditor.getHighlightedText(), "korvalo_pattern.wav");

    auto image = panel.createComponentSnapshot (panel.getLocalBounds());
    writePng (image, "export_save_dialog_window");

    // The look and feel is cleared before the stack objects are destroyed, and the window is taken
    // off the desktop.
    panel.setLookAndFeel (nullptr);
    window.removeFromDesktop();
}
