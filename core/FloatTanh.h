#pragma once

// Single-precision tanh that returns exactly (float) std::tanh ((double) x) for every float x,
// fast enough to run per sample and per voice on the audio thread.
//
// Method, in double precision, for a = 2 |x| (clamped to 2 * largeLimit):
//   a = k ln2 + r, |r| <= ln2 / 2, s = 2^k built from the exponent bits;
//   tanh (r / 2) ~ r O / E with O = o0 + o1 r^2, E = 1 + e1 r^2 + e2 r^4 (a minimax fit, relative
//   error below 2^-43.8 on that interval), so e^r ~ (E + r O) / (E - r O);
//   tanh |x| = (e^a - 1) / (e^a + 1) = ((s - 1) E + (s + 1) r O) / ((s + 1) E + (s - 1) r O),
//   which keeps full relative precision for small a as well (s = 1 there).
// The double result is then within about 2^-43 (relative) of the true value, so rounding it to
// float gives the reference unless it lies within that distance of a midpoint between two
// floats. Those inputs (about 1 in 65000 of the floats in [2^-13, 10)) are detected from the
// 29 bits the rounding drops and handed to the library's double tanh.
//
// The block form runs the same operations on 2 doubles per register (SSE2), 4 (AVX2) or 8
// (AVX-512F), in the same order and without fused multiply-adds, and takes the widest path the
// CPU has (chosen once when the program or plug-in library is loaded; see FloatTanh.cpp).
//
// Everything here is allocation-free and lock-free; the only library call is on the rare
// fallback path.

