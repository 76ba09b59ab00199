/*
 * Builds a four-tab editor panel for one track, with sample, dynamics, groove and Euclidean tabs,
 * and keeps each tab's controls in step with a settings record held by the panel. All content
 * controls are added hidden, and setActiveTab shows one tab's set, listed by getTabControls. Knob
 * handlers write their value into sampleSettings, dynamicsSettings, grooveSettings or
 * euclideanSettings, refresh the value label or preview, and report through the std::function
 * callbacks, which fire with currentTrack in most cases only when hasTrack() holds. The set…
 * methods load records the other way with dontSendNotification, so loading never echoes back out.
 * resized and paint work only while isShown is true, and audio files dragged in are highlighted
 * and the first dropped one is reported.
 */
#include "TrackEditPanel.h"

#include <cmath>

namespace
{
// Fill and text background of the selected tab, also used for the load button.
const juce::Colour activeTabColour { 0xff4f5154 };
// Fill shared by the randomize, humanize and apply buttons.
const juce::Colour greyButtonColour { 0xff878787 };
// Background of the rounded card that paint fills behind every control.
const juce::Colour cardColour { 0xff2e3034 };

// Label texts of the knobs.
juce::String oneDecimal (double value, const char* suffix) { return juce::String (value, 1) + suffix; }
// Truncates toward zero rather than rounding, so 19.9 with " Hz" shows "19 Hz" and -3.7 shows
// "-3".
juce::String wholePart (double value, const char* suffix) { return juce::String ((int) value) + suffix; }

// The velocity knobs move in steps of 0.01: round so a snapped value shows the percentage it stands on.
juce::String percentOfUnit (double value) { return juce::String (juce::roundToInt (value * 100.0)) + "%"; }

// Positive values get an explicit plus sign and zero gets none: 3 gives "+3", 0 gives "0", -2
// gives "-2".
juce::String signedWhole (int value) { return (value > 0 ? "+" : "") + juce::String (value); }

juce::String nudgeText (float nudgeMs)
{
    return (nudgeMs > 0.0f ? "+" : "") + juce::String ((int) nudgeMs) + "ms";
}

// Sets only the background and the off-state text colour; the tab strip calls this again on each
// tab change to swap highlight and dim colours.
void colourButton (juce::TextButton& button, juce::Colour background, juce::Colour text)
{
    button.setColour (juce::TextButton::buttonColourId, background);
    button.setColour (juce::TextButton::textColourOffId, text);
}
}

