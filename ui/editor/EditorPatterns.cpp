// Pattern files, the Patterns menu and the overlays.

#include "PluginEditor_Native.h"
#include "PluginProcessor.h"
#include "JsonWriter.h"
#include "FileNames.h"
#include "LoadFailure.h"
#include "PatternFiles.h"
#include "PlatformPaths.h"
#include "SafeJson.h"
#include "SettingRanges.h"
#include "SystemLauncher.h"

namespace
{
    // Only these three values are written for each cell; the reading side in applyPresetData uses
    // the same three names and keeps a cell's current value for any that is missing.
    juce::var makeStep (const SequencerGrid::StepData& step)
    {
        // The object is reference-counted: the returned var holds it, so nothing here deletes it.
        auto* cell = new juce::DynamicObject();
        cell->setProperty ("active", step.active);
        // Floats are widened to double so the var holds a plain JSON number.
        cell->setProperty ("velocity", (double) step.velocity);
        cell->setProperty ("probability", (double) step.probability);
        return cell;
    }

    // takeSampleSettings reads these numbers back by the keys in SettingRanges::sampleSettings,
    // matched by position from gain to decay. A field written here under any other key is not
    // taken back when the pattern loads.
    juce::var makeSampleSettings (const TrackEditPanel::SampleSettings& s)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("sampleName", s.sampleName);
        o->setProperty ("gain", (double) s.gain);
        o->setProperty ("pitch", (double) s.pitch);
        o->setProperty ("lowCut", (double) s.lowCut);
        o->setProperty ("highCut", (double) s.highCut);
        o->setProperty ("saturation", (double) s.saturation);
        o->setProperty ("attack", (double) s.attack);
        o->setProperty ("decay", (double) s.decay);
        return o;
    }

    // These are read back through PatternFiles::dynamicsSettingKeys, in this order: velocityMin,
    // velocityMax, humanize.
    juce::var makeDynamicsSettings (const TrackEditPanel::DynamicsSettings& s)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("velocityMin", (double) s.velocityMin);
        o->setProperty ("velocityMax", (double) s.velocityMax);
        o->setProperty ("humanize", (double) s.humanize);
        return o;
    }

    // The three counts stay integers in the document; takeEuclideanSettings reads them back
    // through PatternFiles::euclideanSettingKeys in the order hits, steps, rotation.
    juce::var makeEuclideanSettings (const TrackEditPanel::EuclideanSettings& s)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("hits", s.hits);
        o->setProperty ("steps", s.steps);
        o->setProperty ("rotation", s.rotation);
        return o;
    }

    // A settings record takes each number the document holds for it; the rest of its fields
    // keep their values.
    template <typename Record, typename Field, size_t n>
    void takeNumbers (const PatternFiles::SettingsValues& values, const std::array<const char*, n>& keys,
                      const std::array<Field Record::*, n>& fields, Record& record)
    {
        // Keys and member pointers pair by index. A key the document lacks leaves its field
        // untouched, so a settings object that names only "gain" changes only the gain. No range
        // is checked here; the value is cast to the field's type.
        for (size_t k = 0; k < n; ++k)
            if (const auto it = values.numbers.find (keys[k]); it != values.numbers.end())
                record.*(fields[k]) = (Field) it->second;
    }

    // The sample name changes only when the document gives one; otherwise the track keeps the name
    // it shows.
    void takeSampleSettings (const PatternFiles::SettingsValues& values, TrackEditPanel::SampleSettings& s)
    {
        using S = TrackEditPanel::SampleSettings;
        if (values.sampleName.has_value())
            s.sampleName = *values.sampleName;

        // The first seven entries of the range table supply the keys. Their order must match the
        // member list below: entry 0 goes to gain and entry 6 goes to decay.
        std::array<const char*, 7> keys {};
        for (size_t k = 0; k < keys.size(); ++k)
            keys[k] = SettingRanges::sampleSettings[k].key;
        takeNumbers<S, float, 7> (values, keys, { &S::gain, &S::pitch, &S::lowCut, &S::highCut, &S::saturation, &S::attack, &S::decay }, s);
    }

    void takeDynamicsSettings (const PatternFiles::SettingsValues& values, TrackEditPanel::DynamicsSettings& s)
    {
        using D = TrackEditPanel::DynamicsSettings;
        // The key array and the member list pair by position, so reordering one without the other
        // sends numbers to the wrong fields.
        takeNumbers<D, float, 3> (values, PatternFiles::dynamicsSettingKeys, { &D::velocityMin, &D::velocityMax, &D::humanize }, s);
    }

    void takeEuclideanSettings (const PatternFiles::SettingsValues& values, TrackEditPanel::EuclideanSettings& s)
    {
        using E = TrackEditPanel::EuclideanSettings;
        // Same pairing as above, into int fields.
        takeNumbers<E, int, 3> (values, PatternFiles::euclideanSettingKeys, { &E::hits, &E::steps, &E::rotation }, s);
    }

    // A new length from a file: the rows are rebuilt, and each cell that is still there keeps
    // what it held, as the transport bar's length change does not. The processor gives the
    // ratchets back when the tracks are synced.
    void changeLengthKeepingCells (SequencerGrid& grid, int numSteps)
    {
        // Every row's cells are copied before setNumSteps, because setNumSteps rebuilds the
        // buttons. Accent is kept along with the three values the document carries.
        struct Cell { bool active; float velocity, probability; bool accent; };
        std::vector<std::vector<Cell>> kept;
        for (auto* row : grid.rows)
        {
            std::vector<Cell> cells;
            for (auto* b : row->stepButtons)
                cells.push_back ({ b->active, b->velocity, b->probability, b->accent });
            kept.push_back (std::move (cells));
        }

        // Going from 32 to 16 steps keeps cells 0 to 15. Going from 16 to 32 puts back cells 0 to
        // 15 and leaves 16 to 31 as the rebuild made them.
        grid.setNumSteps (numSteps);

        // Both limits apply. A row or cell that exists on only one side of the rebuild is skipped,
        // so nothing is read or written past either vector.
        for (int t = 0; t < grid.rows.size() && t < (int) kept.size(); ++t)
        {
            auto& buttons = grid.rows[t]->stepButtons;
            const auto& cells = kept[(size_t) t];
            for (int i = 0; i < buttons.size() && i < (int) cells.size(); ++i)
            {
                auto& b = *buttons[i];
                const auto& c = cells[(size_t) i];
                b.active = c.active;
                b.velocity = c.velocity;
                b.probability = c.probability;
                b.accent = c.accent;
                // The fields are set directly, not through a setter, so each button has to be
                // asked to repaint.
                b.repaint();
            }
        }
    }

    juce::String quoted (const juce::String& name)
    {
        return "\"" + name + "\"";
    }

    // Why xdg-open gave up, from its exit status or the signal that ended it.
    juce::String openerFailure (const SystemLauncher::Result& result)
    {
        // A nonzero signal is reported before any status. A negative status with no signal gets a
        // message without a number.
        const juce::String program (SystemLauncher::programName);
        if (result.signal != 0)
            return "the program to open folders was stopped (" + program + " ended by signal " + juce::String (result.signal) + ")";
        if (result.exitStatus < 0)
            return "the program to open folders ended without a result (" + program + ")";

        const int status = result.exitStatus;
        const auto statusText = " (" + program + " exit status " + juce::String (status) + ")";
        // Statuses 2 and 3 get their own wording; every other status shares the generic line, and
        // the number is always appended.
        switch (status)
        {
            case 2:  return "the folder was not found" + statusText;
            case 3:  return "no program to open folders is set up" + statusText;
            default: return "the program to open folders failed" + statusText;
        }
    }
}

