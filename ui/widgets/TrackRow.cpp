/*
 * Builds and lays out one track's row of the sequencer grid: a header with mute, name, solo,
 * randomize, lock and edit buttons, a density menu, and a run of step buttons numSteps times
 * density long. The row owns its step buttons and pushes its muted and locked flags into them. It
 * forwards their toggles, selections and parameter changes through its callbacks with the track
 * index attached. Header clicks flip row state and notify, while the setters change the same state
 * silently. A density change rebuilds every step button and remaps the old cells onto the new
 * grid.
 */
#include "TrackRow.h"
#include "Theme.h"

#include <vector>

//==============================================================================
void SmallComboBoxLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool,
                                             int, int, int, int, juce::ComboBox& box)
{
    const auto w = (float) width;
    const auto h = (float) height;
    // The half-pixel inset puts the 1 px outline on whole pixels, and jmax stops a negative size
    // on a tiny box.
    const juce::Rectangle<float> r (0.5f, 0.5f, juce::jmax (0.0f, w - 1.0f), juce::jmax (0.0f, h - 1.0f));

    g.setColour (box.findColour (juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle (r, 3.0f);
    g.setColour (box.findColour (juce::ComboBox::outlineColourId));
    g.drawRoundedRectangle (r, 3.0f, 1.0f);

    // The chevron runs from 12 px to 4 px left of the right edge, centred vertically;
    // positionComboBoxText ends the text at width - 12, exactly where the chevron starts.
    const auto cx = w - 8.0f;
    const auto cy = h / 2.0f;
    juce::Path chevron;
    chevron.startNewSubPath (cx - 4.0f, cy - 1.6f);
    chevron.lineTo (cx, cy + 1.6f);
    chevron.lineTo (cx + 4.0f, cy - 1.6f);
    g.setColour (box.findColour (juce::ComboBox::arrowColourId));
    g.strokePath (chevron, juce::PathStrokeType (1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

juce::Font SmallComboBoxLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return Theme::Fonts::getMono (10.0f);
}

void SmallComboBoxLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    label.setBounds (4, 0, box.getWidth() - 16, box.getHeight());
    label.setFont (getComboBoxFont (box));
}

//==============================================================================
TrackRow::TrackRow (int trackIndex, int stepCount)
    : track (trackIndex), numSteps (stepCount)
{
    // This colour is shared by the name, the mute icon and the lit edit button.
    const auto trackColour = Theme::getTrackColor (track);

    nameLabel.setText (Theme::getTrackName (track), juce::dontSendNotification);
    nameLabel.setFont (Theme::Fonts::getSansBold (16.0f));
    nameLabel.setColour (juce::Label::textColourId, trackColour);
    nameLabel.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (nameLabel);

    featureLabel.setFont (Theme::Fonts::getMono (9.0f));
    featureLabel.setColour (juce::Label::textColourId, Theme::Colors::accentPrimary);
    featureLabel.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (featureLabel);
    updateFeatureIndicator();

    muteButton.setIconColor (trackColour);
    muteButton.setToggledColor (Theme::Colors::textMuted);
    muteButton.onClick = [this]
    {
        // A click flips the row's own flag, pushes it to the buttons and step cells, then
        // notifies; setMuted and setSolo change the same flags without notifying.
        muted = ! muted;
        updateButtonStates();
        repaint();
        if (onMuteChanged)
            onMuteChanged (track, muted);
    };
    addAndMakeVisible (muteButton);

    soloButton.onClick = [this]
    {
        solo = ! solo;
        updateButtonStates();
        repaint();
        if (onSoloChanged)
            onSoloChanged (track, solo);
    };
    addAndMakeVisible (soloButton);

    editButton.setIconColor (Theme::Colors::textDim);
    editButton.setToggledColor (trackColour);
    editButton.onClick = [this]
    {
        // The edit button does not toggle itself; it is lit only through setHighlighted.
        if (onEditClicked)
            onEditClicked (track);
    };
    addAndMakeVisible (editButton);

    randomizeButton.setIconColor (Theme::Colors::textDim);
    randomizeButton.onClick = [this]
    {
        // The lock is checked here as well as by disabling the button in updateButtonStates.
        if (locked)
            return;
        if (onRandomizeClicked)
            onRandomizeClicked (track);
    };
    addAndMakeVisible (randomizeButton);

    lockButton.setIconColor (Theme::Colors::textDim);
    lockButton.setToggledColor (Theme::Colors::accentGold);
    lockButton.onClick = [this]
    {
        // Every step button gets the new lock flag so it can draw it, and createStepButtons also
        // drops step toggles while the row is locked.
        locked = ! locked;
        for (auto* button : stepButtons)
        {
            button->locked = locked;
            button->repaint();
        }
        updateButtonStates();
        repaint();
        if (onLockChanged)
            onLockChanged (track, locked);
    };
    addAndMakeVisible (lockButton);

    // Item ids double as the density factor: id 1 is one cell per step and id 2 is two, and
    // onChange passes the id straight to setDensity.
    densityCombo.addItem ("1/16", 1);
    densityCombo.addItem ("1/32", 2);
    // No notification: building the row must not report a density change.
    densityCombo.setSelectedId (1, juce::dontSendNotification);
    densityCombo.setColour (juce::ComboBox::backgroundColourId, Theme::Colors::bgMedium);
    densityCombo.setColour (juce::ComboBox::textColourId, Theme::Colors::textDim);
    densityCombo.setColour (juce::ComboBox::outlineColourId, Theme::Colors::border);
    densityCombo.setColour (juce::ComboBox::arrowColourId, Theme::Colors::textDim);
    densityCombo.setJustificationType (juce::Justification::centred);
    densityCombo.setLookAndFeel (&smallLookAndFeel.get());
    // Its menu takes the keys while it is open; then they stay where they were (the grid's).
    densityCombo.setWantsKeyboardFocus (false);
    densityCombo.onChange = [this]
    {
        const auto id = densityCombo.getSelectedId();
        // The row is rebuilt before listeners hear of the change, so they already see the new step
        // count.
        setDensity (id);
        if (onDensityChanged)
            onDensityChanged (track, id);
    };
    addAndMakeVisible (densityCombo);

    createStepButtons();
}

TrackRow::~TrackRow()
{
    // Clears the combo box's look-and-feel pointer so nothing refers to smallLookAndFeel once the
    // row is gone.
    densityCombo.setLookAndFeel (nullptr);
}

void TrackRow::createStepButtons()
{
    // New buttons start from their own defaults plus the lock flag; setDensity copies the pattern
    // back afterwards.
    stepButtons.clear (true); // deletes the last button first

    const auto count = numSteps * density;
    for (int i = 0; i < count; ++i)
    {
        auto* button = new StepButton (track, i);
        button->locked = locked;

        button->onStepToggled = [this] (int t, int s, bool isActive)
        {
            // Toggles are dropped while the row is locked, but selections and parameter changes
            // still pass through.
            if (locked)
                return;
            if (onStepToggled)
                onStepToggled (t, s, isActive);
        };
        button->onStepSelected = [this] (int t, int s)
        {
            // The row marks the selected button itself before the listener hears of the selection.
            setSelectedStep (s);
            if (onStepSelected)
                onStepSelected (t, s);
        };
        button->onStepParamsChanged = [this] (int t, int s, int r, float p)
        {
            if (onStepParamsChanged)
                onStepParamsChanged (t, s, r, p);
        };

        addAndMakeVisible (button);
        stepButtons.add (button);
    }
}

void TrackRow::setDensity (int requested)
{
    // Density is clamped to 1 or 2, and asking for the current value returns early without a
    // rebuild.
    const auto newDensity = juce::jlimit (1, 2, requested);
    if (newDensity == density)
        return;

    struct Cell { bool active; float velocity; float probability; };
    const auto oldDensity = density;
    // The snapshot is taken before the rebuild destroys the buttons; jmin guards against a button
    // array shorter than numSteps × density.
    const auto oldCount = juce::jmin (numSteps * oldDensity, stepButtons.size());
    std::vector<Cell> old;
    old.reserve ((size_t) juce::jmax (0, oldCount));
    for (int i = 0; i < oldCount; ++i)
        old.push_back ({ stepButtons[i]->active, stepButtons[i]->velocity, stepButtons[i]->probability });

    density = newDensity;
    densityCombo.setSelectedId (density, juce::dontSendNotification);
    createStepButtons();

    if (newDensity > oldDensity)
    {
        // Going finer, old cell i lands on new cell i × ratio and the cells between stay off.
        // Example: 16 steps going from 1/16 to 1/32 give 32 cells, and an active old step 3 lands
        // on cell 6. stepButtons[] returns nullptr for an index outside the array, which the if
        // checks.
        const auto ratio = newDensity / oldDensity;
        for (int i = 0; i < oldCount; ++i)
        {
            if (! old[(size_t) i].active)
                continue;
            if (auto* button = stepButtons[i * ratio])
            {
                button->active = true;
                button->velocity = juce::jlimit (0.0f, 1.0f, old[(size_t) i].velocity);
                button->probability = juce::jlimit (0.0f, 1.0f, old[(size_t) i].probability);
            }
        }
    }
    else
    {
        // Going coarser, each new cell covers ratio old cells and turns on if any of them was on,
        // taking the highest velocity and probability among the active ones only. Example: old
        // cell 6 on at 0.4 and cell 7 off at 0.9 give new cell 3 at 0.4.
        const auto ratio = oldDensity / newDensity;
        for (int j = 0; j < stepButtons.size(); ++j)
        {
            bool anyActive = false;
            float maxVelocity = 0.0f, maxProbability = 0.0f;
            for (int k = j * ratio; k < j * ratio + ratio && k < oldCount; ++k)
            {
                const auto& cell = old[(size_t) k];
                if (! cell.active)
                    continue;
                // The first active cell seeds the maxima, so values from inactive cells never
                // count.
                maxVelocity = anyActive ? juce::jmax (maxVelocity, cell.velocity) : cell.velocity;
                maxProbability = anyActive ? juce::jmax (maxProbability, cell.probability) : cell.probability;
                anyActive = true;
            }

            if (anyActive)
            {
                auto* button = stepButtons[j];
                button->active = true;
                button->velocity = juce::jlimit (0.0f, 1.0f, maxVelocity);
                button->probability = juce::jlimit (0.0f, 1.0f, maxProbability);
            }
        }
    }

    // The new buttons still need bounds, and resized also hands them the muted flag.
    resized();
}

void TrackRow::updateButtonStates()
{
    muteButton.setToggled (muted);
    // The mute icon colour is reset to the track colour on every update.
    muteButton.setIconColor (Theme::getTrackColor (track));

    soloButton.setToggled (solo);

    lockButton.setIconType (locked ? IconButton::Lock : IconButton::Unlock);
    lockButton.setToggled (locked);
    lockButton.setIconColor (locked ? Theme::Colors::accentGold : Theme::Colors::textDim);

    randomizeButton.setEnabled (! locked);
    randomizeButton.setIconColor (locked ? Theme::Colors::textMuted : Theme::Colors::textDim);

    // Step buttons get the muted flag here, while the lock click pushes the locked flag.
    for (auto* button : stepButtons)
    {
        button->muted = muted;
        button->repaint();
    }
}

void TrackRow::updateFeatureIndicator()
{
    // Example: a sample and dynamics give "S D" once the trailing space is trimmed, and no
    // features give an empty label.
    juce::String text;
    if (hasSample)
        text << "S ";
    if (hasDynamics)
        text << "D ";
    if (hasEuclidean)
        text << "E";
    featureLabel.setText (text.trim(), juce::dontSendNotification);
}

void TrackRow::setMuted (bool shouldBeMuted)
{
    // An unchanged value returns without a repaint, and unlike the button clicks these setters
    // never call the listeners.
    if (muted == shouldBeMuted)
        return;
    muted = shouldBeMuted;
    updateButtonStates();
    repaint();
}

void TrackRow::setSolo (bool shouldBeSolo)
{
    if (solo == shouldBeSolo)
        return;
    solo = shouldBeSolo;
    updateButtonStates();
    repaint();
}

void TrackRow::setHighlighted (bool shouldBeHighlighted)
{
    if (highlighted == shouldBeHighlighted)
        return;
    highlighted = shouldBeHighlighted;
    editButton.setToggled (highlighted);
}

void TrackRow::setPlayheadStep (int newStep)
{
    if (newStep == playheadStep)
        return;

    // stepButtons[] yields nullptr for an index outside the array, so a playhead of -1 or past the
    // last cell leaves no cell marked; the flag checks skip repaints that would change nothing.
    if (auto* old = stepButtons[playheadStep]; old != nullptr && old->isPlayhead)
    {
        old->isPlayhead = false;
        old->repaint();
    }

    playheadStep = newStep;

    if (auto* now = stepButtons[playheadStep]; now != nullptr && ! now->isPlayhead)
    {
        now->isPlayhead = true;
        now->repaint();
    }
}

void TrackRow::setSelectedStep (int newStep)
{
    if (newStep == selectedStep)
        return;

    // This works like the playhead, and it is also reached from a step button's own selection
    // callback.
    if (auto* old = stepButtons[selectedStep]; old != nullptr && old->selected)
    {
        old->selected = false;
        old->repaint();
    }

    selectedStep = newStep;

    if (auto* now = stepButtons[selectedStep]; now != nullptr && ! now->selected)
    {
        now->selected = true;
        now->repaint();
    }
}

void TrackRow::mouseDoubleClick (const juce::MouseEvent&)
{
    if (onDoubleClick)
        onDoubleClick (track);
}

void TrackRow::paint (juce::Graphics& g)
{
    // The lock tint is drawn first and the mute darkening over it, so a row that is both locked
    // and muted shows both.
    if (locked)
    {
        g.setColour (Theme::Colors::accentPrimary.withAlpha ((juce::uint8) 0x1A));
        g.fillRect (getLocalBounds());
    }
    if (muted)
    {
        g.setColour (Theme::Colors::bgDark.withAlpha ((juce::uint8) 0xB2));
        g.fillRect (getLocalBounds());
    }
}

void TrackRow::resized()
{
    const auto height = getHeight();
    auto content = getLocalBounds().reduced (4, 2);

    // The header's fixed widths add up to 196 px of its 206 px.
    auto header = content.removeFromLeft (206);
    muteButton.setBounds (header.removeFromLeft (22));
    header.removeFromLeft (2);
    nameLabel.setBounds (header.removeFromLeft (70));
    header.removeFromLeft (2);
    soloButton.setBounds (header.removeFromLeft (22));
    header.removeFromLeft (4);
    randomizeButton.setBounds (header.removeFromLeft (22));
    header.removeFromLeft (4);
    lockButton.setBounds (header.removeFromLeft (22));
    header.removeFromLeft (4);
    editButton.setBounds (header.removeFromLeft (22));

    // featureLabel is hidden again on every layout.
    featureLabel.setVisible (false);

    // The combo takes 42 px on the right, inset 6 px top and bottom, and 8 px separate the steps
    // from the header.
    densityCombo.setBounds (content.removeFromRight (42).reduced (0, 6));
    content.removeFromRight (4);
    content.removeFromLeft (8);
    const auto stepArea = content;

    const auto n = stepButtons.size();
    if (n == 0)
        return;

    // A group of four steps is one beat, so at density 2 a beat spans eight cells.
    const auto beat = 4 * density;
    // gapAfter(k) is the gap before cell k: 14 px at each beat start and 2 px otherwise. Example:
    // 16 cells at density 1 get 14 px before cells 4, 8 and 12 and 2 px before the other 12, 66 px
    // in all, which is taken off the width before dividing.
    auto gapAfter = [beat] (int k) { return (k % beat == 0) ? 14 : 2; };

    int gapSum = 0;
    for (int k = 1; k < n; ++k)
        gapSum += gapAfter (k);

    const auto stepWidth = (float) (stepArea.getWidth() - gapSum) / (float) n;
    auto x = (float) stepArea.getX();
    // x builds up as a float so rounding does not drift across the row; each button is truncated
    // to whole pixels and spans the full row height less 2 px at top and bottom.
    for (int i = 0; i < n; ++i)
    {
        auto* button = stepButtons[i];
        button->setBounds ((int) x, 2, (int) stepWidth, height - 4);
        button->muted = muted;
        button->repaint();
        x += stepWidth + (float) (i + 1 < n ? gapAfter (i + 1) : 0);
    }
}