//==============================================================================
TrackEditPanel::TrackEditPanel()
{
    // The header's title, tabs and close button appear in no tab's control list, so switching tabs
    // leaves them alone.
    titleLabel.setFont (Theme::Fonts::getMonoBold (11.0f));
    titleLabel.setColour (juce::Label::textColourId, Theme::Colors::textMain);
    addChildComponent (titleLabel);

    juce::TextButton* tabs[] = { &sampleTabButton, &dynamicsTabButton, &grooveTabButton, &euclideanTabButton };
    for (int i = 0; i < 4; ++i)
    {
        colourButton (*tabs[i], Theme::Colors::transparent, Theme::Colors::textDim);
        // Each lambda captures its own index, so button 0 selects the sample tab, 1 dynamics, 2
        // groove and 3 Euclidean, matching the cases of getTabControls.
        tabs[i]->onClick = [this, i] { setActiveTab (i); };
        addChildComponent (*tabs[i]);
    }

    colourButton (closeButton, Theme::Colors::transparent, Theme::Colors::textDim);
    // Hides the panel first and notifies afterwards, so onClose already sees the panel hidden with
    // isShown false.
    closeButton.onClick = [this]
    {
        hide();
        if (onClose)
            onClose();
    };
    addChildComponent (closeButton);

    addChildComponent (waveformDisplay);

    colourButton (previewButton, Theme::Colors::bgCard, Theme::Colors::textMain);
    previewButton.onClick = [this]
    {
        // Does nothing without a track or a listener; the sample to preview is left to the
        // listener, which gets only the track index.
        if (onPreviewSample && hasTrack())
            onPreviewSample (currentTrack);
    };
    addChildComponent (previewButton);

    colourButton (loadButton, activeTabColour, juce::Colours::white);
    loadButton.onClick = [this]
    {
        if (onLoadSample && hasTrack())
            onLoadSample (currentTrack);
    };
    // It opens a file dialog: a press leaves the keys where they were, so they come back there
    // when the dialog closes, not to this button, which Return would press again.
    loadButton.setMouseClickGrabsKeyboardFocus (false);
    addChildComponent (loadButton);

    // Starts with the unlocked look: dim icon colour, and gold kept for the toggled state.
    sampleLockButton.setIconColor (Theme::Colors::textDim);
    sampleLockButton.setToggledColor (Theme::Colors::accentGold);
    sampleLockButton.onClick = [this]
    {
        // A click flips the local flag first and then redraws the icon from it, so the button's
        // look always follows sampleLocked before the listener hears of the change.
        sampleLocked = ! sampleLocked;
        sampleLockButton.setIconType (sampleLocked ? IconButton::Lock : IconButton::Unlock);
        sampleLockButton.setToggled (sampleLocked);
        sampleLockButton.setIconColor (sampleLocked ? Theme::Colors::accentGold : Theme::Colors::textDim);
        sampleLockButton.repaint();

        if (onSampleLockChanged && hasTrack())
            onSampleLockChanged (currentTrack, sampleLocked);
    };
    addChildComponent (sampleLockButton);

    // Sample knobs: each writes its field, its label, then reports the whole record.
    auto sampleChanged = [this]
    {
        // Sends the whole sampleSettings record, not only the changed field, so the listener can
        // store it as is.
        if (onSampleSettingsChanged && hasTrack())
            onSampleSettingsChanged (currentTrack, sampleSettings);
    };

    // The Range overload forwards the range's min and max, and the 0.1 step makes gain snap to
    // tenths of a decibel, which oneDecimal then shows exactly.
    setupKnob (gainSlider, SettingRanges::gain.range, 0.1);
    gainSlider.onValueChange = [this, sampleChanged]
    {
        // Stores the slider value, already snapped to its range and step, in the record before
        // reporting.
        sampleSettings.gain = (float) gainSlider.getValue();
        gainValueLabel.setText (oneDecimal (gainSlider.getValue(), " dB"), juce::dontSendNotification);
        sampleChanged();
    };

    setupKnob (pitchSlider, SettingRanges::pitch.range, 0.1);
    pitchSlider.onValueChange = [this, sampleChanged]
    {
        sampleSettings.pitch = (float) pitchSlider.getValue();
        pitchValueLabel.setText (oneDecimal (pitchSlider.getValue(), " st"), juce::dontSendNotification);
        sampleChanged();
    };

    setupKnob (saturationSlider, SettingRanges::saturation.range, 1.0);
    saturationSlider.onValueChange = [this, sampleChanged]
    {
        sampleSettings.saturation = (float) saturationSlider.getValue();
        saturationValueLabel.setText (wholePart (saturationSlider.getValue(), "%"), juce::dontSendNotification);
        sampleChanged();
    };

    setupKnob (lowCutSlider, SettingRanges::lowCut.range, 1.0);
    // With the midpoint skew, half a turn of the knob lands on 200 Hz, giving more travel to the
    // low frequencies.
    lowCutSlider.setSkewFactorFromMidPoint (200.0);
    lowCutSlider.onValueChange = [this, sampleChanged]
    {
        sampleSettings.lowCut = (float) lowCutSlider.getValue();
        lowCutValueLabel.setText (wholePart (lowCutSlider.getValue(), " Hz"), juce::dontSendNotification);
        sampleChanged();
    };

    setupKnob (highCutSlider, SettingRanges::highCut.range, 1.0);
    // Half a turn lands on 5000 Hz here.
    highCutSlider.setSkewFactorFromMidPoint (5000.0);
    highCutSlider.onValueChange = [this, sampleChanged]
    {
        sampleSettings.highCut = (float) highCutSlider.getValue();
        highCutValueLabel.setText (wholePart (highCutSlider.getValue(), " Hz"), juce::dontSendNotification);
        sampleChanged();
    };

    gainLabel.setText ("Gain", juce::dontSendNotification);
    pitchLabel.setText ("Pitch", juce::dontSendNotification);
    saturationLabel.setText ("Saturation", juce::dontSendNotification);
    lowCutLabel.setText ("Low Cut", juce::dontSendNotification);
    highCutLabel.setText ("High Cut", juce::dontSendNotification);
    // setupLabel adds each name label hidden; they become visible only with their tab.
    for (auto* label : { &gainLabel, &pitchLabel, &saturationLabel, &lowCutLabel, &highCutLabel })
        setupLabel (*label);
    for (auto* label : { &gainValueLabel, &pitchValueLabel, &saturationValueLabel, &lowCutValueLabel, &highCutValueLabel })
        setupValueLabel (*label);

    // Dynamics tab.
    addChildComponent (velocityDisplay);
    // Step edits pass straight through with the track index added, and are dropped when no track
    // is set.
    velocityDisplay.onVelocityChanged = [this] (int step, float velocity, bool activate)
    {
        if (onStepVelocityChanged && hasTrack())
            onStepVelocityChanged (currentTrack, step, velocity, activate);
    };
    // Edit start and end are forwarded without the track check, so a listener always gets both
    // ends of a drag.
    velocityDisplay.onEditStarted = [this]
    {
        if (onVelocityEditStarted)
            onVelocityEditStarted();
    };
    velocityDisplay.onEditEnded = [this]
    {
        if (onVelocityEditEnded)
            onVelocityEditEnded();
    };

    colourButton (randomizeButton, greyButtonColour, juce::Colours::white);
    randomizeButton.onClick = [this]
    {
        if (onRandomizeSteps && hasTrack())
            onRandomizeSteps (currentTrack);
    };
    addChildComponent (randomizeButton);

    colourButton (humanizeButton, greyButtonColour, juce::Colours::white);
    humanizeButton.onClick = [this]
    {
        if (onHumanize && hasTrack())
            onHumanize (currentTrack);
    };
    addChildComponent (humanizeButton);

    // Reports the whole dynamicsSettings record, the same way sampleChanged does for the sample
    // knobs.
    auto dynamicsChanged = [this]
    {
        if (onDynamicsSettingsChanged && hasTrack())
            onDynamicsSettingsChanged (currentTrack, dynamicsSettings);
    };

    // The 0.01 step on the 0 to 1 range is what lets percentOfUnit show whole percentages, e.g.
    // 0.57 as "57%".
    setupKnob (minVelocitySlider, SettingRanges::unit, 0.01);
    minVelocitySlider.onValueChange = [this, dynamicsChanged]
    {
        dynamicsSettings.velocityMin = (float) minVelocitySlider.getValue();
        minVelocityValueLabel.setText (percentOfUnit (minVelocitySlider.getValue()), juce::dontSendNotification);
        dynamicsChanged();
    };

    setupKnob (maxVelocitySlider, SettingRanges::unit, 0.01);
    maxVelocitySlider.onValueChange = [this, dynamicsChanged]
    {
        dynamicsSettings.velocityMax = (float) maxVelocitySlider.getValue();
        maxVelocityValueLabel.setText (percentOfUnit (maxVelocitySlider.getValue()), juce::dontSendNotification);
        dynamicsChanged();
    };

    minVelocityLabel.setText ("Min Vel", juce::dontSendNotification);
    maxVelocityLabel.setText ("Max Vel", juce::dontSendNotification);
    setupLabel (minVelocityLabel);
    setupLabel (maxVelocityLabel);
    setupValueLabel (minVelocityValueLabel);
    setupValueLabel (maxVelocityValueLabel);

    // Euclidean tab.
    auto euclideanChanged = [this]
    {
        if (onEuclideanSettingsChanged && hasTrack())
            onEuclideanSettingsChanged (currentTrack, euclideanSettings);
    };

    setupKnob (hitsSlider, 1.0, 64.0, 1.0);
    hitsSlider.onValueChange = [this, euclideanChanged]
    {
        // The knob's range can exceed the sequence length, so the value is clamped to steps: with
        // 16 steps, a knob at 20 gives 16 hits.
        euclideanSettings.hits = juce::jmin (euclideanSettings.steps, (int) hitsSlider.getValue());
        // Writes the clamped value back without notification, so the knob shows what was stored
        // and this handler is not entered again.
        hitsSlider.setValue (euclideanSettings.hits, juce::dontSendNotification);
        hitsValueLabel.setText (juce::String (euclideanSettings.hits), juce::dontSendNotification);
        updateEuclideanPreview();
        euclideanChanged();
    };

    setupKnob (rotationSlider, 0.0, 63.0, 1.0);
    rotationSlider.onValueChange = [this, euclideanChanged]
    {
        // Rotation is clamped to steps - 1: with 16 steps, a knob at 20 gives rotation 15.
        euclideanSettings.rotation = juce::jmin (euclideanSettings.steps - 1, (int) rotationSlider.getValue());
        rotationSlider.setValue (euclideanSettings.rotation, juce::dontSendNotification);
        rotationValueLabel.setText (juce::String (euclideanSettings.rotation), juce::dontSendNotification);
        updateEuclideanPreview();
        euclideanChanged();
    };

    hitsLabel.setText ("Hits", juce::dontSendNotification);
    rotationLabel.setText ("Rotation", juce::dontSendNotification);
    setupLabel (hitsLabel);
    setupLabel (rotationLabel);
    setupValueLabel (hitsValueLabel);
    setupValueLabel (rotationValueLabel);

    colourButton (applyButton, greyButtonColour, juce::Colours::white);
    applyButton.onClick = [this]
    {
        if (! onApplyEuclidean || ! hasTrack())
            return;
        // Generated from the same three fields as updateEuclideanPreview, so the applied pattern
        // matches the preview on screen.
        const auto pattern = generateEuclideanPattern (euclideanSettings.hits, euclideanSettings.steps,
                                                       euclideanSettings.rotation);
        onApplyEuclidean (currentTrack, pattern);
    };
    addChildComponent (applyButton);

    addChildComponent (euclideanPreview);
    addChildComponent (grooveDisplay);

    // Groove tab. The first selection reaches the handler asynchronously, once.
    grooveTypeCombo.addItemList ({ "Straight", "Light Swing", "Medium Swing", "Hard Swing", "Triplet",
                                   "Dotted", "Lazy", "Rushed", "UKG Swing" }, 1);
    // Because the notification is asynchronous, it reaches the onChange handler assigned just
    // below, and it is reported only if a track is set by the time it arrives.
    grooveTypeCombo.setSelectedId (1, juce::sendNotificationAsync);

    auto grooveChanged = [this]
    {
        if (onGrooveSettingsChanged && hasTrack())
            onGrooveSettingsChanged (currentTrack, grooveSettings);
    };

    grooveTypeCombo.onChange = [this, grooveChanged]
    {
        // Combo ids start at 1 while shuffleType starts at 0, so "Straight" is type 0 and "UKG
        // Swing" is type 8; setGrooveSettings adds the 1 back.
        grooveSettings.shuffleType = grooveTypeCombo.getSelectedId() - 1;
        refreshGrooveDisplay();
        grooveChanged();
    };
    addChildComponent (grooveTypeCombo);

    setupKnob (amountSlider, 0.0, 100.0, 1.0);
    amountSlider.onValueChange = [this, grooveChanged]
    {
        grooveSettings.shuffleAmount = (float) amountSlider.getValue();
        amountValueLabel.setText (wholePart (amountSlider.getValue(), "%"), juce::dontSendNotification);
        // Amount and type are the only two fields the groove display draws, so only those two
        // handlers refresh it.
        refreshGrooveDisplay();
        grooveChanged();
    };

    setupKnob (shiftSlider, -16.0, 16.0, 1.0);
    // Shift is reported as a pattern move through onShiftPattern instead of through
    // onGrooveSettingsChanged.
    shiftSlider.onValueChange = [this]
    {
        const int shift = (int) shiftSlider.getValue();
        grooveSettings.shift = shift;
        shiftValueLabel.setText (signedWhole (shift), juce::dontSendNotification);

        // Report the change since the last reported value; an unreported move keeps counting from there.
        const int delta = shift - lastShiftValue;
        // Example: with lastShiftValue 0, moving to 3 reports +3, then moving to 1 reports -2; if
        // the move to 3 happened with no track set, a later move to 4 reports +4.
        if (delta != 0 && onShiftPattern && hasTrack())
        {
            onShiftPattern (currentTrack, delta);
            lastShiftValue = shift;
        }
    };

    setupKnob (nudgeSlider, -50.0, 50.0, 1.0);
    nudgeSlider.onValueChange = [this, grooveChanged]
    {
        // Nudge reports the record but does not refresh the groove display, which does not draw
        // nudge.
        grooveSettings.nudgeMs = (float) nudgeSlider.getValue();
        nudgeValueLabel.setText (nudgeText (grooveSettings.nudgeMs), juce::dontSendNotification);
        grooveChanged();
    };

    grooveTypeLabel.setText ("Type", juce::dontSendNotification);
    amountLabel.setText ("Amount", juce::dontSendNotification);
    shiftLabel.setText ("Shift", juce::dontSendNotification);
    nudgeLabel.setText ("Nudge", juce::dontSendNotification);
    for (auto* label : { &grooveTypeLabel, &amountLabel, &shiftLabel, &nudgeLabel })
        setupLabel (*label);
    for (auto* label : { &amountValueLabel, &shiftValueLabel, &nudgeValueLabel })
        setupValueLabel (*label);
    // These starting texts must match what the formatters would print for the knobs' first values,
    // since nothing runs the handlers at start-up.
    amountValueLabel.setText ("0%", juce::dontSendNotification);
    shiftValueLabel.setText ("0", juce::dontSendNotification);
    nudgeValueLabel.setText ("0ms", juce::dontSendNotification);

    // Initial values and their texts.
    gainSlider.setValue (0.0, juce::dontSendNotification);
    pitchSlider.setValue (0.0, juce::dontSendNotification);
    saturationSlider.setValue (0.0, juce::dontSendNotification);
    lowCutSlider.setValue (20.0, juce::dontSendNotification);
    highCutSlider.setValue (20000.0, juce::dontSendNotification);
    minVelocitySlider.setValue (0.0, juce::dontSendNotification);
    maxVelocitySlider.setValue (1.0, juce::dontSendNotification);
    hitsSlider.setValue (4.0, juce::dontSendNotification);
    rotationSlider.setValue (0.0, juce::dontSendNotification);

    gainValueLabel.setText ("0.0 dB", juce::dontSendNotification);
    pitchValueLabel.setText ("0.0 st", juce::dontSendNotification);
    saturationValueLabel.setText ("0%", juce::dontSendNotification);
    lowCutValueLabel.setText ("20 Hz", juce::dontSendNotification);
    highCutValueLabel.setText ("20000 Hz", juce::dontSendNotification);
    minVelocityValueLabel.setText ("0%", juce::dontSendNotification);
    maxVelocityValueLabel.setText ("100%", juce::dontSendNotification);
    hitsValueLabel.setText ("4", juce::dontSendNotification);
    rotationValueLabel.setText ("0", juce::dontSendNotification);

    // The panel listens to keys reaching it, including those passed up from its children, and
    // wants focus so Escape can arrive while it is shown.
    addKeyListener (this);
    setWantsKeyboardFocus (true);
    // The panel starts hidden, with every child added hidden as well.
    setVisible (false);
}