//==============================================================================
juce::var KorvaloNativeEditor::createPresetData()
{
    // The document holds a version, the name, one entry for each of the numTracks tracks, the
    // length and the tempo. loadPatternFile also serializes it before and after a load to tell
    // whether anything changed.
    auto* document = new juce::DynamicObject();
    document->setProperty ("version", 1);
    document->setProperty ("name", currentPresetName);

    // The pattern is read once. A track index past its size still gets an entry, with an empty
    // "steps" array.
    const auto pattern = sequencerGrid->getPatternData();
    juce::Array<juce::var> tracks;

    for (int t = 0; t < numTracks; ++t)
    {
        juce::Array<juce::var> steps;
        if (t < pattern.size())
            for (const auto& step : pattern.getReference (t))
                steps.add (makeStep (step));

        const auto* row = sequencerGrid->rows[t];
        const auto& ui = trackUIStates[(size_t) t];

        auto* track = new juce::DynamicObject();
        track->setProperty ("steps", steps);
        // A missing row is written as not muted and not soloed, rather than the key being left
        // out.
        track->setProperty ("muted", row != nullptr && row->muted);
        track->setProperty ("solo", row != nullptr && row->solo);
        track->setProperty ("locked", sequencerGrid->trackLocked[t]);
        track->setProperty ("sampleSettings", makeSampleSettings (ui.sampleSettings));
        track->setProperty ("dynamicsSettings", makeDynamicsSettings (ui.dynamicsSettings));
        track->setProperty ("euclideanSettings", makeEuclideanSettings (ui.euclideanSettings));

        const auto& path = audioProcessor.samplePaths[(size_t) t];
        // An empty path writes no key at all. On load, a track without "samplePath" keeps its
        // current sample.
        if (path.isNotEmpty())
            track->setProperty ("samplePath", path);

        track->setProperty ("sampleLocked", ui.sampleLocked);
        tracks.add (track);
    }

    document->setProperty ("tracks", tracks);
    document->setProperty ("numSteps", sequencerGrid->numSteps);
    // The tempo is written, but applyPresetData does not apply it.
    document->setProperty ("bpm", sequencerGrid->bpm);
    return document;
}

