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
juce::String base64Of (const juce::MidiFile& file)
{
    juce::MemoryOutputStream out;
    file.writeTo (out, 1);
    return juce::Base64::toBase64 (out.getData(), out.getDataSize());
}

// What a seeded generator produces for an internal genre, written as the request writes it.
juce::String expectedLocalAnswer (juce::int64 seed, const juce::String& internalGenre)
{
    LocalGenerator reference;
    reference.patternGenerator->setRandomSeed (seed);
    return base64Of (reference.createMidiFile (reference.patternGenerator->generate (internalGenre, 0.8f)));
}

struct Answer
{
    int calls = 0;
    juce::String text, error;
    std::thread::id thread;
};
}

TEST (GenerationRequest, AnswersLocallyBeforeReturningWithTheResolvedGenre)
{
    struct Case { const char* genre; const char* generatedAs; };
    const Case cases[] = {
        { "Hip Hop & Rap", "HipHop" }, { "Future Bass & Melodic Trap", "Trap" }, { "Trap House", "Trap" },
        { "Electro", "House" }, { "UKG", "UKG" },
        { "ukg", "ukg" },                // accepted as named: reaches the generator unchanged
        { "Drum & Bass", "HipHop" },     // unknown: the first available genre
    };

    // Nothing listens here: a request that reached the server would fail.
    const auto unusedUrl = "http://127.0.0.1:" + juce::String (LoopbackHttpServer::findUnusedPort());
    const juce::int64 seed = 77;

    for (const auto& c : cases)
    {
        for (bool withPreset : { true, false })
        {
            SCOPED_TRACE (juce::String (c.genre) + (withPreset ? " with preset" : " without preset"));
            LocalGenerator generator;
            generator.patternGenerator->setRandomSeed (seed);
            BackendBridge bridge;
            bridge.baseUrl = unusedUrl;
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

            ASSERT_EQ (answer.calls, 1);
            EXPECT_EQ (answer.thread, std::this_thread::get_id());
            EXPECT_EQ (answer.error, "");
            EXPECT_EQ (answer.text, expectedLocalAnswer (seed, c.generatedAs));
        }
    }
}

TEST (GenerationRequest, EmptyPatternStillAnswersLocallyWithAFile)
{
    LocalGenerator generator;
    PatternGenerator::GeneratedPattern empty;
    auto text = base64Of (generator.createMidiFile (empty));

    juce::MemoryOutputStream bytes;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (bytes, text));
    EXPECT_EQ (bytes.getDataSize(), 34u);
}

TEST (GenerationRequest, BuiltInPacksGenerateInAFittingGenre)
{
    pack_test_utils::ScopedTestBundle bundle;
    PackManager::getUserPacksRoot().createDirectory();
    PackManager::installBuiltInPacks();
    PackManager packs;
    packs.rescanPacks();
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

    LocalGenerator generator;

    for (const auto& pack : packs.packs)
    {
        SCOPED_TRACE (pack.pack_id);
        ASSERT_FALSE (pack.source_genres.isEmpty());

        for (const auto& genre : pack.source_genres)
        {
            ASSERT_EQ (expected.count (genre), 1u) << genre;
            EXPECT_TRUE (generator.hasGenre (genre)) << genre;
            EXPECT_EQ (generator.mapGenreToInternal (genre), expected.at (genre)) << genre;
        }

        ASSERT_EQ (byFamily.count (pack.style_family), 1u);
        EXPECT_EQ (generator.mapGenreToInternal (pack.source_genres[0]), byFamily.at (pack.style_family));
    }
}