TrackEditPanel::~TrackEditPanel() = default;

//==============================================================================
void TrackEditPanel::setupKnob (juce::Slider& slider, double min, double max, double interval)
{
    // The value is shown in a separate label, so the slider's own text box is turned off.
    slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    slider.setRange (min, max, interval);
    slider.setColour (juce::Slider::rotarySliderFillColourId, Theme::Colors::accentPrimary);
    slider.setColour (juce::Slider::rotarySliderOutlineColourId, Theme::Colors::bgCard);
    slider.setColour (juce::Slider::thumbColourId, Theme::Colors::textMain);
    // Added hidden; only setActiveTab makes a knob visible.
    addChildComponent (slider);
}

// Lets SettingRanges constants be passed directly while the step is given per knob.
void TrackEditPanel::setupKnob (juce::Slider& slider, const SettingRanges::Range& range, double interval)
{
    setupKnob (slider, range.min, range.max, interval);
}

void TrackEditPanel::setupLabel (juce::Label& label)
{
    label.setFont (Theme::Fonts::getMono (9.0f));
    label.setColour (juce::Label::textColourId, Theme::Colors::textDim);
    label.setJustificationType (juce::Justification::centred);
    addChildComponent (label);
}

void TrackEditPanel::setupValueLabel (juce::Label& label)
{
    label.setFont (Theme::Fonts::getMonoBold (10.0f));
    label.setColour (juce::Label::textColourId, Theme::Colors::textMain);
    label.setJustificationType (juce::Justification::centred);
    addChildComponent (label);
}