juce::StringArray KorvaloNativeEditor::applyPresetData (const juce::var& preset)
{
    // Lines about unusable values come first, followed by the sample failures from applying what
    // could be used.
    const auto document = PatternFiles::readDocument (preset);
    auto lines = document.unusable;
    lines.addArray (applyPresetData (document));
    return lines;
}

juce::StringArray KorvaloNativeEditor::applyPresetData (const PatternFiles::DocumentValues& document)
{
    // Per-track flags, settings and samples are applied first, then the length, then the cells.
    // Cells written before a longer length would land only in the old, shorter rows.
    juce::StringArray failures;

    // The tempo ("bpm") is not applied: the grid and the strip show the tempo the processor
    // plays, the host's, and the window's timer would put it back at once.
    if (! document.hasTracks)
        return failures;

    for (int i = 0; i < (int) document.tracks.size(); ++i)
    {
        // Tracks are addressed by their position in the document, so track i always goes to row i
        // and UI state i.
        const auto& track = document.tracks[(size_t) i];
        if (! track.present)
            continue;

        // Mute and solo change the grid row only. The later sync passes the cells to the
        // processor.
        if (auto* row = sequencerGrid->rows[i])
        {
            if (track.muted)
                row->setMuted (*track.muted);
            if (track.solo)
                row->setSolo (*track.solo);
        }

        // The processor's flag follows the grid's, as the lock handler does.
        if (track.locked)
        {
            sequencerGrid->setTrackLocked (i, *track.locked);
            audioProcessor.trackLocked[(size_t) i] = *track.locked;
        }

        // Each settings group is taken only when the document has that object; inside it,
        // takeNumbers changes only the keys it finds.
        auto& ui = trackUIStates[(size_t) i];
        if (track.sampleSettings.present)
            takeSampleSettings (track.sampleSettings, ui.sampleSettings);
        if (track.dynamicsSettings.present)
            takeDynamicsSettings (track.dynamicsSettings, ui.dynamicsSettings);
        if (track.euclideanSettings.present)
            takeEuclideanSettings (track.euclideanSettings, ui.euclideanSettings);

        // Only absolute paths; the loader itself takes only regular audio files. A track
        // without a path keeps its sample and its waveform.
        if (track.samplePath)
            if (const auto failure = loadSampleFromPath (i, *track.samplePath); failure.isNotEmpty())
                failures.add (failure);

        if (track.sampleLocked)
        {
            // The UI state, the processor and the waveform card are all set, and the card repaints
            // only when its flag actually flips.
            const bool sampleLocked = *track.sampleLocked;
            ui.sampleLocked = sampleLocked;
            audioProcessor.sampleLocked[(size_t) i] = sampleLocked;

            auto& card = *sampleOverview->waveforms[(size_t) i];
            if (card.locked != sampleLocked)
            {
                card.locked = sampleLocked;
                card.repaint();
            }
        }
    }

    // lengthChanged compares against the grid's real length after the change, so a file asking for
    // the length the grid already has counts as no change and leaves unnamed tracks alone.
    const int lengthBefore = sequencerGrid->numSteps;
    if (document.numSteps)
        changeLengthKeepingCells (*sequencerGrid, *document.numSteps);
    const bool lengthChanged = sequencerGrid->numSteps != lengthBefore;

    // The cells the document gives; every other cell keeps what it holds, on the grid and in
    // the processor alike. A new length goes to every track: then every track is synced, and
    // the processor holds no hit past it, so the saved state says what a longer pattern shows
    // again (a rebuilt cell is empty). The ratchets and step locks stay, as a length change
    // keeps them.
    for (int t = 0; t < numTracks; ++t)
    {
        // A document with fewer tracks than the grid gives a null track here, and that track
        // counts as unnamed.
        const auto* track = t < (int) document.tracks.size() ? &document.tracks[(size_t) t] : nullptr;
        const bool named = track != nullptr && track->present;
        auto* row = sequencerGrid->rows[t];
        // An unnamed track is touched only when the length changed, so that it gets synced and
        // cleared past its new end.
        if (row == nullptr || ! (named || lengthChanged))
            continue;

        // The cell count is steps times density, capped by the buttons the row has. For example,
        // 16 steps at density 2 gives 32 cells when the row holds 32 buttons.
        const int cells = juce::jmin (sequencerGrid->numSteps * sequencerGrid->trackDensity[t], row->stepButtons.size());
        // Only a named track with a "steps" array writes cells. A file with 8 steps on a 32-cell
        // row writes cells 0 to 7, and cells 8 to 31 keep what they hold.
        const int given = named && track->steps ? juce::jmin ((int) track->steps->size(), cells) : 0;

        for (int c = 0; c < given; ++c)
        {
            const auto& values = (*track->steps)[(size_t) c];
            if (auto* cell = row->stepButtons[c])
            {
                // Each field falls back to the cell's current value, so a step object with only
                // "active" leaves velocity and probability as they are.
                cell->active = values.active.value_or (cell->active);
                cell->velocity = values.velocity.value_or (cell->velocity);
                cell->probability = values.probability.value_or (cell->probability);
                cell->repaint();
            }
        }

        // After a length change the whole row is handed over; otherwise only the cells just
        // written are.
        syncTrackToProcessor (t, lengthChanged ? cells : given);
        if (lengthChanged)
        {
            // The processor's steps from the row's end up to maxSteps are reset to a default
            // TrackStep's active, velocity and probability. Ratchets are not touched.
            audioProcessor.editTrack (t, [cells] (TrackData& data)
            {
                const TrackStep empty;
                // jmax keeps the loop start at zero or above, even if the cell count were
                // negative.
                for (int i = juce::jmax (0, cells); i < TrackData::maxSteps; ++i)
                {
                    auto& step = data.steps[(size_t) i];
                    step.active = empty.active;
                    step.velocity = empty.velocity;
                    step.probability = empty.probability;
                }
            });
        }
    }

    // The recorded pattern is updated to the grid as loaded, so later comparisons with
    // lastSeenPattern start from here.
    lastSeenPattern = sequencerGrid->getPatternData();
    if (selectedTrack >= 0)
        updateVelocityDisplay (selectedTrack);
    return failures;
}

