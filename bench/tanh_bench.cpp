// Per-element cost of tanh: the C library's tanhf, FloatTanh::tanh, and FloatTanh::tanhBlock
// (each vector path the CPU has, and the one tanhBlock chooses) on blocks of 64 and 256.
//   tanh_bench [64-element blocks per measurement, default 200000]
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
constexpr int numInputElements = 256 * blockSize;

volatile float sink;

// fn (in, out) processes 'size' elements; 'blocks' is the work in 64-element blocks.
template <typename Fn>
double bestNsPerElement (const std::vector<float>& input, std::vector<float>& output, long blocks, int size, Fn&& fn)
{
    const long calls = std::max (1L, blocks * blockSize / size);
    const long numInputBlocks = numInputElements / size;
    double best = 1.0e30;
    for (int run = 0; run < 5; ++run)
    {
        const auto t0 = std::chrono::steady_clock::now();
        for (long b = 0; b < calls; ++b)
        {
            const size_t offset = (size_t) (b % numInputBlocks) * (size_t) size;
            fn (input.data() + offset, output.data() + offset);
        }
        const auto t1 = std::chrono::steady_clock::now();
        sink = output[(size_t) (calls % numInputBlocks) * (size_t) size];
        best = std::min (best, std::chrono::duration<double, std::nano> (t1 - t0).count() / ((double) calls * size));
    }
    return best;
}
} // namespace

int main (int argc, char** argv)
{
    const long blocks = argc > 1 ? std::max (1L, std::atol (argv[1])) : 200000L;

    std::mt19937 rng (1234);
    std::normal_distribution<float> dist (0.0f, 1.5f);
    std::vector<float> input ((size_t) numInputElements);
    for (auto& v : input)
        v = dist (rng);
    std::vector<float> output (input.size());

    const double libNs = bestNsPerElement (input, output, blocks, blockSize, [] (const float* in, float* out) {
        for (int i = 0; i < blockSize; ++i)
            out[i] = ::tanhf (in[i]);
    });
    const double scalarNs = bestNsPerElement (input, output, blocks, blockSize, [] (const float* in, float* out) {
        for (int i = 0; i < blockSize; ++i)
            out[i] = FloatTanh::tanh (in[i]);
    });

    std::printf ("tanhf (C library)     %6.2f ns/element\n", libNs);
    std::printf ("FloatTanh::tanh       %6.2f ns/element\n", scalarNs);

    struct Path
    {
        const char* name;
        FloatTanh::detail::BlockFunction function;
    };
    std::vector<Path> paths;
    char dispatchedName[64];
    std::snprintf (dispatchedName, sizeof dispatchedName, "tanhBlock (%s)", FloatTanh::detail::selectedBlockName());
    paths.push_back ({ dispatchedName, FloatTanh::tanhBlock });
#if defined(__SSE2__)
    paths.push_back ({ "SSE2", FloatTanh::detail::tanhBlockSse2 });
#endif
#if defined(FLOAT_TANH_HAS_WIDE_PATHS)
    if (CpuFeatures::hasAvx2())
        paths.push_back ({ "AVX2", FloatTanh::detail::tanhBlockAvx2 });
    if (CpuFeatures::hasAvx512())
        paths.push_back ({ "AVX-512F", FloatTanh::detail::tanhBlockAvx512 });
#endif

    std::printf ("%-22s %10s %10s   (ns/element)\n", "block path", "n = 64", "n = 256");
    for (const auto& path : paths)
    {
        const auto fn = path.function;
        const double ns64 = bestNsPerElement (input, output, blocks, 64, [fn] (const float* in, float* out) { fn (in, out, 64); });
        const double ns256 = bestNsPerElement (input, output, blocks, 256, [fn] (const float* in, float* out) { fn (in, out, 256); });
        std::printf ("%-22s %10.2f %10.2f\n", path.name, ns64, ns256);
    }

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
