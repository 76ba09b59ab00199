/*
 * Checks FloatTanh's scalar and block tanh against std::tanh computed in double and rounded once
 * to float, requiring identical bits, except that any NaN matches any NaN. The exhaustive test
 * splits all 2^32 bit patterns into chunks that worker threads claim through an atomic counter.
 * Each chunk runs through the scalar function and every block path this CPU offers, using uneven
 * block lengths both out of place and in place, and a mutex guards the shared list of example
 * failures. Other tests pin special values, check that blocks write exactly n results inside a
 * real-time section, and check that tanhBlock has selected the widest available path.
 */
#include "FloatTanh.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
std::uint32_t bitsOf (float v)
{
    std::uint32_t b;
    // Copies the float's bytes into an integer to read its bit pattern without casting pointers
    // between types.
    std::memcpy (&b, &v, sizeof b);
    return b;
}

float fromBits (std::uint32_t b)
{
    float v;
    std::memcpy (&v, &b, sizeof v);
    return v;
}

float referenceTanh (float x)
{
    return (float) std::tanh ((double) x);
}

bool sameResult (float got, float expected)
{
    // Comparing bits tells 0 from -0. NaNs are matched by kind only, so differing payloads are
    // accepted.
    return std::isnan (expected) ? std::isnan (got) : bitsOf (got) == bitsOf (expected);
}

std::string describe (float x, float got, float expected, const std::string& path)
{
    char text[160];
    // snprintf truncates a longer message to the buffer rather than overrunning it.
    std::snprintf (text, sizeof text, "%s: x = %a (0x%08x) gave %a, expected %a", path.c_str(), (double) x,
                   (unsigned) bitsOf (x), (double) got, (double) expected);
    return text;
}

struct BlockPath
{
    std::string name;
    // Called as function(in, out, n), the way every test here uses it.
    FloatTanh::detail::BlockFunction function;
};

// The block paths this CPU can run, narrowest first.
std::vector<BlockPath> availableBlockPaths()
{
    using namespace FloatTanh::detail;
    std::vector<BlockPath> paths;
#if defined(__SSE2__)
    paths.push_back ({ "SSE2", tanhBlockSse2 });
#else
    paths.push_back ({ "scalar", tanhBlockScalar });
#endif
#if defined(FLOAT_TANH_HAS_WIDE_PATHS)
    // Wider paths are added only when the CPU reports the feature, so paths.back() is always the
    // widest path that can run.
    if (CpuFeatures::hasAvx2())
        paths.push_back ({ "AVX2", tanhBlockAvx2 });
    if (CpuFeatures::hasAvx512())
        paths.push_back ({ "AVX-512F", tanhBlockAvx512 });
#endif
    return paths;
}

std::string namesOf (const std::vector<BlockPath>& paths)
{
    std::string names;
    for (const auto& p : paths)
        names += (names.empty() ? "" : ", ") + p.name;
    return names;
}
} // namespace