// Each content control is in exactly one list; an index outside 0 to 3 returns an empty list, so
// setActiveTab with such an index shows no content.
juce::Array<juce::Component*> TrackEditPanel::getTabControls (int tab)
{
    switch (tab)
    {
        case 0:
            return { &waveformDisplay, &previewButton, &loadButton, &sampleLockButton,
                     &gainSlider, &pitchSlider, &saturationSlider, &lowCutSlider, &highCutSlider,
                     &gainLabel, &pitchLabel, &saturationLabel, &lowCutLabel, &highCutLabel,
                     &gainValueLabel, &pitchValueLabel, &saturationValueLabel, &lowCutValueLabel, &highCutValueLabel };
        case 1:
            return { &velocityDisplay, &randomizeButton, &humanizeButton,
                     &minVelocitySlider, &maxVelocitySlider, &minVelocityLabel, &maxVelocityLabel,
                     &minVelocityValueLabel, &maxVelocityValueLabel };
        case 2:
            return { &grooveDisplay, &grooveTypeCombo, &amountSlider, &shiftSlider, &nudgeSlider,
                     &grooveTypeLabel, &amountLabel, &shiftLabel, &nudgeLabel,
                     &amountValueLabel, &shiftValueLabel, &nudgeValueLabel };
        case 3:
            return { &hitsSlider, &rotationSlider, &hitsLabel, &rotationLabel,
                     &hitsValueLabel, &rotationValueLabel, &applyButton, &euclideanPreview };
        default:
            return {};
    }
}

