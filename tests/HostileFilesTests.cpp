// Pattern and kit files that are hostile or broken: every value is read by type and within the
// range its control allows, what cannot be used is named on the card, and nothing else of the
// pattern or the sound changes. A kit saved with the project sounds the same when reopened.

#include "PluginEditor_Native.h"
#include "PluginProcessor.h"
#include "PatternFiles.h"
#include "SafeJson.h"
#include "SettingRanges.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <unistd.h>

using testing_helpers::getTestHome;

namespace
{
    struct Sound
    {
        float gain, pitch, lowCut, highCut, saturation, attack, decay;
        bool operator== (const Sound& o) const
        {
            return gain == o.gain && pitch == o.pitch && lowCut == o.lowCut && highCut == o.highCut
                && saturation == o.saturation && attack == o.attack && decay == o.decay;
        }
    };

    std::ostream& operator<< (std::ostream& os, const Sound& s)
    {
        return os << "gain " << s.gain << " pitch " << s.pitch << " lowCut " << s.lowCut << " highCut " << s.highCut
                  << " saturation " << s.saturation << " attack " << s.attack << " decay " << s.decay;
    }

    const Sound freshSound { 0.0f, 0.0f, 20.0f, 20000.0f, 0.0f, 0.0f, 5000.0f };

    struct Rig
    {
        KorvaloAudioProcessor processor;
        std::unique_ptr<KorvaloNativeEditor> editor;
        juce::File home = getTestHome();

        Rig()
        {
            processor.prepareToPlay (48000.0, 512);
            editor = std::make_unique<KorvaloNativeEditor> (processor);
        }

        KorvaloNativeEditor& e() { return *editor; }
        KorvaloNativeEditor::FeedbackOverlay& card() { return *editor->feedbackOverlay; }
        TrackSamplePlayer& player (int t) { return processor.drumSynthEngine.samplePlayer.tracks[(size_t) t]; }

        Sound playerSound (int t)
        {
            auto& p = player (t);
            return { p.gain, p.pitch, p.lowCut, p.highCut, p.saturation, p.attack, p.decay };
        }

        Sound uiSound (int t)
        {
            const auto& s = editor->trackUIStates[(size_t) t].sampleSettings;
            return { s.gain, s.pitch, s.lowCut, s.highCut, s.saturation, s.attack, s.decay };
        }

        // The sound of a fresh track (0 dB), in the player and the editor alike.
        void setFreshSound (int t)
        {
            auto& p = player (t);
            auto& s = editor->trackUIStates[(size_t) t].sampleSettings;
            p.gain = s.gain = freshSound.gain;
            p.pitch = s.pitch = freshSound.pitch;
            p.lowCut = s.lowCut = freshSound.lowCut;
            p.highCut = s.highCut = freshSound.highCut;
            p.saturation = s.saturation = freshSound.saturation;
            p.attack = s.attack = freshSound.attack;
            p.decay = s.decay = freshSound.decay;
        }

        juce::File write (const juce::String& name, const juce::String& text)
        {
            auto file = home.getChildFile (name);
            EXPECT_TRUE (file.replaceWithText (text, false, false, nullptr));
            return file;
        }

        juce::File writeBytes (const juce::String& name, const void* data, size_t size)
        {
            auto file = home.getChildFile (name);
            if (size == 0)  // juce::File::replaceWithData removes the file for no bytes
                EXPECT_TRUE (file.deleteFile() && file.create());
            else
                EXPECT_TRUE (file.replaceWithData (data, size));
            return file;
        }

        // A file in the patterns folder, which a fresh editor has not made yet.
        juce::File writePattern (const juce::String& name, const juce::String& text)
        {
            const auto folder = editor->getPresetsDirectory();
            EXPECT_TRUE (folder.createDirectory().wasOk());
            auto file = folder.getChildFile (name);
            EXPECT_TRUE (file.replaceWithText (text, false, false, nullptr));
            return file;
        }

        // The card's title and message, and the card closed; empty when no card shows.
        std::pair<juce::String, juce::String> takeCard()
        {
            if (! card().isVisible())
                return {};
            std::pair<juce::String, juce::String> shown { card().title, card().message };
            card().setVisible (false);
            return shown;
        }
    };

    // A short kick: 0.1 s of a decaying 60 Hz tone at 48 kHz, over before a render ends.
    juce::File writeKick (const juce::String& name = "kick.wav")
    {
        auto file = getTestHome().getChildFile ("samples").getChildFile (name);
        std::vector<float> tone (4800);
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = 0.6f * (float) (std::exp (-30.0 * (double) i / 48000.0) * std::sin (2.0 * juce::MathConstants<double>::pi * 60.0 * (double) i / 48000.0));
        juce::WavAudioFormat wav;
        EXPECT_TRUE (testing_helpers::writeAudioFile (wav, file, { tone }, 48000.0, 24));
        return file;
    }

    // One hit of the track's sample as the processor plays it: the left channel of 24 blocks.
    std::vector<float> renderHit (KorvaloAudioProcessor& processor, int track = 0)
    {
        processor.triggerSample (track);
        std::vector<float> out;
        for (int b = 0; b < 24; ++b)
        {
            juce::AudioBuffer<float> buffer (2, 512);
            buffer.clear();
            juce::MidiBuffer midi;
            processor.processBlock (buffer, midi);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples());
        }
        return out;
    }

    double rms (const std::vector<float>& samples)
    {
        double sum = 0.0;
        for (auto v : samples)
            sum += (double) v * (double) v;
        return std::sqrt (sum / (double) samples.size());
    }

    juce::String lines (std::initializer_list<const char*> list)
    {
        juce::StringArray a;
        for (auto* l : list)
            a.add (l);
        return a.joinIntoString ("\n");
    }
}

