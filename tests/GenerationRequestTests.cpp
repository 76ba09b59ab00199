/*
 * Tests that a BackendBridge given a LocalGenerator answers generation requests itself, before the
 * call returns, by comparing the base64 MIDI text it hands its callback with what an identically
 * seeded reference generator produces. The helpers turn a pattern into that text so answers
 * compare as plain strings. Further tests check that each built-in pack's source genres resolve to
 * a fitting internal genre with the same filter presets the browser lists, and that a preset's
 * filter chain reshapes the seeded pattern exactly while other preset ids leave it unfiltered.
 */
#include "BackendBridge.h"
#include "LocalGenerator.h"
#include "LoopbackHttpServer.h"
#include "PackManager.h"
#include "PackTestUtils.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

using testing_helpers::LoopbackHttpServer;

namespace
{
// Writes the file into memory as MIDI type 1 (the second argument of writeTo) and base64-encodes
// the bytes, so two patterns compare equal only if their written files match byte for byte.
juce::String base64Of (const juce::MidiFile& file)
{
    juce::MemoryOutputStream out;
    file.writeTo (out, 1);
    return juce::Base64::toBase64 (out.getData(), out.getDataSize());
}

// What a seeded generator produces for an internal genre, written as the request writes it.
juce::String expectedLocalAnswer (juce::int64 seed, const juce::String& internalGenre)
{
    // A fresh generator with the same seed draws the same random numbers as the one under test, so
    // this matches the bridge's answer only if the request generates the same genre with the same
    // 0.8 argument.
    LocalGenerator reference;
    reference.patternGenerator->setRandomSeed (seed);
    return base64Of (reference.createMidiFile (reference.patternGenerator->generate (internalGenre, 0.8f)));
}

// Everything the callback saw: how often it ran, its last text and error, and the thread it ran
// on.
struct Answer
{
    int calls = 0;
    juce::String text, error;
    std::thread::id thread;
};
}

TEST (GenerationRequest, AnswersLocallyBeforeReturningWithTheResolvedGenre)
{
    // The genre as requested, and the internal name the reference generator must be given to
    // produce the same pattern.
    struct Case { const char* genre; const char* generatedAs; };
    const Case cases[] = {
        { "Hip Hop & Rap", "HipHop" }, { "Future Bass & Melodic Trap", "Trap" }, { "Trap House", "Trap" },
        { "Electro", "House" }, { "UKG", "UKG" },
        { "ukg", "ukg" },                // accepted as named: reaches the generator unchanged
        { "Drum & Bass", "HipHop" },     // unknown: the first available genre
    };

    // Nothing listens here: a request that reached the server would fail.
    const auto unusedUrl = "http://127.0.0.1:" + juce::String (LoopbackHttpServer::findUnusedPort());
    // One fixed seed, set on both the tested and the reference generator, makes the random pattern
    // reproducible.
    const juce::int64 seed = 77;

    for (const auto& c : cases)
    {
        // Both entry points are tried; "no_such_preset" names no preset, so the preset path must
        // still produce the unfiltered pattern.
        for (bool withPreset : { true, false })
        {
            SCOPED_TRACE (juce::String (c.genre) + (withPreset ? " with preset" : " without preset"));
            // A new generator per case restarts the random sequence from the seed, as
            // expectedLocalAnswer does.
            LocalGenerator generator;
            generator.patternGenerator->setRandomSeed (seed);
            BackendBridge bridge;
            bridge.baseUrl = unusedUrl;
            // The generator is declared before the bridge, so it is destroyed after it and
            // outlives every use the bridge makes of it.
            bridge.setLocalGenerator (&generator);

            Answer answer;
            auto callback = [&answer] (const juce::String& text, const juce::String& error)
            {
                ++answer.calls;
                answer.text = text;
                answer.error = error;
                answer.thread = std::this_thread::get_id();
            };

            if (withPreset)
                bridge.generatePatternWithPreset (c.genre, "no_such_preset", 140, callback);
            else
                bridge.generatePattern (c.genre, 140, callback);

            // The count is read right after the request returns, so a value of 1 shows the answer
            // came synchronously; ASSERT stops this case before the text checks if it did not.
            ASSERT_EQ (answer.calls, 1);
            EXPECT_EQ (answer.thread, std::this_thread::get_id());
            EXPECT_EQ (answer.error, "");
            EXPECT_EQ (answer.text, expectedLocalAnswer (seed, c.generatedAs));
        }
    }
}

// Even a pattern with no hits is written as a MIDI file whose base64 decodes cleanly.
TEST (GenerationRequest, EmptyPatternStillAnswersLocallyWithAFile)
{
    LocalGenerator generator;
    // A default-constructed pattern, with no hits set.
    PatternGenerator::GeneratedPattern empty;
    auto text = base64Of (generator.createMidiFile (empty));

    juce::MemoryOutputStream bytes;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (bytes, text));
    // The exact size of the file written for the empty pattern is pinned, so any change to what is
    // written for it fails here.
    EXPECT_EQ (bytes.getDataSize(), 34u);
}