//==============================================================================
void TrackEditPanel::hide()
{
    // Clearing isShown turns resized and paint into no-ops until it is set again.
    isShown = false;
    // Hides every child, header included, not only the active tab's controls.
    for (auto* child : getChildren())
        child->setVisible (false);
    setVisible (false);
    repaint();
}

void TrackEditPanel::setSampleLocked (bool locked)
{
    // Pushes the lock state from outside: it updates the flag and the icon look but does not call
    // onSampleLockChanged, so an external change does not echo back to its source.
    if (locked == sampleLocked)
        return;

    sampleLocked = locked;
    sampleLockButton.setIconType (locked ? IconButton::Lock : IconButton::Unlock);
    sampleLockButton.setToggled (locked);
    sampleLockButton.setIconColor (locked ? Theme::Colors::accentGold : Theme::Colors::textDim);
}

void TrackEditPanel::setActiveTab (int tab)
{
    // Stored before the hide and show passes so that resized, called at the end, lays out the new
    // tab.
    activeTab = tab;

    juce::TextButton* tabs[] = { &sampleTabButton, &dynamicsTabButton, &grooveTabButton, &euclideanTabButton };
    for (int i = 0; i < 4; ++i)
    {
        if (i == tab)
            colourButton (*tabs[i], activeTabColour, juce::Colours::white);
        else
            colourButton (*tabs[i], Theme::Colors::transparent, Theme::Colors::textDim);
    }

    // Hides the controls of all four tabs, not just the old one, so no control is left visible
    // whichever tab was active before.
    for (int t = 0; t < 4; ++t)
        for (auto* control : getTabControls (t))
            control->setVisible (false);

    for (auto* control : getTabControls (tab))
        control->setVisible (true);

    // Fires each time tab 1 is chosen, even when it was already active, and only with a track set.
    if (tab == 1 && onDynamicsTabShown && hasTrack())
        onDynamicsTabShown (currentTrack);

    // resized lays out only the active tab's controls and returns early while the panel is not
    // shown.
    resized();
}

void TrackEditPanel::setSampleSettings (const SampleSettings& settings)
{
    // The whole record is kept, so the next knob move reports all of its fields, not only those
    // shown by the knobs.
    sampleSettings = settings;

    // Silent updates: the knob handlers don't run, so loading does not trigger
    // onSampleSettingsChanged.
    gainSlider.setValue (settings.gain, juce::dontSendNotification);
    pitchSlider.setValue (settings.pitch, juce::dontSendNotification);
    saturationSlider.setValue (settings.saturation, juce::dontSendNotification);
    lowCutSlider.setValue (settings.lowCut, juce::dontSendNotification);
    highCutSlider.setValue (settings.highCut, juce::dontSendNotification);

    // The labels show the record, which may lie outside a knob's range.
    gainValueLabel.setText (oneDecimal (settings.gain, " dB"), juce::dontSendNotification);
    pitchValueLabel.setText (oneDecimal (settings.pitch, " st"), juce::dontSendNotification);
    saturationValueLabel.setText (wholePart (settings.saturation, "%"), juce::dontSendNotification);
    lowCutValueLabel.setText (wholePart (settings.lowCut, " Hz"), juce::dontSendNotification);
    highCutValueLabel.setText (wholePart (settings.highCut, " Hz"), juce::dontSendNotification);
}

void TrackEditPanel::setDynamicsSettings (const DynamicsSettings& settings)
{
    // As with samples, loading fills the knobs silently and reports nothing.
    dynamicsSettings = settings;

    minVelocitySlider.setValue (settings.velocityMin, juce::dontSendNotification);
    maxVelocitySlider.setValue (settings.velocityMax, juce::dontSendNotification);
    // The labels are built from the record itself through the same percent formatter the knob
    // handlers use.
    minVelocityValueLabel.setText (percentOfUnit (settings.velocityMin), juce::dontSendNotification);
    maxVelocityValueLabel.setText (percentOfUnit (settings.velocityMax), juce::dontSendNotification);
}