#include "CpuFeatures.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace FloatTanh
{
namespace detail
{
    // Below smallLimit tanh (x) rounds to x; from largeLimit up it rounds to +-1.
    constexpr float smallLimit = 0x1p-13f;
    constexpr float largeLimit = 10.0f;

    constexpr double invLn2 = 0x1.71547652b82fep0;
    constexpr double ln2 = 0x1.62e42fefa39efp-1;
    constexpr double roundShift = 0x1.8p52; // adding it leaves round (v) in the low mantissa bits

    // tanh (r / 2) ~ r (o0 + o1 r^2) / (1 + e1 r^2 + e2 r^4) for |r| <= ln2 / 2.
    constexpr double o0 = 0x1.ffffffffffdc4p-2;
    constexpr double o1 = 0x1.85fbd1a2bb480p-7;
    constexpr double e1 = 0x1.b6d449bcd97bcp-4;
    constexpr double e2 = 0x1.37c76f2f07c1ep-11;

    // A double within this many of its own units in the last place of a float rounding midpoint
    // is too close to round safely (the approximation error is far below it).
    constexpr std::uint32_t midpointMargin = 1u << 12;

    inline float reference (float x) noexcept
    {
        return (float) std::tanh ((double) x);
    }

    // tanh (a / 2) for 0 <= a <= 2 * largeLimit.
    inline double tanhOfHalf (double a) noexcept
    {
        const double shifted = a * invLn2 + roundShift;
        const double k = shifted - roundShift;

        std::uint64_t bits;
        std::memcpy (&bits, &shifted, sizeof bits);
        bits = (bits + 1023u) << 52; // the low bits of 'shifted' hold k
        double s;
        std::memcpy (&s, &bits, sizeof s);

        const double r = a - k * ln2;
        const double r2 = r * r;
        const double e = 1.0 + r2 * (e1 + r2 * e2);
        const double ro = r * (o0 + r2 * o1);
        const double sMinus = s - 1.0;
        const double sPlus = s + 1.0;
        return (sMinus * e + sPlus * ro) / (sPlus * e + sMinus * ro);
    }

    inline bool nearMidpoint (double y) noexcept
    {
        std::uint64_t bits;
        std::memcpy (&bits, &y, sizeof bits);
        const auto dropped = (std::uint32_t) bits & 0x1fffffffu; // the 29 bits a float drops
        return dropped - (0x10000000u - midpointMargin) < 2u * midpointMargin;
    }

    // The fast path alone: false when x needs the library fallback.
    inline bool tryFast (float x, float& result) noexcept
    {
        const float ax = std::fabs (x);
        if (! (ax >= smallLimit)) // small, zero, subnormal or NaN
        {
            result = x;
            return true;
        }
        const double y = tanhOfHalf (2.0 * (double) (ax < largeLimit ? ax : largeLimit));
        if (nearMidpoint (y))
            return false;
        result = std::copysign ((float) y, x);
        return true;
    }
} // namespace detail

inline float tanh (float x) noexcept
{
    float result;
    if (detail::tryFast (x, result))
        return result;
    return detail::reference (x);
}

namespace detail
{
    // The block paths: out[i] = FloatTanh::tanh (in[i]) for i < n, the same bits; in may equal out.
    using BlockFunction = void (*) (const float*, float*, int) noexcept;

    inline void tanhBlockScalar (const float* in, float* out, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
            out[i] = FloatTanh::tanh (in[i]);
    }

#if defined(__SSE2__)
    inline void tanhBlockSse2 (const float* in, float* out, int n) noexcept
    {
        const __m128 signMask = _mm_set1_ps (-0.0f);
        const __m128 twiceLarge = _mm_set1_ps (2.0f * largeLimit);
        const __m128d one = _mm_set1_pd (1.0);
        const __m128d shiftV = _mm_set1_pd (roundShift);
        const __m128i bias = _mm_set1_epi64x (1023);
        const __m128i marginOffset = _mm_set1_epi32 ((int) (8u * midpointMargin));
        const __m128i marginLimit = _mm_set1_epi32 ((int) (16u * midpointMargin + 0x80000000u));

        // tanhOfHalf on two lanes. No small-argument branch: there the result is within the error
        // bound of a / 2, which rounds back to x. NaN stays NaN.
        auto tanhOfHalf2 = [&] (__m128d a) noexcept
        {
            const __m128d shifted = _mm_add_pd (_mm_mul_pd (a, _mm_set1_pd (invLn2)), shiftV);
            const __m128d k = _mm_sub_pd (shifted, shiftV);
            const __m128d s = _mm_castsi128_pd (
                _mm_slli_epi64 (_mm_add_epi64 (_mm_castpd_si128 (shifted), bias), 52));

            const __m128d r = _mm_sub_pd (a, _mm_mul_pd (k, _mm_set1_pd (ln2)));
            const __m128d r2 = _mm_mul_pd (r, r);
            const __m128d e = _mm_add_pd (one, _mm_mul_pd (r2, _mm_add_pd (_mm_set1_pd (e1),
                                                                            _mm_mul_pd (r2, _mm_set1_pd (e2)))));
            const __m128d o = _mm_add_pd (_mm_set1_pd (o0), _mm_mul_pd (r2, _mm_set1_pd (o1)));
            const __m128d ro = _mm_mul_pd (r, o);
            const __m128d sMinus = _mm_sub_pd (s, one);
            const __m128d sPlus = _mm_add_pd (s, one);
            return _mm_div_pd (_mm_add_pd (_mm_mul_pd (sMinus, e), _mm_mul_pd (sPlus, ro)),
                               _mm_add_pd (_mm_mul_pd (sPlus, e), _mm_mul_pd (sMinus, ro)));
        };

        // Four results and a bit mask of the lanes that need the library fallback.
        auto four = [&] (__m128 x, int& fallback) noexcept
        {
            const __m128 sign = _mm_and_ps (x, signMask);
            const __m128 ax = _mm_andnot_ps (signMask, x);
            const __m128 a = _mm_min_ps (twiceLarge, _mm_add_ps (ax, ax)); // exact; NaN stays NaN

            const __m128d y0 = tanhOfHalf2 (_mm_cvtps_pd (a));
            const __m128d y1 = tanhOfHalf2 (_mm_cvtps_pd (_mm_movehl_ps (a, a)));
            const __m128 y = _mm_movelh_ps (_mm_cvtpd_ps (y0), _mm_cvtpd_ps (y1));

            // The low 32 bits of each double, shifted left by 3, are the 29 bits a float drops, with
            // the midpoint at 0x80000000; one signed compare tests the distance to it.
            const __m128i low = _mm_castps_si128 (_mm_shuffle_ps (_mm_castpd_ps (y0), _mm_castpd_ps (y1),
                                                                  _MM_SHUFFLE (2, 0, 2, 0)));
            const __m128i centred = _mm_add_epi32 (_mm_slli_epi32 (low, 3), marginOffset);
            fallback = _mm_movemask_ps (_mm_castsi128_ps (_mm_cmplt_epi32 (centred, marginLimit)));

            return _mm_or_ps (y, sign);
        };

        auto fixUp = [] (__m128 x, float* dest, int fallback, int count) noexcept
        {
            float saved[4];
            _mm_storeu_ps (saved, x);
            for (int j = 0; j < count; ++j)
                if ((fallback >> j) & 1)
                    dest[j] = reference (saved[j]);
        };

        int i = 0;
        for (; i + 4 <= n; i += 4)
        {
            const __m128 x = _mm_loadu_ps (in + i);
            int fallback;
            _mm_storeu_ps (out + i, four (x, fallback));
            if (fallback != 0)
                fixUp (x, out + i, fallback, 4);
        }

        if (i < n)
        {
            const int rest = n - i;
            float buffer[4] = {};
            for (int j = 0; j < rest; ++j)
                buffer[j] = in[i + j];
            const __m128 x = _mm_loadu_ps (buffer);
            int fallback;
            _mm_storeu_ps (buffer, four (x, fallback));
            for (int j = 0; j < rest; ++j)
                out[i + j] = buffer[j];
            if (fallback != 0)
                fixUp (x, out + i, fallback, rest);
        }
    }
#endif

    // The narrowest vector path the build has; the wider paths finish their tails with it.
    inline void tanhBlockNarrow (const float* in, float* out, int n) noexcept
    {
#if defined(__SSE2__)
        tanhBlockSse2 (in, out, n);
#else
        tanhBlockScalar (in, out, n);
#endif
    }

#if KORVALO_X86
 #define FLOAT_TANH_HAS_WIDE_PATHS 1

    // Only to be called when the CPU has the instructions (CpuFeatures).
    void tanhBlockAvx2 (const float* in, float* out, int n) noexcept;
    void tanhBlockAvx512 (const float* in, float* out, int n) noexcept;

    // The widest path this CPU has. It starts as the narrow path (constant-initialised, so a call
    // before the choice is made still gives the same bits) and is set during static
    // initialisation; the audio thread only loads it.
    extern std::atomic<BlockFunction> selectedBlock;
#endif

    // "SSE2", "AVX2", "AVX-512F" or "scalar": the path tanhBlock takes.
    const char* selectedBlockName() noexcept;
} // namespace detail

// out[i] = FloatTanh::tanh (in[i]) for i < n, the same bits; in may equal out.
inline void tanhBlock (const float* in, float* out, int n) noexcept
{
#if defined(FLOAT_TANH_HAS_WIDE_PATHS)
    detail::selectedBlock.load (std::memory_order_relaxed) (in, out, n);
#else
    detail::tanhBlockNarrow (in, out, n);
#endif
}

} // namespace FloatTanh
