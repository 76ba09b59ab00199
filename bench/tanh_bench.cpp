// Per-element cost of tanh: the C library's tanhf, FloatTanh::tanh and FloatTanh::tanhBlock on
// 64-element blocks.
//   tanh_bench [blocks per measurement, default 200000]
// Inputs are audio-like (mostly |x| < 5). Prints ns per element (best of five runs) and how
// often the fast path hands an element to the library fallback.

#include "FloatTanh.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace
{
constexpr int blockSize = 64;
constexpr int numInputBlocks = 256;

volatile float sink;

template <typename Fn>
double bestNsPerElement (const std::vector<float>& input, std::vector<float>& output, long blocks, Fn&& fn)
{
    double best = 1.0e30;
    for (int run = 0; run < 5; ++run)
    {
        const auto t0 = std::chrono::steady_clock::now();
        for (long b = 0; b < blocks; ++b)
        {
            const size_t offset = (size_t) (b % numInputBlocks) * blockSize;
            fn (input.data() + offset, output.data() + offset);
        }
        const auto t1 = std::chrono::steady_clock::now();
        sink = output[(size_t) (blocks % numInputBlocks) * blockSize];
        best = std::min (best, std::chrono::duration<double, std::nano> (t1 - t0).count() / ((double) blocks * blockSize));
    }
    return best;
}
} // namespace

int main (int argc, char** argv)
{
    const long blocks = argc > 1 ? std::max (1L, std::atol (argv[1])) : 200000L;

    std::mt19937 rng (1234);
    std::normal_distribution<float> dist (0.0f, 1.5f);
    std::vector<float> input ((size_t) numInputBlocks * blockSize);
    for (auto& v : input)
        v = dist (rng);
    std::vector<float> output (input.size());

    const double libNs = bestNsPerElement (input, output, blocks, [] (const float* in, float* out) {
        for (int i = 0; i < blockSize; ++i)
            out[i] = ::tanhf (in[i]);
    });
    const double scalarNs = bestNsPerElement (input, output, blocks, [] (const float* in, float* out) {
        for (int i = 0; i < blockSize; ++i)
            out[i] = FloatTanh::tanh (in[i]);
    });
    const double blockNs = bestNsPerElement (input, output, blocks, [] (const float* in, float* out) {
        FloatTanh::tanhBlock (in, out, blockSize);
    });

    std::printf ("tanhf (C library)     %6.2f ns/element\n", libNs);
    std::printf ("FloatTanh::tanh       %6.2f ns/element\n", scalarNs);
    std::printf ("FloatTanh::tanhBlock  %6.2f ns/element (n = %d)\n", blockNs, blockSize);

    // Fallback rate over every float in [2^-13, 10), where the fast path can need it.
    std::uint64_t total = 0, fallbacks = 0;
    float lo = FloatTanh::detail::smallLimit;
    std::uint32_t bits, end;
    std::memcpy (&bits, &lo, sizeof bits);
    const float hi = FloatTanh::detail::largeLimit;
    std::memcpy (&end, &hi, sizeof end);
    for (; bits < end; ++bits, ++total)
    {
        float x, r;
        std::memcpy (&x, &bits, sizeof x);
        if (! FloatTanh::detail::tryFast (x, r))
            ++fallbacks;
    }
    std::printf ("fallback: %llu of %llu floats in [2^-13, 10) (1 in %.0f)\n",
                 (unsigned long long) fallbacks, (unsigned long long) total,
                 fallbacks > 0 ? (double) total / (double) fallbacks : 0.0);
    return 0;
}
