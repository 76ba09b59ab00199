// Pattern files, the Patterns menu and the overlays.

#include "PluginEditor_Native.h"
#include "PluginProcessor.h"
#include "JsonWriter.h"
#include "LoadFailure.h"
#include "PatternFiles.h"
#include "PlatformPaths.h"
#include "SafeJson.h"
#include "SystemLauncher.h"

#include <cfloat>
#include <climits>

namespace
{
    // Numbers from a document, converted as juce::var converts them but without undefined
    // casts: a double outside the target range is held at its limit.
    using PatternFiles::readInt;

    float readFloat (const juce::var& v)
    {
        const auto d = (double) v;
        if (std::isnan (d))
            return (float) d;
        return (float) juce::jlimit ((double) -FLT_MAX, (double) FLT_MAX, d);
    }

    SequencerGrid::StepData readStep (const juce::var& entry)
    {
        SequencerGrid::StepData step;
        if (auto* cell = entry.getDynamicObject())
        {
            step.active = (bool) cell->getProperty ("active");
            step.velocity = readFloat (cell->getProperty ("velocity"));
            step.probability = readFloat (cell->getProperty ("probability"));
        }
        return step;
    }

    juce::var makeStep (const SequencerGrid::StepData& step)
    {
        auto* cell = new juce::DynamicObject();
        cell->setProperty ("active", step.active);
        cell->setProperty ("velocity", (double) step.velocity);
        cell->setProperty ("probability", (double) step.probability);
        return cell;
    }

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

    juce::var makeDynamicsSettings (const TrackEditPanel::DynamicsSettings& s)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("velocityMin", (double) s.velocityMin);
        o->setProperty ("velocityMax", (double) s.velocityMax);
        o->setProperty ("humanize", (double) s.humanize);
        return o;
    }

    juce::var makeEuclideanSettings (const TrackEditPanel::EuclideanSettings& s)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("hits", s.hits);
        o->setProperty ("steps", s.steps);
        o->setProperty ("rotation", s.rotation);
        return o;
    }

    void readSampleSettings (const juce::DynamicObject& o, TrackEditPanel::SampleSettings& s)
    {
        s.sampleName = o.getProperty ("sampleName").toString();
        s.gain = readFloat (o.getProperty ("gain"));
        s.pitch = readFloat (o.getProperty ("pitch"));
        s.lowCut = readFloat (o.getProperty ("lowCut"));
        s.highCut = readFloat (o.getProperty ("highCut"));
        s.saturation = readFloat (o.getProperty ("saturation"));
        s.attack = readFloat (o.getProperty ("attack"));
        s.decay = readFloat (o.getProperty ("decay"));
    }

    void readDynamicsSettings (const juce::DynamicObject& o, TrackEditPanel::DynamicsSettings& s)
    {
        s.velocityMin = readFloat (o.getProperty ("velocityMin"));
        s.velocityMax = readFloat (o.getProperty ("velocityMax"));
        s.humanize = readFloat (o.getProperty ("humanize"));
    }

    void readEuclideanSettings (const juce::DynamicObject& o, TrackEditPanel::EuclideanSettings& s)
    {
        s.hits = readInt (o.getProperty ("hits"));
        s.steps = readInt (o.getProperty ("steps"));
        s.rotation = readInt (o.getProperty ("rotation"));
    }

    juce::String quoted (const juce::String& name)
    {
        return "\"" + name + "\"";
    }

    // Why xdg-open gave up, from its exit status or the signal that ended it.
    juce::String openerFailure (const SystemLauncher::Result& result)
    {
        const juce::String program (SystemLauncher::programName);
        if (result.signal != 0)
            return "the program to open folders was stopped (" + program + " ended by signal " + juce::String (result.signal) + ")";
        if (result.exitStatus < 0)
            return "the program to open folders ended without a result (" + program + ")";

        const int status = result.exitStatus;
        const auto statusText = " (" + program + " exit status " + juce::String (status) + ")";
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
    auto* document = new juce::DynamicObject();
    document->setProperty ("version", 1);
    document->setProperty ("name", currentPresetName);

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
        track->setProperty ("muted", row != nullptr && row->muted);
        track->setProperty ("solo", row != nullptr && row->solo);
        track->setProperty ("locked", sequencerGrid->trackLocked[t]);
        track->setProperty ("sampleSettings", makeSampleSettings (ui.sampleSettings));
        track->setProperty ("dynamicsSettings", makeDynamicsSettings (ui.dynamicsSettings));
        track->setProperty ("euclideanSettings", makeEuclideanSettings (ui.euclideanSettings));

        const auto& path = audioProcessor.samplePaths[(size_t) t];
        if (path.isNotEmpty())
            track->setProperty ("samplePath", path);

        track->setProperty ("sampleLocked", ui.sampleLocked);
        tracks.add (track);
    }

    document->setProperty ("tracks", tracks);
    document->setProperty ("numSteps", sequencerGrid->numSteps);
    document->setProperty ("bpm", sequencerGrid->bpm);
    return document;
}

