/*
 * Holds one TrackRow per track and drives them all from one place. Each row's callbacks are wired
 * in connectRow, which updates the grid's per-track lock and density arrays before passing events
 * on to the grid's public slots. A keyboard cursor (selectedTrack, selectedStep) moves with the
 * arrows and Tab, Return toggles the cell under it, and letter keys act on the cursor's track.
 * getPatternData and setPatternData copy cell state out and in, randomizeTrack either hands off or
 * refills a row itself, and a timer advances a playhead counted in double-density cells.
 */
#include "SequencerGrid.h"
#include "Theme.h"

namespace
{
// A valid row index runs from 0 to numTracks-1; it guards the array lookups below.
bool isTrackIndex (int track) { return track >= 0 && track < SequencerGrid::numTracks; }

// The inverse of displayOrder: the screen row a track is drawn on. A track missing from
// displayOrder maps to the top row.
int screenPositionOf (int track)
{
    for (int p = 0; p < SequencerGrid::numTracks; ++p)
        if (SequencerGrid::displayOrder[p] == track)
            return p;
    return 0;
}
}

SequencerGrid::SequencerGrid()
{
    // Rows are created in track order, so rows[t] is track t; displayOrder is applied only when
    // laying them out.
    for (int t = 0; t < numTracks; ++t)
    {
        auto* row = new TrackRow (t, numSteps);
        connectRow (*row);
        addAndMakeVisible (row);
        rows.add (row);
    }

    setWantsKeyboardFocus (true);
    // The grid registers itself as its own key listener, so keys reaching the grid, or passed up
    // from its rows, arrive at keyPressed(key, Component*).
    addKeyListener (this);
}

SequencerGrid::~SequencerGrid()
{
    // The listener and timer are stopped before the rows are destroyed, so neither a key press nor
    // a tick reaches rows that are being torn down.
    removeKeyListener (this);
    stopTimer();
    rows.clear();
}

void SequencerGrid::connectRow (TrackRow& row)
{
    row.onStepToggled = [this] (int track, int step, bool active)
    {
        // A toggle on a locked or out-of-range track is dropped and never reaches onStepToggled.
        if (! isTrackIndex (track) || trackLocked[track])
            return;
        // The keyboard's cell follows the click: the arrows and Return go on from there.
        setSelection (track, step);
        grabFocusIfShowing();
        // Defaults are used when the row has no cell at that step index.
        float velocity = 0.0f, probability = 1.0f;
        if (auto* cell = rows[track]->stepButtons[step])
        {
            velocity = cell->velocity;
            probability = cell->probability;
        }
        if (onStepToggled)
            onStepToggled (track, step, active, velocity, probability);
    };

    row.onStepSelected = [this] (int track, int step)
    {
        setSelection (track, step);
        grabFocusIfShowing();
    };

    row.onMuteChanged = [this] (int track, bool muted)
    {
        if (onMuteChanged)
            onMuteChanged (track, muted);
    };

    row.onSoloChanged = [this] (int track, bool solo)
    {
        if (onSoloChanged)
            onSoloChanged (track, solo);
    };

    row.onLockChanged = [this] (int track, bool locked)
    {
        if (isTrackIndex (track))
        {
            // The grid's flag is stored first; setTrackLocked is called only when the row's own
            // flag differs, so that case pushes the state down to the row's cells.
            trackLocked[track] = locked;
            if (rows[track]->locked != locked)
                setTrackLocked (track, locked);
        }
        if (onLockChanged)
            onLockChanged (track, locked);
    };

    row.onEditClicked = [this] (int track)
    {
        if (onEditTrack)
            onEditTrack (track);
    };

    row.onDoubleClick = [this] (int track)
    {
        if (onEditTrack)
            onEditTrack (track);
    };

    row.onRandomizeClicked = [this] (int track) { randomizeTrack (track); };

    row.onDensityChanged = [this] (int track, int density)
    {
        if (isTrackIndex (track))
        {
            // Density is held to 1 or 2, so 3 becomes 2 and 0 becomes 1. The outer callback still
            // receives the unclamped value.
            const auto clamped = juce::jlimit (1, 2, density);
            trackDensity[track] = clamped;
            rows[track]->setDensity (clamped);
            // A lowered density must not leave the cursor on a cell the row no longer has.
            if (track == selectedTrack)
                clampSelectedStep();
        }
        if (onDensityChanged)
            onDensityChanged (track, density);
    };

    row.onStepParamsChanged = [this] (int track, int step, int ratchet, float probability)
    {
        if (onStepParamsChanged)
            onStepParamsChanged (track, step, ratchet, probability);
    };
}

int SequencerGrid::cellCount (int track) const
{
    // Cells per row are steps times density; 16 steps at density 2 give 32 cells.
    return numSteps * trackDensity[track];
}

