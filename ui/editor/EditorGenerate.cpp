// Generation: the Generate action, its options, the generated pattern's intake and
// single-track regeneration.

#include "PluginEditor_Native.h"
#include "PluginProcessor.h"
#include "PatternGenerator.h"

#include <algorithm>

namespace
{
    // Only indexes 0 to numTracks - 1 pass. Every trackUIStates and grid row index below is
    // checked with this first, so an out-of-range panel or selected track touches nothing.
    bool isTrack (int track) { return track >= 0 && track < numTracks; }

    // Velocity for a generated step whose cell carries no velocity above zero. It is also given to
    // the cells a regeneration turns off, so a step switched on later does not start silent.
    constexpr float defaultStepVelocity = 0.8f;
}

//==============================================================================
void KorvaloNativeEditor::generate()
{
    // The undo entry is taken before any of the steps below changes samples, groove, sample
    // settings or the pattern.
    saveUndoState();
    // The pack is resolved once, and the same context feeds the samples, the groove and the genre,
    // so all three come from one pack.
    const auto context = resolveCurrentPack();
    loadRandomSamplesFromPack (context);
    applyPackGrooveSettings (context);
    applyDefaultSampleSettings();

    // An open edit panel is refreshed from its track's state, which the steps above have just
    // changed. A hidden panel or an out-of-range track is left alone.
    if (trackEditPanel != nullptr && trackEditPanel->isShown && isTrack (trackEditPanel->currentTrack))
        trackEditPanel->setSampleSettings (trackUIStates[(size_t) trackEditPanel->currentTrack].sampleSettings);

    // The pattern comes last and arrives later: generatePattern only sends the request, and the
    // grid changes when handleGeneratedPattern runs.
    generatePattern (context.genre);
}

void KorvaloNativeEditor::showGenerateOptions()
{
    juce::PopupMenu menu;
    // Item ids are what handleGenerateOptionsResult switches on: 1 generates all, 2 patterns only,
    // 3 samples only. A menu closed without a choice answers 0.
    menu.addItem (1, "Generate All");
    menu.addSeparator();
    menu.addItem (2, "Generate Patterns Only");
    menu.addItem (3, "Generate Samples Only");

    // The menu answers after this call has returned. The safe pointer drops the answer if the
    // editor was deleted meanwhile.
    juce::Component::SafePointer<KorvaloNativeEditor> safeThis (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&generateButton),
                        [safeThis] (int itemId)
                        {
                            if (auto* editor = safeThis.getComponent())
                                editor->handleGenerateOptionsResult (itemId);
                        });
}

void KorvaloNativeEditor::handleGenerateOptionsResult (int itemId)
{
    // A menu closed without a choice changes nothing and takes no undo entry.
    if (itemId == 0)
        return;

    const auto context = resolveCurrentPack();

    // Samples only: the undo entry only when a sample changed; with nothing to load, or none
    // of it loading, the card says why.
    if (itemId == 3)
    {
        const auto picks = pickRandomPackSamples (context);
        if (picks.empty())
        {
            feedbackOverlay->showFailure ("Samples Not Loaded", whyNoPackSamples (context));
            return;
        }

        // The snapshot is taken before loading but pushed only when loadPackSamples reports at
        // least one sample loaded, so a load that fails entirely leaves no empty undo step.
        auto before = makeUndoSnapshot (sequencerGrid->getPatternData());
        if (loadPackSamples (picks) > 0)
            pushUndoSnapshot (std::move (before));
        return;
    }

    // Choices 1 and 2 save their undo entry before anything changes.
    saveUndoState();

    switch (itemId)
    {
        case 1:
            loadRandomSamplesFromPack (context);
            applyPackGrooveSettings (context);
            generatePattern (context.genre);
            break;
        case 2:
            // Unlike Generate All, the samples are left as they are.
            applyPackGrooveSettings (context);
            generatePattern (context.genre);
            break;
        default:
            break;
    }
}

//==============================================================================
juce::String KorvaloNativeEditor::generationPresetId() const
{
    // A preset id such as "pack::preset" gives what follows the first "::", so "a::b::c" gives
    // "b::c". An id without "::" falls back to "standard".
    if (selectedPresetId.isNotEmpty() && selectedPresetId.contains ("::"))
        return selectedPresetId.fromFirstOccurrenceOf ("::", false, false);

    return "standard";
}

int KorvaloNativeEditor::generationBpm() const
{
    // The transport's tempo is truncated toward zero, so 128.9 gives 128. With no transport bar it
    // is 120.
    return transportBar != nullptr ? (int) transportBar->bpm : 120;
}

void KorvaloNativeEditor::generatePattern (const juce::String& genre)
{
    // The window can close before a server answers: both stages hold the editor weakly.
    juce::Component::SafePointer<KorvaloNativeEditor> safeThis (this);

    // Whatever thread the callback runs on, it only hands the result on to the message thread,
    // where the grid and its buttons may be touched.
    audioProcessor.generatePatternWithPreset (
        genre, generationPresetId(), generationBpm(),
        [safeThis] (const juce::String& midiData, const juce::String& error)
        {
            if (safeThis == nullptr)
                return;

            juce::MessageManager::callAsync ([safeThis, midiData, error]
            {
                if (auto* editor = safeThis.getComponent())
                    editor->handleGeneratedPattern (midiData, error);
            });
        });
}