//==============================================================================
juce::File KorvaloNativeEditor::getPresetsDirectory() const
{
    return KorvaloPaths::getUserPresetsFolder();
}

void KorvaloNativeEditor::showPatternsMenu()
{
    // The list is captured by value in the callback, so the menu's ids index the same files that
    // were shown, even if the folder changes while the menu is open.
    const auto files = PatternFiles::listPatternFiles (getPresetsDirectory());
    // The menu answers asynchronously and the editor may be gone by then; the SafePointer turns
    // null in that case and the choice is dropped.
    juce::Component::SafePointer<KorvaloNativeEditor> editor (this);

    PatternFiles::buildMenu (files, currentPresetName)
        .showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&patternsButton),
                        [editor, files] (int id)
                        {
                            if (editor != nullptr)
                                editor->handlePatternsMenuResult (id, files);
                        });
}

void KorvaloNativeEditor::handlePatternsMenuResult (int id, const juce::Array<juce::File>& files)
{
    // The id is decoded against the list's size, giving an action and, for load and remove, an
    // index into files.
    const auto choice = PatternFiles::decodeMenuResult (id, files.size());

    switch (choice.action)
    {
        case PatternFiles::Action::savePattern:
            // With a current name, Save writes straight to that name. saveUnderName asks no
            // replace question when the name equals currentPresetName.
            if (currentPresetName.isNotEmpty())
                saveUnderName (currentPresetName);
            else
                showSavePresetDialog();
            break;

        case PatternFiles::Action::savePatternAs:
            showSavePresetDialog();
            break;

        case PatternFiles::Action::openFolder:
            openPatternsFolder();
            break;

        case PatternFiles::Action::load:
            loadPatternFile (files[choice.index]);
            break;

        case PatternFiles::Action::remove:
            confirmDeletePattern (files[choice.index]);
            break;

        case PatternFiles::Action::none:
            break;
    }
}