void TrackEditPanel::setWaveformData (const std::vector<float>& samples, int numChannels, double sampleRate)
{
    auto& path = waveformDisplay.waveformPath;
    // Cleared before the input checks, so empty samples or a channel count below 1 leave an empty
    // path.
    path.clear();

    if (samples.empty() || numChannels < 1)
        return;

    // samples is read as interleaved frames; with 88200 values and 2 channels, frames is 44100.
    const int frames = (int) (samples.size() / (size_t) numChannels);
    // A rate of zero or less gives a duration of 0 instead of dividing by it.
    waveformDisplay.durationSeconds = sampleRate > 0.0 ? (double) frames / sampleRate : 0.0;

    // Groups frames so each edge of the outline has about 400 points: 44100 frames gives bins of
    // 110 frames, and at least 1 frame per bin for short clips.
    const int bin = juce::jmax (1, frames / 400);
    auto peakFrom = [&] (int first)
    {
        // The last bin is cut at frames, so it may be shorter than bin.
        const int end = juce::jmin (first + bin, frames);
        float peak = 0.0f;
        for (int f = first; f < end; ++f)
            peak = juce::jmax (peak, std::abs (samples[(size_t) f * (size_t) numChannels]));
        return peak;
    };

    // x is the frame position divided by frames, so the path spans 0 to 1 horizontally and the
    // display can scale it to any width.
    path.startNewSubPath (0.0f, 0.0f);
    // Forward pass traces the top edge at minus the peak; the backward pass below traces the
    // bottom edge at plus the peak, giving a closed outline that is mirrored around zero.
    for (int i = 0; i < frames; i += bin)
        path.lineTo ((float) i / (float) frames, -peakFrom (i));
    // Starts at the last frame and steps back by bin, so the bottom edge reaches the right end
    // even when frames is not a multiple of bin.
    for (int i = frames - 1; i >= 0; i -= bin)
        path.lineTo ((float) i / (float) frames, peakFrom (i));
    path.closeSubPath();

    waveformDisplay.repaint();
}

void TrackEditPanel::setSequenceSteps (int numSteps)
{
    // A count below 1 is ignored and leaves ranges and settings unchanged.
    if (numSteps < 1)
        return;

    euclideanSettings.steps = numSteps;
    // Hits may run from 1 to numSteps and rotation from 0 to numSteps - 1, matching the clamps in
    // the knob handlers.
    hitsSlider.setRange (1.0, numSteps, 1.0);
    rotationSlider.setRange (0.0, numSteps - 1, 1.0);

    // Example: with 8 steps, stored hits 12 and rotation 9 become 8 and 7, and both knobs and
    // labels follow.
    if (euclideanSettings.hits > numSteps)
    {
        euclideanSettings.hits = numSteps;
        hitsSlider.setValue (numSteps, juce::dontSendNotification);
        hitsValueLabel.setText (juce::String (numSteps), juce::dontSendNotification);
    }

    if (euclideanSettings.rotation >= numSteps)
    {
        euclideanSettings.rotation = numSteps - 1;
        rotationSlider.setValue (numSteps - 1, juce::dontSendNotification);
        rotationValueLabel.setText (juce::String (numSteps - 1), juce::dontSendNotification);
    }

    // The new step count changes the preview even when nothing was clamped, but nothing is
    // reported to onEuclideanSettingsChanged here.
    updateEuclideanPreview();
}

void TrackEditPanel::setGrooveSettings (const GrooveSettings& settings)
{
    grooveSettings = settings;

    // Adds 1 back to turn the zero-based shuffleType into the combo's item id.
    grooveTypeCombo.setSelectedId (settings.shuffleType + 1, juce::dontSendNotification);

    amountSlider.setValue (settings.shuffleAmount, juce::dontSendNotification);
    amountValueLabel.setText (wholePart (settings.shuffleAmount, "%"), juce::dontSendNotification);
    refreshGrooveDisplay();

    shiftSlider.setValue (settings.shift, juce::dontSendNotification);
    // Resets the delta base, so after loading shift 2 a move to 5 reports +3 and not +5.
    lastShiftValue = settings.shift;
    shiftValueLabel.setText (signedWhole (settings.shift), juce::dontSendNotification);

    nudgeSlider.setValue (settings.nudgeMs, juce::dontSendNotification);
    nudgeValueLabel.setText (nudgeText (settings.nudgeMs), juce::dontSendNotification);
}

void TrackEditPanel::updateEuclideanPreview()
{
    // Rebuilds the whole pattern from hits, steps and rotation on every change, and is shared by
    // both knobs and setSequenceSteps.
    euclideanPreview.pattern = generateEuclideanPattern (euclideanSettings.hits, euclideanSettings.steps,
                                                         euclideanSettings.rotation);
    euclideanPreview.repaint();
}

void TrackEditPanel::refreshGrooveDisplay()
{
    // Copies just the two fields the display draws and asks it to repaint.
    grooveDisplay.shuffleType = grooveSettings.shuffleType;
    grooveDisplay.shuffleAmount = grooveSettings.shuffleAmount;
    grooveDisplay.repaint();
}

//==============================================================================
bool TrackEditPanel::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    // Only a bare Escape is consumed; any other key, or Escape with a modifier, returns false so
    // other listeners can handle it.
    if (key.getKeyCode() != juce::KeyPress::escapeKey || key.getModifiers().isAnyModifierKeyDown())
        return false;

    // Same order as the close button: hide first, then notify.
    hide();
    if (onClose)
        onClose();
    return true;
}

bool TrackEditPanel::hasAudioExtension (const juce::String& path)
{
    // The extension is lowercased and includes its dot, so "Kick.WAV" matches ".wav".
    const auto extension = juce::File (path).getFileExtension().toLowerCase();
    for (auto* known : { ".wav", ".aif", ".aiff", ".mp3", ".flac", ".ogg" })
        if (extension == known)
            return true;
    return false;
}

// True as soon as one path has a known audio extension, so a mixed drag is accepted.
bool TrackEditPanel::isInterestedInFileDrag (const juce::StringArray& files)
{
    for (const auto& path : files)
        if (hasAudioExtension (path))
            return true;
    return false;
}

void TrackEditPanel::fileDragEnter (const juce::StringArray& files, int, int)
{
    // A drag with no audio file in it leaves the highlight off.
    if (! isInterestedInFileDrag (files))
        return;
    isDragOver = true;
    repaint();
}