void SequencerGrid::grabFocusIfShowing()
{
    // Focus is requested only while the grid is on screen.
    if (isShowing())
        grabKeyboardFocus();
}

void SequencerGrid::clampSelectedStep()
{
    // Pulls the cursor back to the last cell; for example, step 25 in a 16-cell row becomes 15.
    if (selectedStep >= cellCount (selectedTrack))
        selectedStep = cellCount (selectedTrack) - 1;
}

//==============================================================================
void SequencerGrid::setSelection (int track, int step)
{
    // Both values are clamped, so a step of -3 becomes 0 and an out-of-range track lands on the
    // nearest valid one.
    selectedTrack = juce::jlimit (0, numTracks - 1, track);
    selectedStep = juce::jlimit (0, cellCount (selectedTrack) - 1, step);

    // Every row's marker is cleared before one is set, so only one row ever shows the cursor.
    for (auto* row : rows)
        row->setSelectedStep (-1);
    rows[selectedTrack]->setSelectedStep (selectedStep);

    if (onStepSelected)
        onStepSelected (selectedTrack, selectedStep);
}

void SequencerGrid::moveSelection (int rowDelta, int)
{
    // Works in screen positions, so Up and Down follow the drawn order. The double modulo wraps in
    // both directions: from position 0 with -1 it gives numTracks-1.
    const auto from = isTrackIndex (selectedTrack) ? screenPositionOf (selectedTrack) : 0;
    const auto to = ((from + rowDelta) % numTracks + numTracks) % numTracks;
    const auto newTrack = displayOrder[to];
    const auto count = cellCount (newTrack);

    // The step is kept where the new row allows it. A step too large for that row (20 in a 16-cell
    // row) wraps to 0, and a negative step goes to the last cell.
    auto step = selectedStep;
    if (step < 0)
        step = count - 1;
    else if (step >= count)
        step = 0;

    setSelection (newTrack, step);
}

bool SequencerGrid::isCovered() const
{
    auto* top = getTopLevelComponent();
    if (top == this)
        return false;

    // Looks up the top-level component at the grid's centre. If that is anything other than the
    // grid or one of its children, the grid counts as covered by another component.
    auto* front = top->getComponentAt (top->getLocalPoint (this, getLocalBounds().getCentre()));
    return front != nullptr && front != this && ! isParentOf (front);
}

bool SequencerGrid::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    // Returning false leaves the key for other handlers while something covers the grid.
    if (isCovered())
        return false;

    if (! key.getModifiers().isAnyModifierKeyDown())
    {
        const auto code = key.getKeyCode();

        // Tab behaves as Down, moving to the next row in screen order.
        if (code == juce::KeyPress::tabKey || code == juce::KeyPress::downKey)
        {
            moveSelection (1, 0);
            return true;
        }
        if (code == juce::KeyPress::upKey)
        {
            moveSelection (-1, 0);
            return true;
        }
        if (code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey)
        {
            const auto count = cellCount (selectedTrack);
            // Left from cell 0 wraps to the last cell. Right past the end wraps to 0 through the
            // check below: with 16 cells, step 15 becomes 16 and then 0.
            auto step = code == juce::KeyPress::leftKey ? (selectedStep <= 0 ? count - 1 : selectedStep - 1)
                                                        : selectedStep + 1;
            if (step < 0 || step >= count)
                step = 0;
            setSelection (selectedTrack, step);
            return true;
        }
        if (code == juce::KeyPress::returnKey)
        {
            toggleSelectedCell();
            return true;
        }
        if (code == juce::KeyPress::spaceKey)
            return false; // the host's transport key
    }

    // Reached with or without modifiers. Both cases are listed, so Shift or Caps Lock give the
    // same action.
    switch (key.getTextCharacter())
    {
        case 'E': case 'e':
            if (onEditTrack)
                onEditTrack (selectedTrack);
            return true;

        case 'G': case 'g':
            if (onGenerate)
                onGenerate();
            return true;

        case 'L': case 'l':
            // The lock is toggled directly rather than through the row's callback, so it is
            // reported to onLockChanged here.
            setTrackLocked (selectedTrack, ! trackLocked[selectedTrack]);
            if (onLockChanged)
                onLockChanged (selectedTrack, trackLocked[selectedTrack]);
            return true;

        case 'M': case 'm':
        {
            auto* row = rows[selectedTrack];
            // Mute and solo state is read from the row itself; the grid keeps no copy of its own.
            const auto muted = ! row->muted;
            row->setMuted (muted);
            if (onMuteChanged)
                onMuteChanged (selectedTrack, muted);
            return true;
        }

        case 'S': case 's':
        {
            auto* row = rows[selectedTrack];
            const auto solo = ! row->solo;
            row->setSolo (solo);
            if (onSoloChanged)
                onSoloChanged (selectedTrack, solo);
            return true;
        }

        default:
            return false;
    }
}