bool KorvaloNativeEditor::loadPatternFile (const juce::File& file)
{
    // A missing path or a folder is refused before anything is read.
    if (const auto reason = LoadFailure::missingOrNotAFile (file); reason.isNotEmpty())
        return refuseLoad ("Pattern Not Loaded", file, reason);

    // Unparsable JSON is refused with the reason LoadFailure gives, or else "not a pattern file".
    const auto read = SafeJson::readFile (file);
    if (const auto reason = LoadFailure::reason (read, "not a pattern file"); reason.isNotEmpty())
        return refuseLoad ("Pattern Not Loaded", file, reason);

    const auto document = PatternFiles::readDocument (read.value);
    // When nothing is usable, nothing is applied and no undo entry is made.
    if (! document.setsAnything())
    {
        // What could not be used, and the tempo, which a pattern does not set.
        auto lines = document.unusable;
        // The tempo is mentioned only on this path. A file that sets something else says nothing
        // about its "bpm".
        if (document.bpm)
        {
            // The Standalone app has no host: it plays at the one tempo it shows.
            const juce::String source = audioProcessor.wrapperType == juce::AudioProcessor::wrapperType_Standalone
                                            ? "the tempo is fixed in the Standalone app"
                                            : "the tempo follows the host";
            // The tempo is shown as a whole number: 120.5 becomes "120 BPM".
            lines.add ("Could not use \"bpm\": " + source + " (" + juce::String ((int) sequencerGrid->bpm) + " BPM)");
        }
        // Valid JSON that is a pattern document but has no usable value is told apart from JSON
        // that is not a pattern at all.
        return refuseLoad ("Pattern Not Loaded", file, PatternFiles::isPatternDocument (read.value) ? "none of its values can be used" : "not a pattern file", lines);
    }

    // One undo entry, taken only when the load changed something.
    const auto before = makeUndoSnapshot (sequencerGrid->getPatternData());
    const auto textBefore = JsonWriter::toString (createPresetData(), JsonWriter::Layout::oneLine);

    juce::StringArray lines;
    if (const auto unread = LoadFailure::unreadLine (file.getFileName(), read, "pattern"); unread.isNotEmpty())
        lines.add (unread);
    lines.addArray (document.unusable);
    // partly is fixed before the sample failures are added. When the only lines are sample
    // failures, the title becomes "Sample Not Loaded".
    const bool partly = ! lines.isEmpty();

    lines.addArray (applyPresetData (document));
    const bool changed = JsonWriter::toString (createPresetData(), JsonWriter::Layout::oneLine) != textBefore;
    // pushUndoSnapshot also drops the entry when it equals the top of the stack.
    if (changed)
        pushUndoSnapshot (before);
    // The name is taken from the file even when the load changed nothing.
    currentPresetName = PatternFiles::patternName (file);

    if (! lines.isEmpty())
        showLoadFailures (partly ? "Pattern Partly Loaded" : "Sample Not Loaded", lines);
    else if (changed && ! document.namesAnyTrack())
        // A length and no track: the card says that the length is all it changed.
        feedbackOverlay->show ("Pattern Loaded", "Loaded the length of " + quoted (file.getFileName()) + ": "
                                                     + juce::String (sequencerGrid->numSteps) + " steps\n"
                                                     + "It names no track: the tracks keep their cells");
    return true;
}

