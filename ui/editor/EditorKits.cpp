// Drum kit files: the seven tracks' sample files and sample settings.

#include "PluginEditor_Native.h"
#include "PluginProcessor.h"

#include "FileNames.h"
#include "KitFiles.h"
#include "JsonWriter.h"
#include "LoadFailure.h"
#include "PlatformPaths.h"
#include "SafeJson.h"
#include "SettingRanges.h"
#include "TrackLimits.h"

namespace
{
    // The extension saved files get, which kitTargetFor also matches without regard to case. The
    // pattern below is the choosers' filter.
    const char* const kitExtension = ".drumkit";
    const char* const kitPattern = "*.drumkit";

    // The player's and the panel's field of each of SettingRanges::sampleSettings, in order.
    struct KitSetting
    {
        // The pairs of member pointers let one loop copy each sample setting between the engine's
        // atomics and the panel's floats. Index k here is read together with index k of
        // SettingRanges::sampleSettings.
        std::atomic<float> TrackSamplePlayer::* player;
        float TrackEditPanel::SampleSettings::* panel;
    };

    // Entries are paired with SettingRanges::sampleSettings by position, so a new range needs its
    // pair added at the same place in this list.
    const std::array<KitSetting, SettingRanges::sampleSettings.size()> kitSettings { {
        { &TrackSamplePlayer::gain, &TrackEditPanel::SampleSettings::gain },
        { &TrackSamplePlayer::pitch, &TrackEditPanel::SampleSettings::pitch },
        { &TrackSamplePlayer::lowCut, &TrackEditPanel::SampleSettings::lowCut },
        { &TrackSamplePlayer::highCut, &TrackEditPanel::SampleSettings::highCut },
        { &TrackSamplePlayer::saturation, &TrackEditPanel::SampleSettings::saturation },
        { &TrackSamplePlayer::attack, &TrackEditPanel::SampleSettings::attack },
        { &TrackSamplePlayer::decay, &TrackEditPanel::SampleSettings::decay },
    } };

    // The question for an existing file the chooser did not ask about. saveKitTo takes a result of
    // 1 as Replace.
    juce::MessageBoxOptions replaceKitQuestion (const juce::File& target)
    {
        return juce::MessageBoxOptions()
                   .withIconType (juce::MessageBoxIconType::WarningIcon)
                   .withTitle ("Replace Drum Kit")
                   .withMessage ("\"" + target.getFileName() + "\" already exists. Do you want to replace it?")
                   .withButton ("Replace")
                   .withButton ("Cancel");
    }
}

juce::File KorvaloNativeEditor::getKitsDirectory()
{
    // A folder that cannot be created is not reported; the path is returned either way.
    auto folder = KorvaloPaths::getKitsFolder();
    if (! folder.isDirectory())
        (void) folder.createDirectory();
    return folder;
}

juce::String KorvaloNativeEditor::makeKitText() const
{
    // The kit records the engine players' live values, not the panel's, together with the
    // processor's sample path of each track.
    auto& players = audioProcessor.drumSynthEngine.samplePlayer.tracks;

    juce::Array<juce::var> tracks;
    // Seven track objects are written in track order, and a track's place in the array is the
    // track it loads into.
    for (int t = 0; t < 7; ++t)
    {
        auto& player = players[(size_t) t];
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("samplePath", audioProcessor.samplePaths[(size_t) t]);
        for (size_t k = 0; k < kitSettings.size(); ++k)
        {
            const auto& setting = SettingRanges::sampleSettings[k];
            const auto value = (player.*(kitSettings[k].player)).load();
            // A value that is not finite is written as the setting's default, so a NaN gain is
            // saved as the gain default.
            entry->setProperty (setting.key, (double) TrackLimits::finiteOr (value, setting.defaultValue));
        }
        tracks.add (juce::var (entry));
    }

    auto* root = new juce::DynamicObject();
    // The layout is {"version": 1, "tracks": [seven track objects]}.
    root->setProperty ("version", 1);
    root->setProperty ("tracks", tracks);
    return JsonWriter::toString (juce::var (root), JsonWriter::Layout::multiLine);
}