// Every one of the 2^32 bit patterns, through the scalar function and each block path the CPU
// has (in blocks of awkward sizes, so that the wider paths hand tails of every length to the
// narrower ones, out of place and in place), against the rounded double tanh.
TEST (FloatTanh, EveryFloatMatchesRoundedDoubleTanhBitForBit)
{
    // 2^32 does not fit in 32 bits, so the counter is 64-bit and can run past the end without
    // wrapping.
    constexpr std::uint64_t numPatterns = std::uint64_t { 1 } << 32;
    // 4096 patterns per chunk, giving 2^20 chunks in all.
    constexpr std::uint32_t chunk = 1u << 12;
    // The sizes mix block widths with odd remainders. One round of out-of-place sizes totals 295
    // and one round of in-place sizes totals 124, so blocks start at many different offsets.
    static constexpr int outOfPlaceSizes[] = { 64, 61, 7, 1, 128, 3, 31 };
    static constexpr int inPlaceSizes[] = { 13, 64, 5, 2, 4, 9, 27 };
    constexpr int numSizes = (int) std::size (outOfPlaceSizes);
    // Both lists are indexed by the same s % numSizes.
    static_assert (std::size (inPlaceSizes) == numSizes);

    const auto paths = availableBlockPaths();
    std::printf ("block paths checked: %s\n", namesOf (paths).c_str());

    std::atomic<std::uint64_t> next { 0 };
    std::atomic<std::uint64_t> mismatches { 0 };
    std::mutex examplesLock;
    std::vector<std::string> examples;

    auto worker = [&]
    {
        std::vector<float> in (chunk), expected (chunk), out (chunk), inPlace (chunk);
        // Mismatches are counted per worker and added to the shared total once at the end, so the
        // atomic is touched rarely.
        std::uint64_t localMismatches = 0;

        auto report = [&] (float x, float got, float want, const std::string& path)
        {
            // Formats at most four examples per worker and sixteen in all, so a broken path cannot
            // flood the output; the count still includes every mismatch.
            if (++localMismatches <= 4)
            {
                std::lock_guard<std::mutex> guard (examplesLock);
                if (examples.size() < 16)
                    examples.push_back (describe (x, got, want, path));
            }
        };

        for (;;)
        {
            const std::uint64_t start = next.fetch_add (chunk);
            if (start >= numPatterns)
                break;

            for (std::uint32_t j = 0; j < chunk; ++j)
            {
                // start is a multiple of 4096 below 2^32 and j is below 4096, so the cast to 32
                // bits never wraps.
                in[j] = fromBits ((std::uint32_t) (start + j));
                expected[j] = referenceTanh (in[j]);
            }

            for (std::uint32_t j = 0; j < chunk; ++j)
            {
                const float scalar = FloatTanh::tanh (in[j]);
                if (! sameResult (scalar, expected[j]))
                    report (in[j], scalar, expected[j], "tanh");
            }

            for (const auto& path : paths)
            {
                for (int pos = 0, s = 0; pos < (int) chunk; ++s)
                {
                    // Out of place, 13 rounds of 295 reach 3835, and the next five sizes end
                    // exactly at 4096.
                    const int n = std::min (outOfPlaceSizes[s % numSizes], (int) chunk - pos);
                    path.function (in.data() + pos, out.data() + pos, n);
                    pos += n;
                }

                // Fresh copy of the inputs, so the in-place pass works in its own buffer and
                // leaves in untouched.
                inPlace = in;
                for (int pos = 0, s = 0; pos < (int) chunk; ++s)
                {
                    // The last block is cut to what remains: 33 rounds of 124 reach 4092, so the
                    // next 13 is cut to 4.
                    const int n = std::min (inPlaceSizes[s % numSizes], (int) chunk - pos);
                    path.function (inPlace.data() + pos, inPlace.data() + pos, n);
                    pos += n;
                }

                for (std::uint32_t j = 0; j < chunk; ++j)
                {
                    if (! sameResult (out[j], expected[j]))
                        report (in[j], out[j], expected[j], path.name);
                    if (! sameResult (inPlace[j], expected[j]))
                        report (in[j], inPlace[j], expected[j], path.name + " in place");
                }
            }
        }
        mismatches += localMismatches;
    };

    // hardware_concurrency may report 0, hence at least one worker.
    const unsigned numWorkers = std::max (1u, std::thread::hardware_concurrency());
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < numWorkers; ++w)
        workers.emplace_back (worker);
    for (auto& t : workers)
        t.join();

    // The total is checked first; each stored example is then reported as its own failure.
    EXPECT_EQ (mismatches.load(), 0u);
    for (const auto& e : examples)
        ADD_FAILURE() << e;
}

TEST (FloatTanh, SpecialValuesAndTheEngineOperatingPoints)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float maxFloat = std::numeric_limits<float>::max();
    const float tiniest = std::numeric_limits<float>::denorm_min();
    // 0x007fffff has a zero exponent and every mantissa bit set, making it the largest subnormal.
    const float largestSubnormal = fromBits (0x007fffffu);

    struct Case { float x; float expected; };
    const Case cases[] = {
        { 0.0f, 0.0f },
        { -0.0f, -0.0f },
        { inf, 1.0f },
        { -inf, -1.0f },
        { maxFloat, 1.0f },
        { -maxFloat, -1.0f },
        { tiniest, tiniest },
        { -tiniest, -tiniest },
        { largestSubnormal, largestSubnormal },
        { -largestSubnormal, -largestSubnormal },
        { 1.3f, 0.8617231f },             // the soft clip's normaliser
        { 1.0f, 0x1.85efacp-1f },         // saturation drives 1 .. 5
        { 2.0f, 0x1.ed9506p-1f },
        { 3.0f, 0x1.fd77d2p-1f },
        { 4.0f, 0x1.ffa818p-1f },
        { -5.0f, -0x1.fff41ap-1f },
        { 9.0f, 0x1.fffffep-1f },         // still below 1 ...
        { 9.1f, 1.0f },                   // ... and 1 from here up
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (describe (c.x, FloatTanh::tanh (c.x), c.expected, "case"));
        EXPECT_EQ (bitsOf (FloatTanh::tanh (c.x)), bitsOf (c.expected));
        // Prefilled, so a block call that wrote nothing would fail the comparison.
        float block = 123.0f;
        FloatTanh::tanhBlock (&c.x, &block, 1);
        EXPECT_EQ (bitsOf (block), bitsOf (c.expected));
    }

    for (const float nan : { std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::signaling_NaN() })
    {
        EXPECT_TRUE (std::isnan (FloatTanh::tanh (nan)));
        // Ordinary lanes surround each NaN, to check that a NaN does not disturb its neighbours:
        // -0 keeps its sign and 2 gives the same value as in the table.
        float block[5] = { 0.5f, nan, -0.0f, nan, 2.0f };
        FloatTanh::tanhBlock (block, block, 5);
        EXPECT_TRUE (std::isnan (block[1]) && std::isnan (block[3]));
        EXPECT_EQ (bitsOf (block[2]), bitsOf (-0.0f));
        EXPECT_EQ (block[4], 0x1.ed9506p-1f);
    }
}