void KorvaloNativeEditor::confirmDeletePattern (const juce::File& file)
{
    // A question still open when the window closes goes with it, unanswered.
    askOkCancel ("Delete Preset", "Delete preset " + quoted (PatternFiles::patternName (file)) + "?",
                 [file] (bool ok)
                 {
                     if (ok)
                         file.deleteFile();
                 });
}

void KorvaloNativeEditor::openPatternsFolder()
{
    const auto folder = getPresetsDirectory();
    const auto showFailure = [folder, this] (const juce::String& reason)
    {
        feedbackOverlay->showFailure ("Folder Not Opened", LoadFailure::line ("open", folder.getFileName(), reason));
    };

    // createDirectory also succeeds when the folder already exists. The isDirectory check catches
    // a plain file that sits at that path.
    if (! folder.createDirectory().wasOk() || ! folder.isDirectory())
    {
        showFailure ("the folder could not be created");
        return;
    }

    juce::Component::SafePointer<KorvaloNativeEditor> editor (this);
    // The callback reports only a failed result; outcomes known at once are handled by the switch
    // below. The SafePointer drops a report that arrives after the window has closed.
    const auto outcome = folderOpener.open (folder.getFullPathName(), [editor, folder] (const SystemLauncher::Result& result)
    {
        if (editor != nullptr && result.outcome == SystemLauncher::Outcome::failed)
            editor->feedbackOverlay->showFailure ("Folder Not Opened",
                                                  LoadFailure::line ("open", folder.getFileName(), openerFailure (result)));
    });

    // started and opened need no message, and failed is left to the callback, which receives the
    // exit status or the signal.
    switch (outcome)
    {
        case SystemLauncher::Outcome::refused:
            showFailure ("its path cannot be handed to the program that opens folders");
            break;
        case SystemLauncher::Outcome::notInstalled:
            showFailure ("no program to open folders is installed (" + juce::String (SystemLauncher::programName) + ")");
            break;
        case SystemLauncher::Outcome::didNotStart:
            showFailure ("the program to open folders did not start");
            break;
        case SystemLauncher::Outcome::started:
        case SystemLauncher::Outcome::opened:
        case SystemLauncher::Outcome::failed:
            break;
    }
}

