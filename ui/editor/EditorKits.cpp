// Drum kit files: the seven tracks' sample files and sample settings.

#include "PluginEditor_Native.h"
#include "PluginProcessor.h"

#include "FileNames.h"
#include "JsonWriter.h"
#include "LoadFailure.h"
#include "PlatformPaths.h"
#include "SafeJson.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
    const char* const kitExtension = ".drumkit";
    const char* const kitPattern = "*.drumkit";

    struct KitSetting
    {
        const char* key;
        float defaultValue;
        std::atomic<float> TrackSamplePlayer::* player;
        float TrackEditPanel::SampleSettings::* panel;
    };

    // The settings a kit carries, in the order they are written.
    const KitSetting kitSettings[] = {
        { "gain", 0.0f, &TrackSamplePlayer::gain, &TrackEditPanel::SampleSettings::gain },
        { "pitch", 0.0f, &TrackSamplePlayer::pitch, &TrackEditPanel::SampleSettings::pitch },
        { "lowCut", 20.0f, &TrackSamplePlayer::lowCut, &TrackEditPanel::SampleSettings::lowCut },
        { "highCut", 20000.0f, &TrackSamplePlayer::highCut, &TrackEditPanel::SampleSettings::highCut },
        { "saturation", 0.0f, &TrackSamplePlayer::saturation, &TrackEditPanel::SampleSettings::saturation },
        { "attack", 0.0f, &TrackSamplePlayer::attack, &TrackEditPanel::SampleSettings::attack },
        { "decay", 5000.0f, &TrackSamplePlayer::decay, &TrackEditPanel::SampleSettings::decay },
    };

    // A double narrowed to float without undefined behaviour: beyond the float range it becomes
    // an infinity of its sign (what the hardware conversion gives); the player turns non-finite
    // settings into defaults when a voice starts.
    float narrow (double d) noexcept
    {
        constexpr auto maxFloat = (double) std::numeric_limits<float>::max();
        if (std::isfinite (d) && std::abs (d) > maxFloat)
            return d > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
        return (float) d;
    }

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
    auto folder = KorvaloPaths::getKitsFolder();
    if (! folder.isDirectory())
        (void) folder.createDirectory();
    return folder;
}

juce::String KorvaloNativeEditor::makeKitText() const
{
    auto& players = audioProcessor.drumSynthEngine.samplePlayer.tracks;

    juce::Array<juce::var> tracks;
    for (int t = 0; t < 7; ++t)
    {
        auto& player = players[(size_t) t];
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("samplePath", audioProcessor.samplePaths[(size_t) t]);
        for (const auto& setting : kitSettings)
            entry->setProperty (setting.key, (double) (player.*(setting.player)).load());
        tracks.add (juce::var (entry));
    }

    auto* root = new juce::DynamicObject();
    root->setProperty ("version", 1);
    root->setProperty ("tracks", tracks);
    return JsonWriter::toString (juce::var (root), JsonWriter::Layout::multiLine);
}

juce::File KorvaloNativeEditor::kitTargetFor (const juce::File& chosen)
{
    // The name up to its extension follows the rule of every typed name; a name that ends in
    // the extension keeps the case of it, any other loses its last extension.
    const auto name = chosen.getFileName();
    const bool hasExtension = name.endsWithIgnoreCase (kitExtension);
    const auto dot = name.lastIndexOfChar ('.');
    const auto stem = hasExtension ? name.dropLastCharacters ((int) std::strlen (kitExtension))
                                   : (dot >= 0 ? name.substring (0, dot) : name);
    const auto extension = hasExtension ? name.getLastCharacters ((int) std::strlen (kitExtension))
                                        : juce::String (kitExtension);

    const auto safeStem = FileNames::fromTyped (stem);
    if (safeStem.isEmpty())
        return {};

    return chosen.getParentDirectory().getChildFile (safeStem + extension);
}

void KorvaloNativeEditor::saveKit()
{
    auto text = makeKitText();  // fixed now: later edits while the dialog is open stay out
    kitChooser = std::make_unique<juce::FileChooser> ("Save Drum Kit", getKitsDirectory(), kitPattern, true);

    launchChooser (*kitChooser,
                   juce::FileBrowserComponent::saveMode
                       | juce::FileBrowserComponent::canSelectFiles
                       | juce::FileBrowserComponent::warnAboutOverwriting,
                   [this, text] (const juce::FileChooser& fc) { saveKitTo (fc.getResult(), text); });
}

void KorvaloNativeEditor::saveKitTo (const juce::File& chosen, const juce::String& kitText)
{
    if (chosen.getFullPathName().isEmpty())
        return;

    const auto target = kitTargetFor (chosen);
    if (target == juce::File())
    {
        feedbackOverlay->showFailure ("Kit Not Saved", FileNames::whyUnusable (chosen.getFileName().upToLastOccurrenceOf (".", false, false)));
        return;
    }

    juce::Component::SafePointer<KorvaloNativeEditor> safeThis (this);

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

        if (askReplaceKit)
            askReplaceKit (target, answer);
        else
            askQuestion (replaceKitQuestion (target), [answer] (int result) { answer (result == 1); });
        return;
    }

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

    const auto refuse = [this, &file] (const juce::String& reason)
    {
        showLoadFailures ("Kit Not Loaded", { LoadFailure::line ("load", file.getFileName(), reason) });
        return false;
    };

    if (const auto reason = LoadFailure::missingOrNotAFile (file); reason.isNotEmpty())
        return refuse (reason);

    const auto document = SafeJson::parseFile (file);
    auto* root = document.getDynamicObject();
    const auto* tracks = root != nullptr ? root->getProperty ("tracks").getArray() : nullptr;
    if (tracks == nullptr)
        return refuse ("not a drum kit file");

    saveUndoState();

    auto& players = audioProcessor.drumSynthEngine.samplePlayer.tracks;
    const int count = juce::jmin (7, tracks->size());
    juce::StringArray failures;

    for (int i = 0; i < count; ++i)
    {
        auto* entry = tracks->getReference (i).getDynamicObject();
        if (entry == nullptr)
            continue;

        // The sample first: loading it writes the track's earlier settings into the player,
        // which the kit's values then replace.
        if (const auto failure = loadSampleFromPath (i, entry->getProperty ("samplePath").toString()); failure.isNotEmpty())
            failures.add (failure);

        auto& player = players[(size_t) i];
        auto& settings = trackUIStates[(size_t) i].sampleSettings;
        for (const auto& setting : kitSettings)
        {
            const juce::Identifier key (setting.key);
            const float value = entry->hasProperty (key) ? narrow ((double) entry->getProperty (key))
                                                         : setting.defaultValue;
            (player.*(setting.player)).store (value);
            settings.*(setting.panel) = value;
        }
        player.compressor = 0.0f;
        player.startPoint = 0.0f;
    }

    if (selectedTrack >= 0 && selectedTrack < 7)
        trackEditPanel->setSampleSettings (trackUIStates[(size_t) selectedTrack].sampleSettings);

    showLoadFailures ("Sample Not Loaded", failures);
    return true;
}
