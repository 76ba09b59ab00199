/*
 * Checks TrackEditPanel::generateEuclideanPattern in three ways: against a table of known
 * patterns, over a sweep of arguments for length and hit count, and for rotation behaving as a
 * cyclic shift. Each pattern is rendered as text so that a failure prints the whole row.
 */
#include "TrackEditPanel.h"

#include <gtest/gtest.h>

namespace
{
// Renders a pattern as one character per step, "x" for a hit and "." for a rest, so that EXPECT_EQ
// shows both rows on a mismatch.
juce::String asText (const juce::Array<bool>& pattern)
{
    juce::String text;
    for (auto hit : pattern)
        text << (hit ? "x" : ".");
    return text;
}

struct EuclidCase
{
    int hits, steps, rotation;
    const char* expected;
};
}

TEST (EuclideanPattern, TableOfHitsStepsAndRotations)
{
    // Hits above steps give every step a hit, as in the 9/8 row. Zero or negative steps give an
    // empty pattern. A rotation equal to the length wraps to no shift. Rotation 1 of "x..x..x."
    // reads it from cell 1 on, giving "..x..x.x".
    const EuclidCase cases[] = {
        { 3, 8, 0, "x..x..x." },
        { 5, 8, 0, "x.x.x.xx" },
        { 4, 16, 0, "x...x...x...x..." },
        { 5, 16, 0, "x..x..x..x..x..." },
        { 7, 16, 0, "x..x..x.x.x.x.x." },
        { 13, 16, 0, "x.x.x.xxxxxxxxxx" },
        { 2, 5, 0, "x.x.." },
        { 3, 4, 0, "xxx." },
        { 5, 12, 0, "x..x..x.x.x." },
        { 7, 12, 0, "x.x.x.x.x.xx" },
        { 8, 8, 0, "xxxxxxxx" },
        { 9, 8, 0, "xxxxxxxx" },
        { 1, 4, 1, "...x" },
        { 3, 8, 1, "..x..x.x" },
        { 3, 8, -1, ".x..x..x" },
        { 3, 8, 8, "x..x..x." },
        { 0, 16, 5, "................" },
        { 4, 0, 0, "" },
        { 4, -3, 0, "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (asText (TrackEditPanel::generateEuclideanPattern (c.hits, c.steps, c.rotation)), juce::String (c.expected))
            << "hits " << c.hits << ", steps " << c.steps << ", rotation " << c.rotation;
}

TEST (EuclideanPattern, SizeAndHitCountHoldForEveryArgument)
{
    for (int steps = 1; steps <= 64; ++steps)
    {
        // Hits run past both ends of the valid range, so the count check below relies on clamping
        // them into 0..steps.
        for (int hits = -2; hits <= steps + 2; ++hits)
        {
            for (int rotation : { -steps - 3, -1, 0, 1, steps, 3 * steps + 5 })
            {
                const auto pattern = TrackEditPanel::generateEuclideanPattern (hits, steps, rotation);
                ASSERT_EQ (pattern.size(), steps);

                int count = 0;
                for (auto hit : pattern)
                    count += hit ? 1 : 0;
                ASSERT_EQ (count, juce::jlimit (0, steps, hits)) << hits << "/" << steps << " rot " << rotation;
            }
        }
    }
}

TEST (EuclideanPattern, RotationMovesHitsEarlierAndWraps)
{
    // A rotation of r equals the unrotated pattern read from cell r on; negative rotations go the other way.
    for (int rotation : { 1, 5, 15, 16, 17, -1, -16, -33 })
    {
        const auto plain = TrackEditPanel::generateEuclideanPattern (5, 16, 0);
        const auto turned = TrackEditPanel::generateEuclideanPattern (5, 16, rotation);
        // Maps any rotation into 0..15 despite C++ giving negative remainders: -33 % 16 is -1,
        // plus 16 is 15.
        const int r = ((rotation % 16) + 16) % 16;
        for (int i = 0; i < 16; ++i)
            ASSERT_EQ (turned[i], plain[(i + r) % 16]) << "rotation " << rotation << " cell " << i;
    }
}