//==============================================================================
// Kits

// Kits that silenced the Kick: each value of a wrong type or outside its knob is named, keeps the
// Kick's setting, and the Kick sounds exactly as before; a kit of which nothing can be used
// changes nothing. A load that changes nothing takes no undo entry.
TEST (HostileKitFiles, ValuesOfAWrongTypeOrOutsideTheKnobsAreNamedAndTheKickSoundsAsBefore)
{
    struct Case
    {
        const char* entries;         // the value of "tracks"
        const char* title;
        juce::String message;
        bool loads;
        int undoEntries = 0;         // 1 when other tracks change
    };

    const Case cases[] = {
        { R"([{"gain": "loud", "highCut": null, "decay": "long"}])", "Kit Not Loaded",
          lines ({ "Could not load \"kit.drumkit\": none of its values can be used",
                   "Could not use \"gain\" of Kick: not a number",
                   "Could not use \"highCut\" of Kick: not a number",
                   "(and 1 more)" }), false },
        { R"([{"gain": 1e999, "pitch": 500, "lowCut": -5, "highCut": 1e300, "decay": 1e300}])", "Kit Not Loaded",
          lines ({ "Could not load \"kit.drumkit\": none of its values can be used",
                   "Could not use \"gain\" of Kick: not a finite number",
                   "Could not use \"pitch\" of Kick: not from -12 to 12 semitones",
                   "(and 3 more)" }), false },
        { R"([{"highCut": 1e999}])", "Kit Not Loaded",
          lines ({ "Could not load \"kit.drumkit\": none of its values can be used",
                   "Could not use \"highCut\" of Kick: not a finite number" }), false },
        { R"([{"gain": "x", "pitch": 12.5}, {"lowCut": 2001, "samplePath": 7}])", "Kit Not Loaded",
          lines ({ "Could not load \"kit.drumkit\": none of its values can be used",
                   "Could not use \"gain\" of Kick: not a number",
                   "Could not use \"pitch\" of Kick: not from -12 to 12 semitones",
                   "(and 2 more)" }), false },
        // Beside a value that can be used (an empty path keeps the sample): the rest of the
        // entry reads as a fresh track's, the named values keep the Kick's.
        { R"([{"samplePath": "", "gain": "loud", "highCut": null, "decay": "long"}])", "Kit Partly Loaded",
          lines ({ "Could not use \"gain\" of Kick: not a number",
                   "Could not use \"highCut\" of Kick: not a number",
                   "Could not use \"decay\" of Kick: not a number" }), true },
        { R"([{"samplePath": "", "saturation": 100.5, "attack": 10001, "decay": -1}, 5])", "Kit Partly Loaded",
          lines ({ "Could not use \"saturation\" of Kick: not from 0 to 100 %",
                   "Could not use \"attack\" of Kick: not from 0 to 10000 ms",
                   "Could not use \"decay\" of Kick: not from 0 to 60000 ms",
                   "(and 1 more)" }), true },
        // An integer too large for 64 bits, which the parser alone wraps to 1.
        { R"([{"samplePath": "", "gain": 18446744073709551617}])", "Kit Partly Loaded",
          "Could not use \"gain\" of Kick: not from -12 to 12 dB", true },
        // Numbers other than 0 too close to it for a setting to hold (a subnormal double, a
        // float's subnormal, one below any double), which read as 0 without a word.
        { R"([{"gain": 1e-320}])", "Kit Not Loaded",
          lines ({ "Could not load \"kit.drumkit\": none of its values can be used",
                   "Could not use \"gain\" of Kick: too close to 0" }), false },
        { R"([{"samplePath": "", "gain": -1e-320, "pitch": 1e-40, "decay": 1e-400}])", "Kit Partly Loaded",
          lines ({ "Could not use \"gain\" of Kick: too close to 0",
                   "Could not use \"pitch\" of Kick: too close to 0",
                   "Could not use \"decay\" of Kick: too close to 0" }), true },
        // Tracks 1 to 6 get a fresh track's sound; those past the seventh are named.
        { R"([{"samplePath": "", "gain": "loud"}, {}, {}, {}, {}, {}, {}, {"gain": 3}, {"gain": 4}])", "Kit Partly Loaded",
          lines ({ "Could not use \"gain\" of Kick: not a number",
                   "Could not use tracks 8 to 9: a drum kit has seven tracks" }), true, 1 },
    };

    const auto kick = writeKick();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.entries);
        Rig rig;
        rig.e().loadSampleFromFile (0, kick);
        rig.setFreshSound (0);
        const auto before = renderHit (rig.processor);
        ASSERT_GT (rms (before), 0.05);
        const auto undoDepth = rig.e().undoStack.size();

        EXPECT_EQ (rig.e().applyKitFile (rig.write ("kit.drumkit", "{\"tracks\": " + juce::String (c.entries) + "}")), c.loads);
        const auto [title, message] = rig.takeCard();
        EXPECT_EQ (title, c.title);
        EXPECT_EQ (message, c.message);
        EXPECT_EQ (rig.e().undoStack.size(), undoDepth + (size_t) c.undoEntries);

        EXPECT_EQ (rig.playerSound (0), freshSound);
        EXPECT_EQ (rig.uiSound (0), freshSound);
        EXPECT_EQ (renderHit (rig.processor), before);
    }
}