void SequencerGrid::toggleSelectedCell()
{
    const auto track = selectedTrack;
    const auto step = selectedStep;
    // Return does nothing on a locked track.
    if (trackLocked[track])
        return;

    // A cell the row does not have (its density was lowered) is left alone: reporting it
    // would switch on a step the grid cannot show.
    auto* cell = rows[track]->stepButtons[step];
    if (cell == nullptr)
        return;

    cell->active = ! cell->active;
    cell->repaint();

    // Turning a cell off reports its current velocity; turning it on resets the velocity to full
    // and reports 1.0.
    if (! cell->active)
    {
        if (onStepToggled)
            onStepToggled (track, step, false, cell->velocity, cell->probability);
        return;
    }

    cell->velocity = 1.0f;
    cell->repaint();
    if (onStepToggled)
        onStepToggled (track, step, true, 1.0f, cell->probability);
}

void SequencerGrid::focusGained (juce::Component::FocusChangeType)
{
    hasFocus = true;
    repaint();
    for (auto* row : rows)
        row->setSelectedStep (-1);
    // Redraws the cursor marker on the selected cell when focus returns.
    rows[selectedTrack]->setSelectedStep (selectedStep);
}

void SequencerGrid::focusLost (juce::Component::FocusChangeType)
{
    hasFocus = false;
    repaint();
}

//==============================================================================
void SequencerGrid::setTrackLocked (int track, bool locked)
{
    if (! isTrackIndex (track))
        return;

    // The grid's flag is stored even when the row already matches. The early return then skips
    // repainting every cell.
    trackLocked[track] = locked;
    auto* row = rows[track];
    if (row->locked == locked)
        return;

    row->locked = locked;
    for (auto* cell : row->stepButtons)
    {
        cell->locked = locked;
        cell->repaint();
    }
    row->updateButtonStates();
    row->repaint();
}

void SequencerGrid::setNumSteps (int newNumSteps)
{
    // Held to 4..64 steps, so 100 becomes 64 and 2 becomes 4.
    newNumSteps = juce::jlimit (4, 64, newNumSteps);
    if (newNumSteps == numSteps)
        return;

    numSteps = newNumSteps;
    for (auto* row : rows)
    {
        // Only rows whose step count differs have their cells rebuilt.
        if (row->numSteps == numSteps)
            continue;
        row->numSteps = numSteps;
        row->createStepButtons();
        row->resized();
    }

    // After shrinking, the cursor may point past the end of its row, so it is pulled back.
    clampSelectedStep();
    resized();
    repaint();
}

SequencerGrid::Pattern SequencerGrid::getPatternData() const
{
    Pattern pattern;
    for (int t = 0; t < rows.size(); ++t)
    {
        juce::Array<StepData> cells;
        const auto count = cellCount (t);
        // Each row's list is exactly cellCount long; a missing cell is written as off, with
        // velocity 0 and probability 1.
        cells.ensureStorageAllocated (count);
        for (int i = 0; i < count; ++i)
        {
            if (auto* cell = rows[t]->stepButtons[i])
                cells.add ({ cell->active, cell->velocity, cell->probability });
            else
                cells.add ({ false, 0.0f, 1.0f });
        }
        pattern.add (std::move (cells));
    }
    return pattern;
}

void SequencerGrid::setPatternData (const Pattern& pattern)
{
    // Only rows and cells present in both the pattern and the grid are copied; any extra cells in
    // the grid keep their state.
    for (int t = 0; t < pattern.size() && t < rows.size(); ++t)
    {
        const auto& source = pattern.getReference (t);
        const auto n = juce::jmin (source.size(), cellCount (t));
        for (int i = 0; i < n; ++i)
        {
            auto* cell = rows[t]->stepButtons[i];
            if (cell == nullptr)
                continue;
            const auto& data = source.getReference (i);
            if (cell->active != data.active)
            {
                cell->active = data.active;
                cell->repaint();
            }
            // Out-of-range values from the pattern are clamped to 0..1.
            cell->velocity = juce::jlimit (0.0f, 1.0f, data.velocity);
            cell->probability = juce::jlimit (0.0f, 1.0f, data.probability);
            cell->repaint();
        }
    }

    // Fires after every call, even when the pattern is empty.
    if (onPatternChanged)
        onPatternChanged();
}