void TrackEditPanel::fileDragExit (const juce::StringArray&)
{
    isDragOver = false;
    repaint();
}

void TrackEditPanel::filesDropped (const juce::StringArray& files, int, int)
{
    // The highlight is cleared on every drop, before any checks, so it never stays on after a
    // rejected drop.
    isDragOver = false;
    repaint();

    if (files.isEmpty() || ! hasTrack())
        return;

    // Only the first path with an audio extension counts; the loop returns after it, whether or
    // not a listener is set.
    for (const auto& path : files)
    {
        if (! hasAudioExtension (path))
            continue;
        if (onSampleDropped)
            onSampleDropped (currentTrack, juce::File (path));
        return;
    }
}

//==============================================================================
void TrackEditPanel::layoutKnobColumn (juce::Slider& knob, juce::Label& name, juce::Label& value,
                                       int x, int y0, int c, int contentBottom)
{
    // Each part keeps its wanted height but is cut at contentBottom and never goes below 0, so a
    // short panel squeezes the column instead of spilling past the content area.
    auto heightAt = [contentBottom] (int y, int wanted) { return juce::jlimit (0, wanted, contentBottom - y); };
    // The column stacks a 50 px knob inset by 4 px on each side, a 14 px name at +54 and an 18 px
    // value at +72, 90 px in all, the height resized centres on.
    knob.setBounds (x + 4, y0, juce::jmax (0, c - 8), heightAt (y0, 50));
    name.setBounds (x, y0 + 54, c, heightAt (y0 + 54, 14));
    value.setBounds (x, y0 + 72, c, heightAt (y0 + 72, 18));
}

void TrackEditPanel::resized()
{
    if (! isShown)
        return;

    // The card is inset 16 px at the sides and 4 px at top and bottom, the same rectangle paint
    // fills.
    const int W = getWidth(), H = getHeight();
    const int cw = juce::jmax (0, W - 32);
    const int chh = juce::jmax (0, H - 8);

    // Header: close button on the right, title on the left, the tab strip centred in between.
    const int hh = juce::jmin (chh, 32);
    const int closeWidth = juce::jmin (cw, 30);
    // The close button sits flush with the card's right edge, up to 30 px wide.
    closeButton.setBounds (16 + cw - closeWidth, 4, closeWidth, hh);

    const int rest = juce::jmax (0, cw - closeWidth - 16);
    const int titleWidth = juce::jmin (rest, 120);
    titleLabel.setBounds (24, 4, titleWidth, hh);

    // The 280 px tab strip (four 70 px slots) is centred in the space r left between title and
    // close button; with W 1000, r is 802, offset is 261 and the strip starts at x 405.
    const int r = rest - titleWidth;
    const int offset = (r - 280) / 2;
    int stripX = 24 + titleWidth + offset;
    // When r is under 280 the offset turns negative and the strip is shortened: r 200 gives offset
    // -40 and 240 px, so the slots are 70, 70, 70 and 30.
    int stripLeft = juce::jmax (0, juce::jmin (280, r - offset));
    for (auto* tab : { &sampleTabButton, &dynamicsTabButton, &grooveTabButton, &euclideanTabButton })
    {
        const int slot = juce::jmin (stripLeft, 70);
        // Each tab is its slot inset 2 px on each side and 4 px lower than the header, clamped to
        // zero when the header is squeezed.
        tab->setBounds (stripX + 2, 8, juce::jmax (0, slot - 4), juce::jmax (0, hh - 8));
        stripX += slot;
        stripLeft -= slot;
    }

    // Content: a left column and the right area of knob columns.
    const int contentY = hh + 12;
    const int cw2 = juce::jmax (0, cw - 16);
    const int ch = juce::jmax (0, chh - hh - 16);
    const int contentBottom = contentY + ch;
    // The left column takes a third of the content width, at most 300 px, and the knob area fills
    // the rest after a 12 px gap.
    const int lw = juce::jmin (cw2 / 3, 300);
    const int rw = juce::jmax (0, cw2 - lw - 12);
    const int rightX = 24 + lw + 12;
    const int rightEnd = rightX + rw;

    auto leftWithButtonRow = [&] (juce::Component& display, juce::Component& first, juce::Component& second,
                                  juce::Component* third, int buttonWidth, int thirdWidth)
    {
        // Buttons sit in a row up to 30 px high at the bottom of the left column, and the display
        // fills the height above it minus a 4 px gap.
        const int row = juce::jmin (ch, 30);
        display.setBounds (24, contentY, lw, juce::jmax (0, ch - row - 4));
        const int rowY = contentBottom - row;
        int x = 32;
        int left = juce::jmax (0, lw - 16);
        auto place = [&] (juce::Component& c, int wanted)
        {
            // Buttons are placed left to right and each is cut to the width still left, so later
            // buttons shrink first when lw is small.
            const int width = juce::jlimit (0, left, wanted);
            c.setBounds (x, rowY, width, row);
            x += width;
            left -= width;
        };
        auto gap = [&] { const int g = juce::jmin (left, 8); x += g; left -= g; };
        place (first, buttonWidth);
        gap();
        place (second, buttonWidth);
        if (third != nullptr)
        {
            gap();
            place (*third, thirdWidth);
        }
    };

    // The width of each tab's knob block, used to centre it in the right area; tab 0 is five 70 px
    // columns and four 56 px gaps, 574 px.
    const int blockWidths[] = { 574, 432, 518, 352 };
    if (activeTab < 0 || activeTab > 3)
        return;

    const int B = blockWidths[activeTab];
    // Centres the block horizontally, and y0 centres the 90 px column height vertically in the
    // content area.
    int x = rightX + juce::jmin ((rw - B) / 2, rw);
    const int y0 = contentY + juce::jmin ((ch - 90) / 2, ch);

    auto widthLeft = [&] { return juce::jmax (0, rightEnd - x); };
    auto column = [&] (juce::Slider& knob, juce::Label& name, juce::Label& value)
    {
        // Columns are 70 px wide unless less room is left before rightEnd, and gaps are 56 px on
        // the same terms.
        const int c = juce::jmin (70, widthLeft());
        layoutKnobColumn (knob, name, value, x, y0, c, contentBottom);
        x += c;
    };
    auto gap = [&] { x += juce::jmin (56, widthLeft()); };

    switch (activeTab)
    {
        case 0:
        {
            leftWithButtonRow (waveformDisplay, previewButton, loadButton, &sampleLockButton,
                               (lw - 16 - 44) / 2, 28);
            column (gainSlider, gainLabel, gainValueLabel);
            gap();
            column (pitchSlider, pitchLabel, pitchValueLabel);
            gap();
            column (saturationSlider, saturationLabel, saturationValueLabel);
            gap();
            column (lowCutSlider, lowCutLabel, lowCutValueLabel);
            gap();
            column (highCutSlider, highCutLabel, highCutValueLabel);
            break;
        }
        case 1:
        {
            // Two equal buttons and one 8 px gap fill the row width of lw - 16.
            leftWithButtonRow (velocityDisplay, randomizeButton, humanizeButton, nullptr, (lw - 16 - 8) / 2, 0);
            column (minVelocitySlider, minVelocityLabel, minVelocityValueLabel);
            gap();
            column (maxVelocitySlider, maxVelocityLabel, maxVelocityValueLabel);
            break;
        }
        case 2:
        {
            // The groove and Euclidean displays take the full left column height, since these tabs
            // have no button row.
            grooveDisplay.setBounds (24, contentY, lw, ch);
            // The type combo gets a 140 px column of its own: a 14 px label over a combo up to 32
            // px high.
            const int typeWidth = juce::jmin (140, widthLeft());
            grooveTypeLabel.setBounds (x, y0, typeWidth, juce::jlimit (0, 14, contentBottom - y0));
            grooveTypeCombo.setBounds (x, y0 + 18, typeWidth, juce::jlimit (0, 32, contentBottom - (y0 + 18)));
            x += typeWidth;
            gap();
            column (amountSlider, amountLabel, amountValueLabel);
            gap();
            column (shiftSlider, shiftLabel, shiftValueLabel);
            gap();
            column (nudgeSlider, nudgeLabel, nudgeValueLabel);
            break;
        }
        case 3:
        {
            euclideanPreview.setBounds (24, contentY, lw, ch);
            column (hitsSlider, hitsLabel, hitsValueLabel);
            gap();
            column (rotationSlider, rotationLabel, rotationValueLabel);
            gap();
            // The apply button is 100 by 32 px, centred vertically in the content area after the
            // knobs.
            applyButton.setBounds (x, contentY + (ch - 32) / 2, 100, 32);
            break;
        }
        default:
            break;
    }
}