TEST (GenerationRequest, BuiltInPacksGenerateInAFittingGenre)
{
    pack_test_utils::ScopedTestBundle bundle;
    PackManager::getUserPacksRoot().createDirectory();
    PackManager::installBuiltInPacks();
    PackManager packs;
    packs.rescanPacks();
    // The bundle installs exactly four built-in packs; the maps below cover each of their style
    // families.
    ASSERT_EQ (packs.packs.size(), 4u);

    // Every source genre of the built-in packs, and the genre each generates as.
    const std::map<juce::String, juce::String> expected {
        { "Hip Hop & Rap", "HipHop" }, { "Future Bass & Melodic Trap", "Trap" }, { "Electro", "House" },
        { "Techno & Melodic Techno", "Techno" }, { "House & Deep House", "House" }, { "UKG", "UKG" },
    };
    // The first source genre is the one a pack generates with.
    const std::map<juce::String, juce::String> byFamily {
        { "boom_bap", "HipHop" }, { "trap", "Trap" }, { "electro", "House" }, { "uk_rave", "UKG" },
    };

    // The filter-preset key the preset browser lists for each style family.
    const std::map<juce::String, juce::String> browserKey {
        { "boom_bap", "hip_hop" }, { "trap", "trap" }, { "electro", "house" }, { "uk_rave", "uk_garage" },
    };

    LocalGenerator generator;
    // Presets are loaded from the source tree's bundle file, the same file the preset browser
    // lists from.
    ASSERT_TRUE (generator.patternFilter->loadPresetsFromFile (
        juce::File (KORVALO_SOURCE_DIR).getChildFile ("resources/bundle/preset-filters.json")));

    // Joins the ids of a genre's presets in order into one string, so two lists compare equal only
    // with the same presets in the same order.
    auto presetIds = [&generator] (const juce::String& genre)
    {
        juce::StringArray ids;
        for (auto& preset : generator.patternFilter->getPresetsForGenre (genre))
            ids.add (preset.id);
        return ids.joinIntoString (",");
    };

    for (const auto& pack : packs.packs)
    {
        SCOPED_TRACE (pack.pack_id);
        ASSERT_FALSE (pack.source_genres.isEmpty());

        for (const auto& genre : pack.source_genres)
        {
            // Every source genre must appear in the expected table, so a new genre in a pack fails
            // here until it is added.
            ASSERT_EQ (expected.count (genre), 1u) << genre;
            EXPECT_TRUE (generator.hasGenre (genre)) << genre;
            EXPECT_EQ (generator.mapGenreToInternal (genre), expected.at (genre)) << genre;
        }

        ASSERT_EQ (byFamily.count (pack.style_family), 1u);
        // Only the first source genre decides the genre a pack generates with.
        EXPECT_EQ (generator.mapGenreToInternal (pack.source_genres[0]), byFamily.at (pack.style_family));

        // A generation request finds the presets the browser offers for this pack.
        auto listed = presetIds (browserKey.at (pack.style_family));
        EXPECT_TRUE (listed.isNotEmpty());
        // The presets found under the pack's internal genre must be exactly those listed under its
        // browser key.
        EXPECT_EQ (presetIds (generator.mapGenreToInternal (pack.source_genres[0])), listed);
    }
}

TEST (GenerationRequest, PresetChainReshapesTheSeededPatternExactly)
{
    // Chain: the kick row becomes four sixteenths (0, 4, 8, 12 -> cells 0, 6, 12, 18; the
    // default velocity_min gives every placed hit 0.5), then every snare hit is scaled to the
    // lowest velocity, 0.1. The other rows stay as generated.
    auto step = [] (const char* json)
    {
        // A throwaway filter serves only to parse the step's JSON into a filter config.
        PatternFilter filter;
        return filter.parseFilterConfig (juce::JSON::parse (json));
    };
    PatternFilter::PresetFilterConfig preset;
    preset.id = "reshape";
    preset.filters = { step (R"({"type": "set_pattern", "tracks": "kick", "steps": [0, 4, 8, 12]})"),
                       step (R"({"type": "velocity_scale", "tracks": ["snare"], "scale": 0})") };

    const juce::int64 seed = 4321;

    LocalGenerator reference;
    reference.patternGenerator->setRandomSeed (seed);
    // The reference pattern: what generate gives for this seed before any filter.
    const auto unfiltered = reference.patternGenerator->generate ("House", 0.8f);

    // The expected result is built by hand from the unfiltered pattern; row 0 is taken as the kick
    // and row 1 as the snare.
    auto reshaped = unfiltered;
    reshaped.steps[0].fill (0.0f);
    for (int cell : { 0, 6, 12, 18 })
        reshaped.steps[0][(size_t) cell] = 0.5f;
    int snareHits = 0;
    for (auto& cell : reshaped.steps[1])
        if (cell > 0.0f)
        {
            cell = 0.1f;
            ++snareHits;
        }
    // Without at least one snare hit the velocity step would change nothing, and the test could
    // not tell filtered from unfiltered.
    ASSERT_GT (snareHits, 0);

    // Only "reshape" is registered; "other" and the empty id name no preset, so those requests
    // must come back unfiltered.
    for (const char* presetId : { "reshape", "other", "" })
    {
        SCOPED_TRACE (presetId);
        LocalGenerator generator;
        generator.patternGenerator->setRandomSeed (seed);
        // The preset is registered under "house", so the request's genre "House & Deep House" has
        // to resolve to that key for the chain to apply.
        generator.patternFilter->presetsByGenre["house"] = { preset };
        BackendBridge bridge;
        bridge.setLocalGenerator (&generator);

        juce::String answer;
        int calls = 0;
        bridge.generatePatternWithPreset ("House & Deep House", presetId, 124,
                                          [&] (const juce::String& text, const juce::String&) { answer = text; ++calls; });

        EXPECT_EQ (calls, 1);
        const bool filtered = juce::String (presetId) == "reshape";
        EXPECT_EQ (answer, base64Of (generator.createMidiFile (filtered ? reshaped : unfiltered)));
        // Guards against the two expected patterns being equal, which would make the check above
        // pass either way.
        EXPECT_NE (answer, base64Of (generator.createMidiFile (filtered ? unfiltered : reshaped)));
    }
}