// Blocks of every length up to 40 through each path and through tanhBlock, the lanes cycling
// through different kinds of input, including ones the fast path hands to the library fallback:
// each writes exactly n results, the same as the scalar function, with no allocation or
// blocking on the way (checked by the real-time checker).
TEST (FloatTanh, BlockWritesExactlyNResultsAndStaysRealtimeSafe)
{
    std::vector<float> needFallback;
    // Positive floats rise with their bit patterns, so this walks upward from 1 and keeps the
    // first three values tryFast rejects. The assert fails if fewer than three exist below 10.
    for (std::uint32_t b = bitsOf (1.0f); b < bitsOf (10.0f) && needFallback.size() < 3; ++b)
    {
        float ignored;
        if (! FloatTanh::detail::tryFast (fromBits (b), ignored))
            needFallback.push_back (fromBits (b));
    }
    ASSERT_EQ (needFallback.size(), 3u);

    // Eleven values, so lane i takes pool[i % 11], and longer blocks repeat the mix at shifted
    // lane positions.
    const float pool[] = { needFallback[0], -0.3f, needFallback[1], 7.0e-5f, 1.3f, -needFallback[2],
                           std::numeric_limits<float>::quiet_NaN(), -20.0f, 0.0f, needFallback[2], -1.0e-30f };
    constexpr int maxN = 40;
    // Slots from n onward must keep this value, proving no path writes beyond n.
    constexpr float sentinel = -777.0f;

    auto paths = availableBlockPaths();
    // tanhBlock itself is checked as one more path.
    paths.push_back ({ "tanhBlock", FloatTanh::tanhBlock });

    for (const auto& path : paths)
    {
        for (int n = 0; n <= maxN; ++n)
        {
            // Eight spare slots past maxN catch any write beyond the largest n.
            float in[maxN + 8], out[maxN + 8];
            std::fill (std::begin (out), std::end (out), sentinel);
            for (int i = 0; i < n; ++i)
                in[i] = pool[i % (int) std::size (pool)];
            {
                // Only the call runs inside the real-time section; filling and checking happen
                // outside it.
                testing_helpers::ScopedRealtimeSection realtime;
                path.function (in, out, n);
            }
            for (int i = 0; i < n; ++i)
                EXPECT_TRUE (sameResult (out[i], referenceTanh (in[i]))) << path.name << ", n = " << n << ", lane " << i;
            for (int i = n; i < maxN + 8; ++i)
                EXPECT_EQ (out[i], sentinel) << path.name << ", n = " << n << ", lane " << i;
        }
    }

    // The scalar function must also reach the fallback without allocating or blocking.
    for (const float x : needFallback)
    {
        float scalar;
        {
            testing_helpers::ScopedRealtimeSection realtime;
            scalar = FloatTanh::tanh (x);
        }
        EXPECT_EQ (bitsOf (scalar), bitsOf (referenceTanh (x)));
    }
}

// tanhBlock takes the widest path the CPU has.
TEST (FloatTanh, BlockTakesTheWidestPathTheCpuHas)
{
    const auto paths = availableBlockPaths();
    std::printf ("tanhBlock takes the %s path\n", FloatTanh::detail::selectedBlockName());
    // The selected path's name must match the last, and therefore widest, entry.
    EXPECT_EQ (FloatTanh::detail::selectedBlockName(), paths.back().name);
#if defined(FLOAT_TANH_HAS_WIDE_PATHS)
    // selectedBlock is atomic; the pointer it holds must be the widest path's function.
    EXPECT_EQ (FloatTanh::detail::selectedBlock.load(), paths.back().function);
#endif
}