void KorvaloNativeEditor::askOkCancel (const juce::String& title, const juce::String& message,
                                       std::function<void (bool)> answer)
{
    // When a handler is set, the question goes to it instead of a message box, and the answer is
    // passed on untouched.
    if (okCancelQuestion)
    {
        okCancelQuestion (title, message, std::move (answer));
        return;
    }

    // Cancel is the last button, which the message box reports as 0; any other result counts as
    // OK.
    askQuestion (juce::MessageBoxOptions()
                     .withIconType (juce::MessageBoxIconType::QuestionIcon)
                     .withTitle (title)
                     .withMessage (message)
                     .withButton ("OK")
                     .withButton ("Cancel"),
                 [answer] (int result)
                 {
                     if (answer)
                         answer (result != 0);
                 });
}

//==============================================================================
void KorvaloNativeEditor::wireOverlays()
{
    // The overlay is hidden before the name goes through saveUnderName's checks, which may put up
    // a question or a result card.
    savePresetOverlay->onSave = [this] (const juce::String& name)
    {
        savePresetOverlay->setVisible (false);
        saveUnderName (name);
    };
    savePresetOverlay->onCancel = [this] { savePresetOverlay->setVisible (false); };
}

void KorvaloNativeEditor::showSavePresetDialog()
{
    auto& overlay = *savePresetOverlay;
    // The field is filled without a change notification, with the current name or else the default
    // name, and then fully selected so typing replaces it.
    overlay.nameEditor.setText (currentPresetName.isNotEmpty() ? currentPresetName
                                                               : juce::String (PatternFiles::defaultName),
                                false);
    overlay.nameEditor.selectAll();
    overlay.setVisible (true);
    overlay.toFront (true);
    overlay.nameEditor.grabKeyboardFocus();
}

void KorvaloNativeEditor::saveUnderName (const juce::String& typedName)
{
    // fromTyped gives an empty name when the typed text cannot become a file name; whyUnusable
    // explains why from the original text.
    const auto name = FileNames::fromTyped (typedName);
    if (name.isEmpty())
    {
        feedbackOverlay->showFailure ("Pattern Not Saved", FileNames::whyUnusable (typedName));
        return;
    }

    const auto target = PatternFiles::fileForName (getPresetsDirectory(), name);
    // Only a different existing pattern prompts a question. Saving again under the current name
    // overwrites without asking.
    if (target.exists() && name != currentPresetName)
    {
        juce::Component::SafePointer<KorvaloNativeEditor> editor (this);
        askOkCancel ("Replace Pattern", "A pattern named " + quoted (name) + " exists. Replace it?",
                     [editor, name] (bool ok)
                     {
                         // The name is captured by value and the editor through a SafePointer, so
                         // a window closed before the answer writes nothing.
                         if (ok && editor != nullptr)
                             editor->writePatternAndReport (name);
                     });
        return;
    }

    writePatternAndReport (name);
}

void KorvaloNativeEditor::writePatternAndReport (const juce::String& name)
{
    if (savePreset (name))
        feedbackOverlay->show ("Pattern Saved", "Saved as " + quoted (name));
    else
        feedbackOverlay->showFailure ("Pattern Not Saved",
                                      LoadFailure::line ("write", name + PatternFiles::fileSuffix,
                                                         FileNames::whyNotWritten (PatternFiles::fileForName (getPresetsDirectory(), name))));
}

bool KorvaloNativeEditor::savePreset (const juce::String& name)
{
    // The name is cleaned again here, because savePreset can also be called with raw text.
    const auto safeName = FileNames::fromTyped (name);
    const auto folder = getPresetsDirectory();
    const auto target = PatternFiles::fileForName (folder, safeName);

    if (target == juce::File())
        return false;

    // currentPresetName changes before the folder and the write are tried, so it holds the new
    // name even when this returns false.
    currentPresetName = safeName;

    // A folder sitting at the target's path is refused instead of being written over.
    if (! folder.createDirectory().wasOk() || target.isDirectory())
        return false;

    const auto text = JsonWriter::toString (createPresetData(), JsonWriter::Layout::oneLine);
    // The text is written as one line with "\r\n" line endings, without a Unicode header, and
    // replaces any existing file.
    return target.replaceWithText (text, false, false, "\r\n");
}