juce::StringArray KorvaloNativeEditor::applyPresetData (const juce::var& preset)
{
    juce::StringArray failures;

    // An array passes juce::var::isObject; only a real object is a pattern.
    const auto* document = preset.getDynamicObject();
    if (document == nullptr)
        return failures;

    if (const auto* tracks = document->getProperty ("tracks").getArray())
    {
        SequencerGrid::Pattern pattern;

        for (int i = 0; i < juce::jmin (tracks->size(), numTracks); ++i)
        {
            juce::Array<SequencerGrid::StepData> steps;
            const auto* track = tracks->getReference (i).getDynamicObject();

            if (track == nullptr)
            {
                pattern.add (steps);
                continue;
            }

            if (const auto* entries = track->getProperty ("steps").getArray())
                for (const auto& entry : *entries)
                    steps.add (readStep (entry));
            pattern.add (steps);

            if (auto* row = sequencerGrid->rows[i])
            {
                row->setMuted ((bool) track->getProperty ("muted"));
                row->setSolo ((bool) track->getProperty ("solo"));
            }

            // The processor's flag follows the grid's, as the lock handler does.
            const bool locked = (bool) track->getProperty ("locked");
            sequencerGrid->setTrackLocked (i, locked);
            audioProcessor.trackLocked[(size_t) i] = locked;

            auto& ui = trackUIStates[(size_t) i];
            if (const auto* o = track->getProperty ("sampleSettings").getDynamicObject())
                readSampleSettings (*o, ui.sampleSettings);
            if (const auto* o = track->getProperty ("dynamicsSettings").getDynamicObject())
                readDynamicsSettings (*o, ui.dynamicsSettings);
            if (const auto* o = track->getProperty ("euclideanSettings").getDynamicObject())
                readEuclideanSettings (*o, ui.euclideanSettings);

            // Only absolute paths; the loader itself takes only regular audio files. A track
            // without a path keeps its sample and its waveform.
            if (const auto failure = loadSampleFromPath (i, track->getProperty ("samplePath").toString()); failure.isNotEmpty())
                failures.add (failure);

            if (track->hasProperty ("sampleLocked"))
            {
                const bool sampleLocked = (bool) track->getProperty ("sampleLocked");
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

        const int numSteps = readInt (document->getProperty ("numSteps"));
        if (numSteps > 0)
            sequencerGrid->setNumSteps (numSteps);

        sequencerGrid->setPatternData (pattern);
        syncPatternToProcessor();
    }

    const double bpm = (double) document->getProperty ("bpm");
    if (bpm > 0.0)
    {
        sequencerGrid->bpm = juce::jlimit (30.0, 300.0, bpm);
        transportBar->setBpm (bpm);
    }

    return failures;
}

//==============================================================================
juce::File KorvaloNativeEditor::getPresetsDirectory() const
{
    return KorvaloPaths::getUserPresetsFolder();
}

void KorvaloNativeEditor::showPatternsMenu()
{
    const auto files = PatternFiles::listPatternFiles (getPresetsDirectory());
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
    const auto choice = PatternFiles::decodeMenuResult (id, files.size());

    switch (choice.action)
    {
        case PatternFiles::Action::savePattern:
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
    const auto document = SafeJson::parseFile (file);
    if (! PatternFiles::isPatternDocument (document) || ! PatternFiles::appliesAnything (document))
    {
        auto reason = LoadFailure::missingOrNotAFile (file);
        if (reason.isEmpty())
            reason = PatternFiles::isPatternDocument (document) ? "none of its values can be used"
                                                                : "not a pattern file";
        showLoadFailures ("Pattern Not Loaded", { LoadFailure::line ("load", file.getFileName(), reason) });
        return false;
    }

    saveUndoState();
    currentPresetName = PatternFiles::patternName (file);
    showLoadFailures ("Sample Not Loaded", applyPresetData (document));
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

    if (! folder.createDirectory().wasOk() || ! folder.isDirectory())
    {
        showFailure ("the folder could not be created");
        return;
    }

    juce::Component::SafePointer<KorvaloNativeEditor> editor (this);
    const auto outcome = folderOpener.open (folder.getFullPathName(), [editor, folder] (const SystemLauncher::Result& result)
    {
        if (editor != nullptr && result.outcome == SystemLauncher::Outcome::failed)
            editor->feedbackOverlay->showFailure ("Folder Not Opened",
                                                  LoadFailure::line ("open", folder.getFileName(), openerFailure (result)));
    });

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
    if (okCancelQuestion)
    {
        okCancelQuestion (title, message, std::move (answer));
        return;
    }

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
    const auto name = PatternFiles::makeSafeName (typedName);
    if (name.isEmpty())
    {
        feedbackOverlay->showFailure ("Pattern Not Saved", "Enter a name for the pattern.");
        return;
    }

    const auto target = PatternFiles::fileForName (getPresetsDirectory(), name);
    if (target.exists() && name != currentPresetName)
    {
        juce::Component::SafePointer<KorvaloNativeEditor> editor (this);
        askOkCancel ("Replace Pattern", "A pattern named " + quoted (name) + " exists. Replace it?",
                     [editor, name] (bool ok)
                     {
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
        feedbackOverlay->showFailure ("Pattern Not Saved", "Could not write " + quoted (name));
}

bool KorvaloNativeEditor::savePreset (const juce::String& name)
{
    const auto safeName = PatternFiles::makeSafeName (name);
    const auto folder = getPresetsDirectory();
    const auto target = PatternFiles::fileForName (folder, safeName);

    if (target == juce::File())
        return false;

    currentPresetName = safeName;

    if (! folder.createDirectory().wasOk() || target.isDirectory())
        return false;

    const auto text = JsonWriter::toString (createPresetData(), JsonWriter::Layout::oneLine);
    return target.replaceWithText (text, false, false, "\r\n");
}