// The same file loaded whole: every value inside its knob's range is used as it stands.
TEST (HostileKitFiles, ValuesAtTheEndsOfTheirRangesAreUsed)
{
    Rig rig;
    const auto kit = rig.write ("ends.drumkit",
                                R"({"tracks": [{"gain": -12, "pitch": 12, "lowCut": 2000, "highCut": 1000, "saturation": 100, "attack": 10000, "decay": 60000},)"
                                R"( {"gain": 12, "pitch": -12, "lowCut": 20, "highCut": 20000, "saturation": 0, "attack": 0, "decay": 0}]})");
    ASSERT_TRUE (rig.e().applyKitFile (kit));
    EXPECT_FALSE (rig.card().isVisible());
    EXPECT_EQ (rig.playerSound (0), (Sound { -12.0f, 12.0f, 2000.0f, 1000.0f, 100.0f, 10000.0f, 60000.0f }));
    EXPECT_EQ (rig.playerSound (1), (Sound { 12.0f, -12.0f, 20.0f, 20000.0f, 0.0f, 0.0f, 0.0f }));
    EXPECT_EQ (rig.uiSound (1), rig.playerSound (1));
}

// A kit's sound saved with the project: a new instance restored from the state plays the Kick
// sample for sample as the first did, also after a kit whose high cut could not be used.
TEST (HostileKitFiles, ASavedAndRestoredKitSoundsTheSame)
{
    const auto kick = writeKick();
    struct Case
    {
        const char* name;
        std::function<void (Rig&)> change;
    };

    const Case cases[] = {
        { "a high cut that cannot be used", [] (Rig& rig)
          {
              ASSERT_TRUE (rig.e().applyKitFile (rig.write ("kit.drumkit", R"({"tracks": [{"samplePath": "", "highCut": 1e999}]})")));
          } },
        { "settings inside the knobs", [] (Rig& rig)
          {
              ASSERT_TRUE (rig.e().applyKitFile (rig.write ("kit.drumkit",
                  R"({"tracks": [{"gain": -3, "pitch": 2, "lowCut": 150, "highCut": 4000, "saturation": 40, "attack": 2, "decay": 60}]})")));
          } },
        { "settings at the ends of the knobs", [] (Rig& rig)
          {
              ASSERT_TRUE (rig.e().applyKitFile (rig.write ("kit.drumkit",
                  R"({"tracks": [{"gain": 12, "pitch": -12, "lowCut": 20, "highCut": 1000, "saturation": 100, "attack": 0, "decay": 60000}]})")));
          } },
        // However a player came to hold it, a value that is no finite number plays as the
        // default, and is saved as it.
        { "a high cut of infinity in the player", [] (Rig& rig)
          {
              rig.player (0).highCut = std::numeric_limits<float>::infinity();
              rig.player (0).gain = std::numeric_limits<float>::quiet_NaN();
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig;
        rig.e().loadSampleFromFile (0, kick);
        c.change (rig);
        const auto played = renderHit (rig.processor);
        ASSERT_GT (rms (played), 0.01);

        juce::MemoryBlock state;
        rig.processor.getStateInformation (state);
        EXPECT_FALSE (state.toString().contains ("null"));

        KorvaloAudioProcessor reopened;
        reopened.prepareToPlay (48000.0, 512);
        reopened.setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_EQ (renderHit (reopened), played);

        // And the editor of the reopened project shows what plays.
        KorvaloNativeEditor editor (reopened);
        const auto& shown = editor.trackUIStates[0].sampleSettings;
        const auto& p = reopened.drumSynthEngine.samplePlayer.tracks[0];
        EXPECT_EQ ((Sound { shown.gain, shown.pitch, shown.lowCut, shown.highCut, shown.saturation, shown.attack, shown.decay }),
                   (Sound { p.gain, p.pitch, p.lowCut, p.highCut, p.saturation, p.attack, p.decay }));
    }
}

//==============================================================================
// Patterns

// Every number of a pattern file is read within the range its control allows; the rest is named
// and leaves what it would have set. A document of which nothing can be used is refused.
TEST (HostilePatternFiles, NumbersOutsideTheirControlsAreNamedAndNotUsed)
{
    struct Case
    {
        const char* name;
        const char* document;
        const char* title;
        juce::String message;
        std::function<void (KorvaloNativeEditor&)> check;
    };

    const auto unchangedRecords = [] (KorvaloNativeEditor& e)
    {
        const auto& s = e.trackUIStates[0];
        EXPECT_EQ (s.euclideanSettings.hits, 4);
        EXPECT_EQ (s.euclideanSettings.steps, 16);
        EXPECT_EQ (s.euclideanSettings.rotation, 0);
        EXPECT_EQ (s.dynamicsSettings.velocityMin, 0.0f);
        EXPECT_EQ (s.dynamicsSettings.velocityMax, 1.0f);
        EXPECT_EQ (s.dynamicsSettings.humanize, 0.0f);
        EXPECT_EQ ((Sound { s.sampleSettings.gain, s.sampleSettings.pitch, s.sampleSettings.lowCut, s.sampleSettings.highCut,
                            s.sampleSettings.saturation, s.sampleSettings.attack, s.sampleSettings.decay }),
                   freshSound);
        EXPECT_EQ (e.sequencerGrid->numSteps, 32);
    };

    const Case cases[] = {
        { "euclid", R"({"tracks": [{"euclideanSettings": {"hits": 3, "steps": 100000, "rotation": 2}}]})",
          "Pattern Partly Loaded", "Could not use \"steps\" in \"euclideanSettings\" of Kick: not from 1 to 128",
          [] (KorvaloNativeEditor& e)
          {
              EXPECT_EQ (e.trackUIStates[0].euclideanSettings.hits, 3);
              EXPECT_EQ (e.trackUIStates[0].euclideanSettings.steps, 16);
              EXPECT_EQ (e.trackUIStates[0].euclideanSettings.rotation, 2);
          } },
        { "hits", R"({"tracks": [{"euclideanSettings": {"hits": 17, "steps": 16, "rotation": 16}}]})",
          "Pattern Partly Loaded",
          lines ({ "Could not use \"hits\" in \"euclideanSettings\" of Kick: not from 1 to 16",
                   "Could not use \"rotation\" in \"euclideanSettings\" of Kick: not from 0 to 15" }),
          unchangedRecords },
        { "length", R"({"tracks": [{"muted": true}], "numSteps": 1e300})",
          "Pattern Partly Loaded", "Could not use \"numSteps\": not from 4 to 64",
          [unchangedRecords] (KorvaloNativeEditor& e) { unchangedRecords (e); EXPECT_TRUE (e.sequencerGrid->rows[0]->muted); } },
        { "zero", R"({"tracks": [], "numSteps": 0})", "Pattern Not Loaded",
          lines ({ "Could not load \"zero.json\": none of its values can be used", "Could not use \"numSteps\": not from 4 to 64" }),
          unchangedRecords },
        { "negative", R"({"tracks": [], "numSteps": -3})", "Pattern Not Loaded",
          lines ({ "Could not load \"negative.json\": none of its values can be used", "Could not use \"numSteps\": not from 4 to 64" }),
          unchangedRecords },
        { "short", R"({"tracks": [{"solo": true}], "numSteps": 3.9})", "Pattern Partly Loaded",
          "Could not use \"numSteps\": not from 4 to 64", unchangedRecords },
        { "sound", R"({"tracks": [{"muted": true, "sampleSettings": {"gain": 1e30, "pitch": -12.01, "lowCut": 19.9,)"
                   R"( "highCut": 20001, "saturation": -1, "attack": 10001, "decay": -0.5}}]})",
          "Pattern Partly Loaded",
          lines ({ "Could not use \"gain\" in \"sampleSettings\" of Kick: not from -12 to 12 dB",
                   "Could not use \"pitch\" in \"sampleSettings\" of Kick: not from -12 to 12 semitones",
                   "Could not use \"lowCut\" in \"sampleSettings\" of Kick: not from 20 to 2000 Hz",
                   "(and 4 more)" }),
          unchangedRecords },
        { "dynamics", R"({"tracks": [{"dynamicsSettings": {"velocityMin": -0.1, "velocityMax": 1.5, "humanize": 2}}, {"muted": true}]})",
          "Pattern Partly Loaded",
          lines ({ "Could not use \"velocityMin\" in \"dynamicsSettings\" of Kick: not from 0 to 1",
                   "Could not use \"velocityMax\" in \"dynamicsSettings\" of Kick: not from 0 to 1",
                   "Could not use \"humanize\" in \"dynamicsSettings\" of Kick: not from 0 to 1" }),
          [unchangedRecords] (KorvaloNativeEditor& e) { unchangedRecords (e); EXPECT_TRUE (e.sequencerGrid->rows[1]->muted); } },
        { "cells", R"({"tracks": [{"steps": [{"active": true, "velocity": 1.7, "probability": -1}, {"velocity": 0.25}]}]})",
          "Pattern Partly Loaded",
          lines ({ "Could not use \"velocity\" of Kick step 1: not from 0 to 1",
                   "Could not use \"probability\" of Kick step 1: not from 0 to 1" }),
          [] (KorvaloNativeEditor& e)
          {
              const auto cells = e.sequencerGrid->getPatternData()[0];
              EXPECT_TRUE (cells[0].active);
              EXPECT_FLOAT_EQ (cells[0].velocity, 0.8f);
              EXPECT_FLOAT_EQ (cells[0].probability, 1.0f);
              EXPECT_FALSE (cells[1].active);  // not named: stays
              EXPECT_FLOAT_EQ (cells[1].velocity, 0.25f);
          } },
        { "nothing", R"({"tracks": [{"euclideanSettings": {"steps": 1000000}, "sampleSettings": {"gain": 13}}]})",
          "Pattern Not Loaded",
          lines ({ "Could not load \"nothing.json\": none of its values can be used",
                   "Could not use \"gain\" in \"sampleSettings\" of Kick: not from -12 to 12 dB",
                   "Could not use \"steps\" in \"euclideanSettings\" of Kick: not from 1 to 128" }),
          unchangedRecords },
        // Integers too large for 64 bits, which the parser alone wraps (to 16, 0 and 3).
        { "huge", R"({"tracks": [{"muted": true}], "numSteps": 18446744073709551632})",
          "Pattern Partly Loaded", "Could not use \"numSteps\": not from 4 to 64",
          [unchangedRecords] (KorvaloNativeEditor& e) { unchangedRecords (e); EXPECT_TRUE (e.sequencerGrid->rows[0]->muted); } },
        { "wrapped", R"({"tracks": [{"steps": [{"active": true, "velocity": 18446744073709551616}],)"
                     R"( "euclideanSettings": {"hits": 18446744073709551619}}]})",
          "Pattern Partly Loaded",
          lines ({ "Could not use \"velocity\" of Kick step 1: not from 0 to 1",
                   "Could not use \"hits\" in \"euclideanSettings\" of Kick: not from 1 to 128" }),
          [unchangedRecords] (KorvaloNativeEditor& e)
          {
              unchangedRecords (e);
              const auto cell = e.sequencerGrid->getPatternData()[0][0];
              EXPECT_TRUE (cell.active);
              EXPECT_FLOAT_EQ (cell.velocity, 0.8f);
          } },
        // Numbers other than 0 too close to it for a control to hold, the tempo's too (they read
        // as 0 without a word).
        { "tiny", R"({"tracks": [{"muted": true, "steps": [{"active": true, "velocity": 1e-320}],)"
                  R"( "sampleSettings": {"gain": 1e-320}, "euclideanSettings": {"hits": 1e-40}}], "bpm": 1e-320})",
          "Pattern Partly Loaded",
          lines ({ "Could not use \"velocity\" of Kick step 1: too close to 0",
                   "Could not use \"gain\" in \"sampleSettings\" of Kick: too close to 0",
                   "Could not use \"hits\" in \"euclideanSettings\" of Kick: too close to 0",
                   "(and 1 more)" }),
          [unchangedRecords] (KorvaloNativeEditor& e)
          {
              unchangedRecords (e);
              EXPECT_TRUE (e.sequencerGrid->rows[0]->muted);
              EXPECT_FLOAT_EQ (e.sequencerGrid->getPatternData()[0][0].velocity, 0.8f);
          } },
        { "tempo", R"({"bpm": 1e-320})", "Pattern Not Loaded",
          lines ({ "Could not load \"tempo.json\": none of its values can be used", "Could not use \"bpm\": too close to 0" }),
          unchangedRecords },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig;
        rig.setFreshSound (0);
        const auto file = rig.writePattern (juce::String (c.name) + ".json", c.document);

        const bool loads = juce::String (c.title) != "Pattern Not Loaded";
        EXPECT_EQ (rig.e().loadPatternFile (file), loads);
        const auto [title, message] = rig.takeCard();
        EXPECT_EQ (title, c.title);
        EXPECT_EQ (message, c.message);
        EXPECT_EQ (rig.e().currentPresetName, loads ? juce::String (c.name) : juce::String());
        c.check (rig.e());
    }

    // Each value is named, also those past the card's first lines.
    const auto read = PatternFiles::readDocument (juce::JSON::parse (cases[6].document));
    EXPECT_EQ (read.unusable.joinIntoString ("\n"),
               lines ({ "Could not use \"gain\" in \"sampleSettings\" of Kick: not from -12 to 12 dB",
                        "Could not use \"pitch\" in \"sampleSettings\" of Kick: not from -12 to 12 semitones",
                        "Could not use \"lowCut\" in \"sampleSettings\" of Kick: not from 20 to 2000 Hz",
                        "Could not use \"highCut\" in \"sampleSettings\" of Kick: not from 1000 to 20000 Hz",
                        "Could not use \"saturation\" in \"sampleSettings\" of Kick: not from 0 to 100 %",
                        "Could not use \"attack\" in \"sampleSettings\" of Kick: not from 0 to 10000 ms",
                        "Could not use \"decay\" in \"sampleSettings\" of Kick: not from 0 to 60000 ms" }));
}

// A hang: a Euclidean step count from a file reached the panel's preview, which
// builds one cell per step. Opening the track now shows the track's own length.
TEST (HostilePatternFiles, EuclideanStepsFromAFileCannotHangThePanel)
{
    for (const int steps : { 129, 100000, 1000000 })
    {
        SCOPED_TRACE (steps);
        Rig rig;
        const auto file = rig.writePattern ("Euclid.json", "{\"tracks\":[{\"euclideanSettings\":{\"hits\":3,\"steps\":"
                                                           + juce::String (steps) + ",\"rotation\":0}}]}");

        ASSERT_TRUE (rig.e().loadPatternFile (file));
        EXPECT_EQ (rig.takeCard().second, "Could not use \"steps\" in \"euclideanSettings\" of Kick: not from 1 to 128");

        rig.e().showTrackEditPanel (0);
        const auto& panel = *rig.e().trackEditPanel;
        EXPECT_EQ (panel.euclideanSettings.steps, 32);
        EXPECT_EQ (panel.euclideanPreview.pattern.size(), 32);
        EXPECT_EQ (panel.euclideanSettings.hits, 3);
    }
}

// A gain of 1e30 was applied as it stood: a full-scale distorted kick. Now the pattern's sample
// loads with the Kick's own settings, and it sounds as the same sample did before.
TEST (HostilePatternFiles, AGainOutsideTheKnobLeavesTheKickAsItSounded)
{
    const auto kick = writeKick();
    Rig rig;
    rig.e().loadSampleFromFile (0, kick);
    rig.setFreshSound (0);
    const auto before = renderHit (rig.processor);

    const auto file = rig.writePattern ("Loud.json", "{\"tracks\":[{\"samplePath\":\"" + kick.getFullPathName()
                                                     + "\",\"sampleSettings\":{\"gain\":1e30,\"decay\":1e300}}]}");
    ASSERT_TRUE (rig.e().loadPatternFile (file));
    EXPECT_EQ (rig.takeCard().second,
               lines ({ "Could not use \"gain\" in \"sampleSettings\" of Kick: not from -12 to 12 dB",
                        "Could not use \"decay\" in \"sampleSettings\" of Kick: not from 0 to 60000 ms" }));
    EXPECT_EQ (rig.playerSound (0), freshSound);
    EXPECT_EQ (renderHit (rig.processor), before);
}

// A gain of 1e-320 (a subnormal) from a kit or a pattern was taken as 0 dB without a word: a Kick
// set to +6 dB fell to 0 dB. Now it is named as a gain that cannot be used, and the Kick keeps
// its gain and sounds as before.
TEST (HostileFiles, AGainTooCloseToZeroIsNamedAndTheKickKeepsItsGain)
{
    const auto kick = writeKick();
    struct Case
    {
        const char* name;
        bool pattern;
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        { "kit", false, R"({"tracks": [{"samplePath": "", "gain": 1e-320}]})",
          "Could not use \"gain\" of Kick: too close to 0" },
        { "kit, below any double", false, R"({"tracks": [{"samplePath": "", "gain": -1e-400}]})",
          "Could not use \"gain\" of Kick: too close to 0" },
        { "pattern", true, R"({"tracks": [{"solo": false, "sampleSettings": {"gain": 1e-320}}]})",
          "Could not use \"gain\" in \"sampleSettings\" of Kick: too close to 0" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig;
        rig.e().loadSampleFromFile (0, kick);
        rig.setFreshSound (0);
        rig.player (0).gain = rig.e().trackUIStates[0].sampleSettings.gain = 6.0f;
        const auto before = renderHit (rig.processor);

        if (c.pattern)
            ASSERT_TRUE (rig.e().loadPatternFile (rig.writePattern ("Tiny.json", c.text)));
        else
            ASSERT_TRUE (rig.e().applyKitFile (rig.write ("tiny.drumkit", c.text)));
        const auto [title, message] = rig.takeCard();
        EXPECT_EQ (title, c.pattern ? "Pattern Partly Loaded" : "Kit Partly Loaded");
        EXPECT_EQ (message, c.message);

        EXPECT_EQ (rig.player (0).gain, 6.0f);
        EXPECT_EQ (rig.uiSound (0), rig.playerSound (0));
        EXPECT_EQ (renderHit (rig.processor), before);
    }
}

// A load changes only what its file names: a file that names Kick's first cell leaves every
// other cell of every track exactly as the processor held it (a toggled step keeps the
// velocity 101 it was stored with, not the grid's 0.8 x 127).
TEST (HostilePatternFiles, ALoadChangesOnlyWhatItsFileNames)
{
    Rig rig;
    auto& grid = *rig.e().sequencerGrid;
    grid.rows[2]->setDensity (2);
    grid.trackDensity[2] = 2;
    rig.e().handleDensityChanged (2, 2);
    for (int t = 0; t < numTracks; ++t)
        for (int s = 2; s < 32; s += 3 + t)
        {
            grid.rows[t]->stepButtons[s]->active = true;
            grid.onStepToggled (t, s, true, 0.8f, 1.0f);
        }

    auto copyPattern = [&rig]
    {
        const juce::ScopedLock hold (rig.processor.patternLock);
        return rig.processor.patternData;
    };
    const auto before = copyPattern();
    ASSERT_EQ (before[3].steps[2].velocity, 101.0f);

    const auto file = rig.writePattern ("Kick.json", R"({"tracks": [{"steps": [{"active": true, "velocity": 0.5, "probability": 1}]}]})");
    ASSERT_TRUE (rig.e().loadPatternFile (file));
    EXPECT_FALSE (rig.card().isVisible());

    const auto after = copyPattern();
    for (int t = 0; t < numTracks; ++t)
        for (int s = 0; s < TrackData::maxSteps; ++s)
        {
            if (t == 0 && s == 0)
                continue;
            const auto& a = after[(size_t) t].steps[(size_t) s];
            const auto& b = before[(size_t) t].steps[(size_t) s];
            EXPECT_TRUE (a.active == b.active && a.velocity == b.velocity && a.probability == b.probability)
                << "track " << t << " step " << s << ": velocity " << b.velocity << " became " << a.velocity;
        }

    EXPECT_TRUE (after[0].steps[0].active);
    EXPECT_EQ (after[0].steps[0].velocity, 0.5f * 127.0f);
    {
        const juce::ScopedLock hold (rig.processor.patternLock);
        EXPECT_EQ (rig.processor.drumSynthEngine.tracks[3].steps[2].velocity, 101.0f);
    }

    // A length and no track (4.5 is cut to 4): the length is the file's, the cells are not.
    // Every cell still there keeps what it held; past the length the processor's copies, and
    // so the saved state, hold no hit, as a longer pattern shows none; the card says so.
    const auto shown = grid.getPatternData();
    const auto undoDepth = rig.e().undoStack.size();
    ASSERT_TRUE (file.replaceWithText (R"({"tracks": [], "numSteps": 4.5})"));
    ASSERT_TRUE (rig.e().loadPatternFile (file));
    EXPECT_EQ (rig.takeCard(), std::make_pair (juce::String ("Pattern Loaded"),
                                               juce::String ("Loaded the length of \"Kick.json\": 4 steps\n"
                                                             "It names no track: the tracks keep their cells")));
    EXPECT_EQ (rig.e().undoStack.size(), undoDepth + 1);
    ASSERT_EQ (grid.numSteps, 4);

    juce::MemoryBlock state;
    rig.processor.getStateInformation (state);
    KorvaloAudioProcessor reopened;
    reopened.setStateInformation (state.getData(), (int) state.getSize());

    const auto shorter = copyPattern();
    const auto cells = grid.getPatternData();
    for (int t = 0; t < numTracks; ++t)
    {
        const auto& track = shorter[(size_t) t];
        ASSERT_EQ (cells[t].size(), 4 * grid.trackDensity[t]) << t;
        EXPECT_EQ (track.numSteps, 4) << t;
        EXPECT_EQ (reopened.patternData[(size_t) t].numSteps, 4) << t;
        for (int s = 0; s < TrackData::maxSteps; ++s)
        {
            const auto& step = track.steps[(size_t) s];
            const bool hit = s < cells[t].size() && shown[t][s].active;
            EXPECT_EQ (step.active, hit) << "track " << t << " step " << s;
            EXPECT_EQ (rig.processor.drumSynthEngine.tracks[(size_t) t].steps[(size_t) s].active, hit) << t << "/" << s;
            EXPECT_EQ (reopened.patternData[(size_t) t].steps[(size_t) s].active, hit) << "saved: track " << t << " step " << s;
            if (s < cells[t].size())
            {
                EXPECT_EQ (cells[t][s].active, shown[t][s].active) << t << "/" << s;
                EXPECT_EQ (cells[t][s].velocity, shown[t][s].velocity) << t << "/" << s;
            }
        }
    }
    EXPECT_TRUE (cells[3][2].active);

    // Longer again: the first cells stay, the new ones are empty, as the saved state said.
    ASSERT_TRUE (file.replaceWithText (R"({"tracks": [], "numSteps": 32})"));
    ASSERT_TRUE (rig.e().loadPatternFile (file));
    rig.takeCard();
    const auto longer = grid.getPatternData();
    for (int t = 0; t < numTracks; ++t)
        for (int s = 0; s < longer[t].size(); ++s)
            EXPECT_EQ (longer[t][s].active, s < cells[t].size() && cells[t][s].active) << t << "/" << s;

    // The same file again changes nothing: no undo entry, no card. Undo brings back the
    // pattern as it was before the first length.
    const auto depth = rig.e().undoStack.size();
    ASSERT_TRUE (rig.e().loadPatternFile (file));
    EXPECT_FALSE (rig.card().isVisible());
    EXPECT_EQ (rig.e().undoStack.size(), depth);
    rig.e().undo();
    rig.e().undo();
    ASSERT_EQ (grid.numSteps, 32);
    const auto undone = grid.getPatternData();
    for (int t = 0; t < numTracks; ++t)
        for (int s = 0; s < shown[t].size(); ++s)
            EXPECT_EQ (undone[t][s].active, shown[t][s].active) << t << "/" << s;
}

//==============================================================================
// Files that cannot be read, or not all of them

// Each way a file can fail to be a document has its own words, for patterns and kits alike; a
// byte-order mark is read past, and text after the document, or after a zero byte, is named
// under a load that goes ahead.
TEST (HostileDocumentFiles, EachReasonAFileCannotBeReadIsNamed)
{
    const std::string pattern = R"({"tracks": [{"muted": true}]})";
    const std::string kit = R"({"tracks": [{"gain": -3}]})";
    const auto deep = std::string ("{\"tracks\": [") + std::string (70, '[') + std::string (70, ']') + "]}";

    struct Case
    {
        const char* name;
        std::function<std::string (const std::string&)> bytes;  // from a good document
        const char* reason;                                     // empty: it loads
        const char* unread;                                     // the line under a load
    };

    const Case cases[] = {
        { "empty", [] (const std::string&) { return std::string(); }, "the file is empty", "" },
        { "blank", [] (const std::string&) { return std::string (" \r\n\t\r\n"); }, "the file is empty", "" },
        { "latin1", [] (const std::string& d) { return d.substr (0, d.size() - 1) + ", \"name\": \"caf\xe9\"}"; },
          "not UTF-8 text", "" },
        { "utf16", [] (const std::string& d)
          {
              std::string wide ("\xff\xfe", 2);
              for (char c : d)
                  wide += std::string ({ c, '\0' });
              return wide;
          }, "not UTF-8 text", "" },
        { "utf16-no-mark", [] (const std::string& d)
          {
              std::string wide;
              for (char c : d)
                  wide += std::string ({ c, '\0' });
              return wide;
          }, "not text (a zero byte at byte 2)", "" },
        { "deep", [deep] (const std::string&) { return deep; }, "nested more than 64 levels deep", "" },
        { "garbage", [] (const std::string&) { return std::string ("tracks: muted"); }, "", "" },
        { "bom", [] (const std::string& d) { return "\xef\xbb\xbf" + d; }, nullptr, "" },
        { "crlf", [] (const std::string& d) { return d + "\r\n\r\n"; }, nullptr, "" },
        { "trailing", [] (const std::string& d) { return d + "{\"tracks\": []}\r\n"; }, nullptr, "text after the" },
        { "zero", [] (const std::string& d) { return d + std::string ("\0\xff\xfe junk", 8); }, nullptr, "a zero byte ends the text" },
    };

    struct Kind
    {
        const char* extension;
        const std::string& good;
        const char* notThis;
        const char* title;
        const char* what;
    };
    const Kind kinds[] = {
        { ".json", pattern, "not a pattern file", "Pattern", "pattern" },
        { ".drumkit", kit, "not a drum kit file", "Kit", "drum kit" },
    };

    for (const auto& kind : kinds)
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.name) + kind.extension);
            Rig rig;
            const auto name = juce::String (c.name) + kind.extension;
            const auto bytes = c.bytes (kind.good);
            const auto file = rig.writeBytes (name, bytes.data(), bytes.size());
            const bool isPattern = juce::String (kind.extension) == ".json";

            const bool loaded = isPattern ? rig.e().loadPatternFile (file) : rig.e().applyKitFile (file);
            const auto [title, message] = rig.takeCard();

            if (c.reason != nullptr)
            {
                const juce::String reason = *c.reason != 0 ? c.reason : kind.notThis;
                EXPECT_FALSE (loaded);
                EXPECT_EQ (title, juce::String (kind.title) + " Not Loaded");
                EXPECT_EQ (message, "Could not load \"" + name + "\": " + reason);
                EXPECT_FALSE (rig.e().sequencerGrid->rows[0]->muted);
                EXPECT_EQ (rig.player (0).gain.load(), 1.0f);  // the Kick's fresh gain
                continue;
            }

            EXPECT_TRUE (loaded);
            if (isPattern)
            {
                EXPECT_TRUE (rig.e().sequencerGrid->rows[0]->muted);
            }
            else
            {
                EXPECT_EQ (rig.player (0).gain.load(), -3.0f);
            }

            if (*c.unread == 0)
            {
                EXPECT_TRUE (title.isEmpty()) << message;
                continue;
            }

            const auto expected = "Could not use \"" + name + "\" from byte " + juce::String ((int) kind.good.size() + 1)
                                + " on: " + (juce::String (c.unread).startsWith ("text") ? juce::String (c.unread) + " " + kind.what
                                                                                          : juce::String (c.unread));
            EXPECT_EQ (title, juce::String (kind.title) + " Partly Loaded");
            EXPECT_EQ (message, expected);
        }
    }
}