KorvaloNativeEditor::KitName KorvaloNativeEditor::kitNameFor (const juce::File& chosen)
{
    // A name typed with separators comes back as a path through folders that do not exist:
    // what lies below the nearest existing folder is the typed name.
    auto folder = chosen.getParentDirectory();
    // Climbs until a folder exists or the root is reached. Typing "a/b.drumkit" in /kits, where a
    // is missing, gives folder /kits and typed name "a/b.drumkit".
    while (! folder.isDirectory() && folder.getParentDirectory() != folder)
        folder = folder.getParentDirectory();

    return { folder, chosen.getRelativePathFrom (folder) };
}

juce::File KorvaloNativeEditor::kitTargetFor (const juce::File& chosen)
{
    // The typed name follows the rule of every typed name; then a name that ends in the
    // extension keeps the case of it, any other loses its last extension.
    const auto [folder, typed] = kitNameFor (chosen);
    // FileNames::fromTyped makes the file name from what was typed. An empty result means the name
    // cannot be used, and no target is given.
    const auto name = FileNames::fromTyped (typed);
    if (name.isEmpty())
        return {};

    // "Mix.DRUMKIT" is kept as typed, "mix.json" and "mix" both become "mix.drumkit", and
    // ".hidden" (its dot at 0) becomes ".hidden.drumkit".
    if (name.endsWithIgnoreCase (kitExtension))
        return folder.getChildFile (name);

    const auto dot = name.lastIndexOfChar ('.');
    const auto stem = dot > 0 ? name.substring (0, dot) : name;
    return folder.getChildFile (stem + kitExtension);
}

void KorvaloNativeEditor::saveKit()
{
    auto text = makeKitText();  // fixed now: later edits while the dialog is open stay out
    // The editor holds the chooser, and a new save or load replaces the one before.
    kitChooser = std::make_unique<juce::FileChooser> ("Save Drum Kit", getKitsDirectory(), kitPattern, true);

    // The answer captures this directly; launchChooser calls it only while the editor still
    // exists.
    launchChooser (*kitChooser,
                   juce::FileBrowserComponent::saveMode
                       | juce::FileBrowserComponent::canSelectFiles
                       | juce::FileBrowserComponent::warnAboutOverwriting,
                   [this, text] (const juce::FileChooser& fc) { saveKitTo (fc.getResult(), text); });
}

void KorvaloNativeEditor::saveKitTo (const juce::File& chosen, const juce::String& kitText)
{
    // An empty path is a cancelled dialog: nothing is written or reported.
    if (chosen.getFullPathName().isEmpty())
        return;

    const auto target = kitTargetFor (chosen);
    if (target == juce::File())
    {
        // The reason given is for the name as typed, not for the whole chosen path.
        feedbackOverlay->showFailure ("Kit Not Saved", FileNames::whyUnusable (kitNameFor (chosen).typed));
        return;
    }

    juce::Component::SafePointer<KorvaloNativeEditor> safeThis (this);

    // The write may run later, after a question. It holds the target and text itself and reaches
    // the editor only weakly, to report a failure.
    auto write = [safeThis, target, kitText]
    {
        // The text already has CRLF line ends: written byte for byte.
        if (target.replaceWithText (kitText, false, false, nullptr))
            return;

        if (auto* editor = safeThis.getComponent())
            editor->feedbackOverlay->showFailure ("Kit Not Saved",
                                                  LoadFailure::line ("write", target.getFileName(), FileNames::whyNotWritten (target)));
    };

    // The dialog asked about the file the user picked, not about the name made from it.
    if (target != chosen && target.exists())
    {
        auto answer = [write] (bool replace)
        {
            if (replace)
                write();
        };

        // When set, askReplaceKit takes the place of the built-in question. Either way nothing is
        // written until the answer is yes.
        if (askReplaceKit)
            askReplaceKit (target, answer);
        else
            askQuestion (replaceKitQuestion (target), [answer] (int result) { answer (result == 1); });
        return;
    }

    // Here the target is either the file the chooser already warned about or one that does not
    // exist yet.
    write();
}

void KorvaloNativeEditor::loadKit()
{
    kitChooser = std::make_unique<juce::FileChooser> ("Load Drum Kit", getKitsDirectory(), kitPattern, true);

    launchChooser (*kitChooser, juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                   [this] (const juce::FileChooser& fc) { applyKitFile (fc.getResult()); });
}