void TrackEditPanel::paint (juce::Graphics& g)
{
    if (! isShown)
        return;

    const float W = (float) getWidth(), H = (float) getHeight();
    // The same inset card as resized, rounded with a 16 px radius.
    const juce::Rectangle<float> card (16.0f, 4.0f, juce::jmax (0.0f, W - 32.0f), juce::jmax (0.0f, H - 8.0f));

    g.setColour (cardColour);
    g.fillRoundedRectangle (card, 16.0f);

    // Header band: only the top corners rounded.
    const float bandHeight = juce::jmin (card.getHeight(), 32.0f);
    juce::Path band;
    // The four booleans round the top-left and top-right corners only, so the band meets the card
    // body with a straight edge.
    band.addRoundedRectangle (16.0f, 4.0f, card.getWidth(), bandHeight, 16.0f, 16.0f, true, true, false, false);
    // A half-transparent bgCard over the card colour shades the header band.
    g.setColour (Theme::Colors::bgCard.withAlpha ((juce::uint8) 0x80));
    g.fillPath (band);

    // The separator line is skipped when the card has no width.
    if (card.getWidth() > 0.0f)
    {
        const int separatorY = (int) (4.0f + bandHeight + 31.0f);
        g.setColour (Theme::Colors::border);
        g.fillRect (juce::Rectangle<float> (16.0f, (float) separatorY, card.getWidth(), 1.0f));
    }

    if (isDragOver)
    {
        // A translucent tint over the whole card, then an outline inset 2 px with a slightly
        // smaller radius, so the 3 px stroke stays inside the card.
        g.setColour (Theme::Colors::accentPrimary.withAlpha ((juce::uint8) 0x33));
        g.fillRoundedRectangle (card, 16.0f);

        g.setColour (Theme::Colors::accentPrimary);
        g.drawRoundedRectangle (juce::Rectangle<float> (18.0f, 6.0f, juce::jmax (0.0f, W - 36.0f), juce::jmax (0.0f, H - 12.0f)),
                                14.0f, 3.0f);

        g.setFont (Theme::Fonts::getMonoBold (12.0f));
        // The hint is centred over the whole component, whichever tab is showing.
        g.drawText ("Drop audio file here", getLocalBounds(), juce::Justification::centred, true);
    }
}
