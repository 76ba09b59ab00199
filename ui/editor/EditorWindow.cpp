// The window: construction, first pull of processor state, painting, focus, layout, destruction.

#include "PluginEditor_Native.h"
#include "PluginProcessor.h"
#include "Theme.h"

// Builds and wires each child before adding it, bottom to top, then sizes the window, starts the
// timer, takes focus and pulls the processor's state.
KorvaloNativeEditor::KorvaloNativeEditor (KorvaloAudioProcessor& p)
    : juce::AudioProcessorEditor (p), audioProcessor (p)
{
    // Set before any child is wired; only the fresh-instance branch of pullProcessorStateOnOpen
    // clears it here.
    isRefreshingFromProcessor = true;
    hostRunLoopRegistration = audioProcessor.getHostRunLoop().registerWhileAttached (*this);
    passKeyToHost = [this] (const juce::KeyPress& key) { hostWindow.passKey (key); };
    // The X server has ended: the window is off the screen for good, and nothing runs for it.
    hostWindow.onDisplayLost = [this]
    {
        // Both the editor's 33 ms timer and the grid's clock timer stop, and open dialogs close.
        stopTimer();
        sequencerGrid->stopTimer();
        closeDialogs();
    };

    setLookAndFeel (&lookAndFeel);
    setWantsKeyboardFocus (true);
    addAndMakeVisible (logoComponent);
    addAndMakeVisible (connectionIndicator);

    // Children in their stacking order, bottom to top.
    sequencerGrid = std::make_unique<SequencerGrid>();
    wireSequencerGrid();
    addAndMakeVisible (*sequencerGrid);

    transportBar = std::make_unique<TransportBar>();
    wireTransportBar();
    addAndMakeVisible (*transportBar);

    trackEditPanel = std::make_unique<TrackEditPanel>();
    wireTrackEditPanel();
    addAndMakeVisible (*trackEditPanel);
    trackEditPanel->setVisible (false);

    sampleOverview = std::make_unique<SampleOverview>();
    wireSampleOverview();
    addAndMakeVisible (*sampleOverview);

    exportPanel = std::make_unique<ExportPanel>();
    wireExportPanel();
    addChildComponent (*exportPanel);

    savePresetOverlay = std::make_unique<SavePresetOverlay>();
    addChildComponent (*savePresetOverlay);
    feedbackOverlay = std::make_unique<FeedbackOverlay>();
    addChildComponent (*feedbackOverlay);
    wireOverlays();
    keyHome = std::make_unique<KeyHome> (*this, *sequencerGrid, [this] { return keyHolder(); });
    // Each full-window cover is watched by keyHome, which is built on this editor and the grid.
    for (juce::Component* cover : { static_cast<juce::Component*> (exportPanel.get()),
                                    static_cast<juce::Component*> (savePresetOverlay.get()),
                                    static_cast<juce::Component*> (feedbackOverlay.get()) })
        keyHome->watch (*cover);

    megaDropdown = std::make_unique<MegaDropdown>();
    selectedPresetId = megaDropdown->fillFromPacks (audioProcessor.packManager.packs, *audioProcessor.localGenerator.patternFilter);
    wireBrowser();  // adds the backdrop
    addAndMakeVisible (*megaDropdown);

    wireHeaderButtons();  // adds the header buttons in their order
    addAndMakeVisible (menuCover);  // in front of all of them

    // A size change calls resized, so every child it places must already exist.
    setSize (1200, 700);
    setResizable (true, true);
    setResizeLimits (800, 500, 1920, 1200);
    hostWindow.setSizeLimits ({ 800, 500 }, { 1920, 1200 });
    hostWindow.followResizeCorner (resizableCorner.get(), audioProcessor.wrapperType == juce::AudioProcessor::wrapperType_LV2);

    // At 33 ms a tick, the connection check every 60 ticks in timerCallback comes about every 1980
    // ms.
    startTimer (33);

    addKeyListener (this);
    grabKeyboardFocus();

    // Off the message thread this only marks the check as pending for the first tick.
    updateConnectionStatus();

    // Comes after the timer has started; both this and timerCallback clear stateWasRestored with a
    // compare-exchange, so only one of them refreshes for a given restore.
    pullProcessorStateOnOpen();

    startUpdateCheck();
}

KorvaloNativeEditor::~KorvaloNativeEditor()
{
    closeDialogs();
    stopTimer();
    setLookAndFeel (nullptr);
    removeKeyListener (this);
}