bool KorvaloNativeEditor::applyKitFile (const juce::File& file)
{
    if (file.getFullPathName().isEmpty())
        return false;  // the dialog was cancelled

    // Each refusal goes through refuseLoad before any track changes. The checks go from the file
    // itself, to its JSON, to its shape.
    if (const auto reason = LoadFailure::missingOrNotAFile (file); reason.isNotEmpty())
        return refuseLoad ("Kit Not Loaded", file, reason);

    const auto read = SafeJson::readFile (file);
    if (const auto reason = LoadFailure::reason (read, "not a drum kit file"); reason.isNotEmpty())
        return refuseLoad ("Kit Not Loaded", file, reason);

    const auto kit = KitFiles::readKit (read.value);
    if (! kit.isKit)
        return refuseLoad ("Kit Not Loaded", file, "not a drum kit file");
    // A kit with no usable value is refused as a whole, and each unusable value is named.
    if (! kit.setsAnything())
        return refuseLoad ("Kit Not Loaded", file, "none of its values can be used", kit.unusable);

    auto& players = audioProcessor.drumSynthEngine.samplePlayer.tracks;

    // One undo entry, taken only when the load changed something: a sample, or the sound
    // the players or the panel hold.
    const auto sound = [this, &players]
    {
        // The comparison text covers the kit values plus the compressor, start point and panel
        // settings that the load also writes, so a change to any of them counts.
        auto text = makeKitText();
        for (int t = 0; t < 7; ++t)
        {
            const auto& panel = trackUIStates[(size_t) t].sampleSettings;
            text << "\n" << players[(size_t) t].compressor.load() << " " << players[(size_t) t].startPoint.load();
            for (const auto& setting : kitSettings)
                text << " " << panel.*(setting.panel);
        }
        return text;
    };
    // Both snapshots are taken before any track changes.
    const auto before = makeUndoSnapshot (sequencerGrid->getPatternData());
    const auto soundBefore = sound();

    juce::StringArray lines;
    if (const auto unread = LoadFailure::unreadLine (file.getFileName(), read, "drum kit"); unread.isNotEmpty())
        lines.add (unread);
    lines.addArray (kit.unusable);
    // Only unread parts of the file and unusable values make the load partial. Sample failures are
    // added after this and do not.
    const bool partly = ! lines.isEmpty();

    // Entries match tracks by position. An entry that is not present leaves its track entirely as
    // it was.
    for (int i = 0; i < (int) kit.entries.size(); ++i)
    {
        const auto& entry = kit.entries[(size_t) i];
        if (! entry.present)
            continue;

        // The sample first: loading it writes the track's earlier settings into the player,
        // which the kit's values then replace.
        if (entry.samplePath)
            if (const auto failure = loadSampleFromPath (i, *entry.samplePath); failure.isNotEmpty())
                lines.add (failure);

        auto& player = players[(size_t) i];
        auto& settings = trackUIStates[(size_t) i].sampleSettings;
        for (size_t k = 0; k < kitSettings.size(); ++k)
        {
            if (const auto value = entry.settings[k])
            {
                (player.*(kitSettings[k].player)).store (*value);
                settings.*(kitSettings[k].panel) = *value;
            }
        }
        // Each present entry sets compressor and start point to 0; makeKitText writes neither.
        player.compressor = 0.0f;
        player.startPoint = 0.0f;
    }

    // The panel shows the selected track's new settings; a selection outside 0 to 6 is not shown.
    if (selectedTrack >= 0 && selectedTrack < 7)
        trackEditPanel->setSampleSettings (trackUIStates[(size_t) selectedTrack].sampleSettings);

    // A load that leaves every value as it was takes no undo entry.
    if (sound() != soundBefore)
        pushUndoSnapshot (before);

    // The title is "Kit Partly Loaded" when the file itself had unread or unusable parts, and
    // "Sample Not Loaded" when only sample files failed. The return value is true because the kit
    // was applied even with lines to report.
    showLoadFailures (partly ? "Kit Partly Loaded" : "Sample Not Loaded", lines);
    return true;
}