void KorvaloNativeEditor::handleGeneratedPattern (const juce::String& midiData, const juce::String& error)
{
    // A failed request leaves the grid untouched and shows nothing.
    if (error.isNotEmpty())
        return;

    juce::MemoryOutputStream decoded;
    // The pattern arrives as Base64 MIDI. Text that cannot be decoded is dropped without a
    // message.
    if (! juce::Base64::convertFromBase64 (decoded, midiData))
        return;

    {
        // The data is loaded under midiLock. A file the generator rejects ends the intake here,
        // before any step changes.
        const juce::ScopedLock sl (audioProcessor.midiLock);
        if (! audioProcessor.midiGenerator.loadMIDIData (decoded.getMemoryBlock()))
            return;
    }

    auto& grid = *sequencerGrid;
    const int numSteps = grid.numSteps;
    // Each track's density multiplies its cell count, so a track at density 2 over 16 steps gets
    // 32 cells.
    std::array<int, MIDIGenerator::numPatternTracks> densities {};
    for (int t = 0; t < numTracks; ++t)
        densities[(size_t) t] = grid.trackDensity[t];

    // The message thread is the only writer of the loaded events, so reading them needs no lock.
    const auto cells = audioProcessor.midiGenerator.getStepPattern (numSteps, densities);

    for (int t = 0; t < numTracks; ++t)
    {
        auto* row = grid.rows[t];
        // Locked tracks keep their steps. Only as many cells as both the generator's list and the
        // row hold are written, so neither is read past its end.
        if (row == nullptr || grid.trackLocked[t])
            continue;

        const auto& track = cells[(size_t) t];
        const int count = std::min ((int) track.size(), row->stepButtons.size());

        for (int i = 0; i < count; ++i)
        {
            auto* button = row->stepButtons[i];
            // Accented steps are never overwritten by a generated pattern.
            if (button == nullptr || button->accent)
                continue;

            const auto& cell = track[(size_t) i];
            button->active = cell.active;
            // A cell without velocity gets the default 0.8, and any other velocity is clamped, so
            // 1.3 becomes 1.0. Probability is set back to 1 on every step written.
            button->velocity = juce::jlimit (0.0f, 1.0f, cell.velocity > 0.0f ? cell.velocity : defaultStepVelocity);
            button->probability = 1.0f;
            button->repaint();
        }
    }

    // Listeners hear of the change before syncPatternToProcessor updates the processor's copy.
    if (grid.onPatternChanged)
        grid.onPatternChanged();

    syncPatternToProcessor();

    // The open panel's velocity view and step count follow the new pattern; 16 steps at density 2
    // show 32.
    if (selectedTrack >= 0 && isTrack (selectedTrack) && trackEditPanel != nullptr && trackEditPanel->isShown)
    {
        updateVelocityDisplay (selectedTrack);
        trackEditPanel->setSequenceSteps (numSteps * grid.trackDensity[selectedTrack]);
        trackEditPanel->repaint();
    }
}

//==============================================================================
void KorvaloNativeEditor::regenerateTrack (int track)
{
    // For an invalid track or a missing grid, nothing changes, the undo history included.
    if (! isTrack (track) || sequencerGrid == nullptr)
        return;

    saveUndoState();
    const auto context = resolveCurrentPack();

    auto& grid = *sequencerGrid;
    auto* row = grid.rows[track];
    // The track's cell count: 16 steps at density 3 gives 48.
    const int n = grid.numSteps * grid.trackDensity[track];

    // Buttons and their present state are captured first so each attempt can be compared with the
    // row as it was. A missing row gives null buttons, counted as inactive and not accented.
    std::vector<StepButton*> buttons ((size_t) std::max (0, n), nullptr);
    std::vector<bool> wasActive (buttons.size(), false), isAccent (buttons.size(), false);
    for (int i = 0; i < n; ++i)
    {
        auto* button = row != nullptr ? row->stepButtons[i] : nullptr;
        buttons[(size_t) i] = button;
        wasActive[(size_t) i] = button != nullptr && button->active;
        isAccent[(size_t) i] = button != nullptr && button->accent;
    }

    // The generator gives 96 values; cells beyond them keep what they have.
    const int covered = std::min (n, PatternGenerator::numCells);

    PatternGenerator::Row values {};
    // Up to five draws are made. The first that differs from the present row in some covered,
    // non-accented cell is kept; otherwise the fifth draw is used as it is.
    constexpr int maxTries = 5;
    for (int attempt = 1; attempt <= maxTries; ++attempt)
    {
        values = PatternGenerator::generateSingleTrack (track, context.genre, n, context.styleFamily);
        if (attempt == maxTries)
            break;

        bool changes = false;
        for (int i = 0; i < covered && ! changes; ++i)
            changes = ! isAccent[(size_t) i] && (values[(size_t) i] > 0.0f) != wasActive[(size_t) i];

        if (changes)
            break;
    }

    // Only covered cells are written, and accented cells and missing buttons are skipped. A value
    // of 1.4 plays at 1.0, while 0 turns the step off and leaves velocity 0.8.
    for (int i = 0; i < covered; ++i)
    {
        auto* button = buttons[(size_t) i];
        if (button == nullptr || isAccent[(size_t) i])
            continue;

        const float value = values[(size_t) i];
        button->active = value > 0.0f;
        button->velocity = value > 0.0f ? std::min (1.0f, value) : defaultStepVelocity;
        button->repaint();
    }

    // The processor plays the new row from here on. The velocity display is refreshed only when
    // the regenerated track is the selected one.
    syncPatternToProcessor();

    if (selectedTrack == track)
        updateVelocityDisplay (track);
}