namespace
{
    // The read calls this thread has made, as the kernel counts them.
    long long readCallsOfThisThread()
    {
        const auto io = juce::File ("/proc/thread-self/io").loadFileAsString();
        return io.fromFirstOccurrenceOf ("syscr:", false, false).trim().getLargeIntValue();
    }
}

// Size and access are checked before a byte is read. A file that holds more than its size says
// (one being written, or a /proc file, which says 0) is read in a few reads, not one per byte:
// /proc/kallsyms froze the window for seconds.
TEST (HostileDocumentFiles, LargeAndUnreadableFilesSaySo)
{
    const juce::File procFile ("/proc/self/maps");
    ASSERT_GT (procFile.loadFileAsString().length(), 1000);
    ASSERT_EQ (procFile.getSize(), 0);
    {
        const auto before = readCallsOfThisThread();
        EXPECT_TRUE (SafeJson::parseFile (procFile).isVoid());  // packs, favourites, preset filters
        EXPECT_LT (readCallsOfThisThread() - before, 16);
    }

    for (const auto* extension : { ".json", ".drumkit" })
    {
        SCOPED_TRACE (extension);
        Rig rig;
        const bool isPattern = juce::String (extension) == ".json";
        auto load = [&] (const juce::File& f) { return isPattern ? rig.e().loadPatternFile (f) : rig.e().applyKitFile (f); };
        const juce::String title = isPattern ? "Pattern Not Loaded" : "Kit Not Loaded";

        const auto large = rig.home.getChildFile (juce::String ("large") + extension);
        ASSERT_TRUE (large.create());
        std::filesystem::resize_file (large.getFullPathName().toStdString(), (std::uintmax_t) (16 * 1024 * 1024 + 1));
        EXPECT_FALSE (load (large));
        EXPECT_EQ (rig.takeCard(), std::make_pair (title, "Could not load \"" + large.getFileName() + "\": file too large (over 16 MB)"));

        const auto before = readCallsOfThisThread();
        EXPECT_FALSE (load (procFile));
        EXPECT_LT (readCallsOfThisThread() - before, 16);
        EXPECT_EQ (rig.takeCard(), std::make_pair (title, juce::String ("Could not load \"maps\": ")
                                                           + (isPattern ? "not a pattern file" : "not a drum kit file")));

        if (::geteuid() != 0)  // permissions do not stop root
        {
            const auto locked = rig.write (juce::String ("locked") + extension, R"({"tracks": [{"muted": true}]})");
            ASSERT_EQ (::chmod (locked.getFullPathName().toRawUTF8(), 0), 0);
            EXPECT_FALSE (load (locked));
            EXPECT_EQ (rig.takeCard(), std::make_pair (title, "Could not load \"" + locked.getFileName() + "\": file could not be read"));
        }
    }
}