// Treats a sample path, an active step, a pending restore or an earlier editor as state to show. A
// new instance with none of these gets default gains; opening it again finds editorHasOpened
// already true and refreshes instead.
void KorvaloNativeEditor::pullProcessorStateOnOpen()
{
    bool expected = true;
    const bool wasRestored = audioProcessor.stateWasRestored.compare_exchange_strong (expected, false);

    bool holdsState = false;
    for (const auto& path : audioProcessor.samplePaths)
        holdsState = holdsState || path.isNotEmpty();

    if (! holdsState)
    {
        // The pattern lock is taken only when no sample path already answered the question.
        const juce::ScopedLock sl (audioProcessor.patternLock);
        for (const auto& track : audioProcessor.drumSynthEngine.tracks)
            for (const auto& step : track.steps)
                holdsState = holdsState || step.active;
    }

    // An instance that an editor has already set up keeps its settings and history, even
    // when it holds no sample and no active step.
    const bool setUpBefore = audioProcessor.editorHasOpened.exchange (true);
    holdsState = holdsState || wasRestored || setUpBefore;

    if (holdsState)
    {
        refreshUIFromProcessorState();
        restoreUndoHistoryFromProcessor();
        return;
    }

    // Tracks 0 to 6 each get their default gain in dB, then the player takes the settings.
    for (int t = 0; t < 7; ++t)
    {
        // The other settings are still the defaults (no saturation or attack, decay 5000).
        trackUIStates[(size_t) t].sampleSettings.gain = defaultTrackGainsDb[(size_t) t];
        applySoundSettingsToPlayer (t);
    }
    isRefreshingFromProcessor = false;
}

void KorvaloNativeEditor::paint (juce::Graphics& g)
{
    g.fillAll (Theme::Colors::bgBase);

    const int w = getWidth();
    g.setColour (Theme::Colors::bgLight);
    // The header band is 60 pixels high, or the whole height if the window is shorter; its border
    // is the band's last row, y 59.
    g.fillRect (0, 0, w, juce::jmin (getHeight(), 60));

    if (w > 0)
    {
        g.setColour (Theme::Colors::border);
        g.fillRect (0, 59, w, 1);
    }

    hostWindow.windowPainted();
}

void KorvaloNativeEditor::mouseDown (const juce::MouseEvent&)
{
    grabKeyboardFocus();
}

std::unique_ptr<juce::ComponentTraverser> KorvaloNativeEditor::createKeyboardFocusTraverser()
{
    return ClickFocus::createTraverser();
}

void KorvaloNativeEditor::visibilityChanged()
{
    if (isVisible())
        grabKeyboardFocus();
    hostWindow.update();
    showUnloadedSamples();
}

void KorvaloNativeEditor::parentHierarchyChanged()
{
    if (isShowing())
        grabKeyboardFocus();
    hostWindow.update();
    showUnloadedSamples();
}

// Stacks the banner (36 when shown), header (60), transport at the bottom (60) and grid (378); at
// 1200 by 700 with no banner the rest is 700 - 60 - 60 - 378 = 202 pixels high.
void KorvaloNativeEditor::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    auto area = getLocalBounds();

    if (showUpdateBanner)
        updateBanner.setBounds (area.removeFromTop (36));

    auto header = area.removeFromTop (60);
    const int y0 = header.getY();
    const int buttonHeight = juce::jmax (0, header.getHeight() - 16);
    auto row = header.reduced (12, 0);

    row.removeFromLeft (10);
    logoComponent.setBounds (row.removeFromLeft (30));
    row.removeFromLeft (30);

    auto placeButton = [&] (juce::Component& c, int width)
    {
        auto r = row.removeFromRight (width);
        c.setBounds (r.getX(), y0 + 8, r.getWidth(), buttonHeight);
    };
    // Buttons fill from the right: 90 + 8 + 36 + 4 + 36 + 12 + 156 + 8 = 360 pixels.
    placeButton (patternsButton, 90);
    row.removeFromRight (8);
    placeButton (*redoButton, 36);
    row.removeFromRight (4);
    placeButton (*undoButton, 36);
    row.removeFromRight (12);
    placeButton (generateButton, 156);
    row.removeFromRight (8);

    // Gets at most 900; at width 1200 the row is 1176 - 70 - 360 = 746, which the browser takes
    // whole.
    auto browser = row.removeFromRight (900);
    megaDropdown->setBounds (browser.getX(), y0 + 8, browser.getWidth(), megaDropdown->isOpen ? 600 : 44);

    // The backdrop covers the whole window and is raised first, so the open dropdown ends up above
    // it.
    if (megaDropdown->isOpen)
    {
        megaDropdownBackdrop.setBounds (0, 0, w, h);
        megaDropdownBackdrop.toFront (false);
        megaDropdown->toFront (false);
    }

    auto transport = area.removeFromBottom (60);
    transportBar->setBounds (transport.getX(), transport.getY(), w, transport.getHeight());
    placeConnectionIndicator (transport);

    sequencerGrid->setBounds (area.removeFromTop (378));

    if (selectedTrack >= 0)
    {
        trackEditPanel->setBounds (area);
        trackEditPanel->setVisible (true);
        sampleOverview->setVisible (false);
    }
    else
    {
        sampleOverview->setBounds (area);
        sampleOverview->setVisible (true);
        trackEditPanel->setVisible (false);

        // Syncs each card's lock flag with the track state, repainting only cards whose flag
        // changed.
        for (int t = 0; t < 7; ++t)
        {
            auto& card = *sampleOverview->waveforms[t];
            const bool locked = trackUIStates[(size_t) t].sampleLocked;
            if (card.locked != locked)
            {
                card.locked = locked;
                card.repaint();
            }
        }
    }

    exportPanel->setBounds (0, 0, w, h);
    savePresetOverlay->setBounds (0, 0, w, h);
    feedbackOverlay->setBounds (0, 0, w, h);
}