//==============================================================================
void SequencerGrid::randomizeTrack (int track)
{
    if (onRandomizeTrack)
    {
        // When a handler is set, the grid changes nothing itself, and the lock check is left to
        // the receiver.
        onRandomizeTrack (track);
        return;
    }

    if (! isTrackIndex (track) || trackLocked[track])
        return;

    // Called before any cell changes.
    if (onBeforeRandomize)
        onBeforeRandomize();

    juce::Random random;
    // The chance of a cell being on: tracks 0 and 2 use their own values, all others 0.30, and
    // track 1's rule is written out below.
    const auto threshold = track == 0 ? 0.21f : track == 1 ? 0.15f : track == 2 ? 0.45f : 0.30f;
    const auto d = trackDensity[track];
    const auto n = numSteps * d;
    auto& cells = rows[track]->stepButtons;

    for (int i = 0; i < n; ++i)
    {
        auto* cell = cells[i];
        // Accented cells keep their state.
        if (cell == nullptr || cell->accent)
            continue;

        const auto x = random.nextFloat();
        bool on;
        // Track 1 is always on at cells 8*d and 24*d (cells 16 and 48 at density 2) when the row
        // has them. Track 0 is always on for the first step's cells, i < d.
        if (track == 1)
            on = (i == 8 * d || i == 24 * d) || x < 0.15f;
        else
            on = x < threshold || (track == 0 && i < d);

        const auto wasOn = cell->active;
        cell->active = on;
        if (on)
            cell->velocity = juce::jlimit (0.0f, 1.0f, 0.6f + 0.4f * random.nextFloat());
        if (on || wasOn != on)
            cell->repaint();
    }

    if (onPatternChanged)
        onPatternChanged();
}

//==============================================================================
int SequencerGrid::clockPeriodMs (double tempo)
{
    // Eight ticks per beat, so at 120 BPM the period is 60000/120/8 = 62.5, truncated to 62 ms; it
    // is never below 1 ms.
    return juce::jmax (1, (int) (60000.0 / tempo / 8.0));
}

void SequencerGrid::timerCallback()
{
    const auto previous = playPosition;
    // The position counts 0..2*numSteps-1 in double-density cells, whatever each row's density.
    playPosition = (playPosition + 1) % (2 * numSteps);
    if (playPosition != previous)
        showPlayheadInRows();
}

void SequencerGrid::showPlayheadInRows()
{
    for (int t = 0; t < rows.size(); ++t)
    {
        // Density-2 rows use the position as it is, density-1 rows halve it (position 7 gives cell
        // 3), and a negative position gives -1.
        const auto cell = playPosition < 0 ? -1 : (trackDensity[t] == 2 ? playPosition : playPosition / 2);
        rows[t]->setPlayheadStep (cell);
    }
}

//==============================================================================
void SequencerGrid::resized()
{
    // 12 px side margins and 18 px kept free at the bottom. A header of up to 24 px comes first,
    // then 48 px per row in displayOrder.
    const auto width = juce::jmax (getWidth() - 24, 0);
    const auto usable = juce::jmax (juce::jmax (getHeight(), 0) - 18, 0);

    juce::Rectangle<int> area (12, 0, width, usable);
    area.removeFromTop (juce::jmin (24, usable));
    for (auto track : displayOrder)
        rows[track]->setBounds (area.removeFromTop (48));
}

void SequencerGrid::paint (juce::Graphics& g)
{
    g.setColour (Theme::Colors::bgPanel);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 8.0f);

    const auto w = juce::jmax (getWidth() - 24, 0);
    const auto header = juce::jmin (w, 222);
    const auto rest = w - header;
    // After a header of up to 222 px, up to 46 px more is set aside, and the 2 px gaps between
    // cells are subtracted. At width 900 with 16 steps: (678-46-32+2)/16 = 37.625 px per cell, so
    // the pitch is 39.625 px.
    const auto cellWidth = (double) (rest - juce::jmin (rest, 46) - 2 * numSteps + 2) / (double) numSteps;
    const auto pitch = cellWidth + 2.0;
    const auto x0 = 12 + header;

    g.setFont (Theme::Fonts::getSans (10.0f));
    g.setColour (Theme::Colors::textLight);
    // A bar label every four steps, numbered from 1, starting at that step's cell.
    for (int i = 0; i < numSteps; i += 4)
    {
        const juce::Rectangle<int> box ((int) (x0 + i * pitch), 0, (int) (4.0 * cellWidth), juce::jmin (getHeight(), 24));
        g.drawText (juce::String (i / 4 + 1), box, juce::Justification::centredLeft, true);
    }

    // A translucent two-pixel frame marks that the grid holds keyboard focus.
    if (hasFocus)
    {
        g.setColour (Theme::Colors::accentPrimary.withAlpha ((juce::uint8) 0x4C));
        g.drawRect (getLocalBounds(), 2);
    }
}