//==============================================================================
// The ranges files are read within are those of the track edit panel's knobs.
TEST (SettingRanges, AreTheRangesOfTheTrackEditPanelsKnobs)
{
    TrackEditPanel panel;
    panel.setSequenceSteps ((int) SettingRanges::euclideanSteps.max);

    struct Case { const char* name; juce::Slider& knob; SettingRanges::Range range; };
    const Case cases[] = {
        { "gain", panel.gainSlider, SettingRanges::gain.range },
        { "pitch", panel.pitchSlider, SettingRanges::pitch.range },
        { "lowCut", panel.lowCutSlider, SettingRanges::lowCut.range },
        { "highCut", panel.highCutSlider, SettingRanges::highCut.range },
        { "saturation", panel.saturationSlider, SettingRanges::saturation.range },
        { "velocityMin", panel.minVelocitySlider, SettingRanges::unit },
        { "velocityMax", panel.maxVelocitySlider, SettingRanges::unit },
        { "hits", panel.hitsSlider, SettingRanges::euclideanHits (128) },
        { "rotation", panel.rotationSlider, SettingRanges::euclideanRotation (128) },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (c.knob.getMinimum(), c.range.min) << c.name;
        EXPECT_EQ (c.knob.getMaximum(), c.range.max) << c.name;
    }

    // A fresh track's sound is the panel's.
    const TrackEditPanel::SampleSettings fresh;
    const float values[] = { fresh.gain, fresh.pitch, fresh.lowCut, fresh.highCut, fresh.saturation, fresh.attack, fresh.decay };
    for (size_t k = 0; k < SettingRanges::sampleSettings.size(); ++k)
        EXPECT_EQ (SettingRanges::sampleSettings[k].defaultValue, values[k]) << SettingRanges::sampleSettings[k].key;
}
