#include "FloatTanh.h"

// The AVX2 and AVX-512F block paths and the choice between them. They repeat the SSE2 path's
// double operations in the same order on wider registers; FMA stays off (no "fma" target, and
// this file is built with -ffp-contract=off, which matters for AVX-512F: it has fused
// multiply-adds of its own). Results are therefore the same bits on every path.

#if defined(FLOAT_TANH_HAS_WIDE_PATHS)

 #if defined(__GNUC__) && ! defined(__clang__)
  // GCC 12 warns about the AVX-512 intrinsics' own deliberately undefined pass-through values.
  #pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
 #endif

 #include <immintrin.h>

 #define FLOAT_TANH_AVX2 __attribute__ ((target ("avx2"), always_inline)) inline
 #define FLOAT_TANH_AVX512 __attribute__ ((target ("avx512f"), always_inline)) inline

namespace FloatTanh
{
namespace detail
{
namespace
{
    FLOAT_TANH_AVX2 __m256d tanhOfHalf4 (__m256d a) noexcept
    {
        const __m256d one = _mm256_set1_pd (1.0);
        const __m256d shiftV = _mm256_set1_pd (roundShift);

        const __m256d shifted = _mm256_add_pd (_mm256_mul_pd (a, _mm256_set1_pd (invLn2)), shiftV);
        const __m256d k = _mm256_sub_pd (shifted, shiftV);
        const __m256d s = _mm256_castsi256_pd (
            _mm256_slli_epi64 (_mm256_add_epi64 (_mm256_castpd_si256 (shifted), _mm256_set1_epi64x (1023)), 52));

        const __m256d r = _mm256_sub_pd (a, _mm256_mul_pd (k, _mm256_set1_pd (ln2)));
        const __m256d r2 = _mm256_mul_pd (r, r);
        const __m256d e = _mm256_add_pd (one, _mm256_mul_pd (r2, _mm256_add_pd (_mm256_set1_pd (e1),
                                                                                _mm256_mul_pd (r2, _mm256_set1_pd (e2)))));
        const __m256d o = _mm256_add_pd (_mm256_set1_pd (o0), _mm256_mul_pd (r2, _mm256_set1_pd (o1)));
        const __m256d ro = _mm256_mul_pd (r, o);
        const __m256d sMinus = _mm256_sub_pd (s, one);
        const __m256d sPlus = _mm256_add_pd (s, one);
        return _mm256_div_pd (_mm256_add_pd (_mm256_mul_pd (sMinus, e), _mm256_mul_pd (sPlus, ro)),
                              _mm256_add_pd (_mm256_mul_pd (sPlus, e), _mm256_mul_pd (sMinus, ro)));
    }

    // Eight results and a bit mask of the lanes that need the library fallback.
    FLOAT_TANH_AVX2 __m256 eight (__m256 x, int& fallback) noexcept
    {
        const __m256 signMask = _mm256_set1_ps (-0.0f);
        const __m256 sign = _mm256_and_ps (x, signMask);
        const __m256 ax = _mm256_andnot_ps (signMask, x);
        const __m256 a = _mm256_min_ps (_mm256_set1_ps (2.0f * largeLimit), _mm256_add_ps (ax, ax));

        const __m256d y0 = tanhOfHalf4 (_mm256_cvtps_pd (_mm256_castps256_ps128 (a)));
        const __m256d y1 = tanhOfHalf4 (_mm256_cvtps_pd (_mm256_extractf128_ps (a, 1)));
        const __m256 y = _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm256_cvtpd_ps (y0)), _mm256_cvtpd_ps (y1), 1);

        // The low 32 bits of each double, as in the SSE2 path. The shuffle works within 128-bit
        // halves and leaves them in the order 0 1 4 5 2 3 6 7; the permute puts them back.
        const __m256i lowShuffled = _mm256_castps_si256 (
            _mm256_shuffle_ps (_mm256_castpd_ps (y0), _mm256_castpd_ps (y1), _MM_SHUFFLE (2, 0, 2, 0)));
        const __m256i low = _mm256_permute4x64_epi64 (lowShuffled, _MM_SHUFFLE (3, 1, 2, 0));
        const __m256i centred = _mm256_add_epi32 (_mm256_slli_epi32 (low, 3), _mm256_set1_epi32 ((int) (8u * midpointMargin)));
        const __m256i limit = _mm256_set1_epi32 ((int) (16u * midpointMargin + 0x80000000u));
        fallback = _mm256_movemask_ps (_mm256_castsi256_ps (_mm256_cmpgt_epi32 (limit, centred)));

        return _mm256_or_ps (y, sign);
    }

    FLOAT_TANH_AVX512 __m512d tanhOfHalf8 (__m512d a) noexcept
    {
        const __m512d one = _mm512_set1_pd (1.0);
        const __m512d shiftV = _mm512_set1_pd (roundShift);

        const __m512d shifted = _mm512_add_pd (_mm512_mul_pd (a, _mm512_set1_pd (invLn2)), shiftV);
        const __m512d k = _mm512_sub_pd (shifted, shiftV);
        const __m512d s = _mm512_castsi512_pd (
            _mm512_slli_epi64 (_mm512_add_epi64 (_mm512_castpd_si512 (shifted), _mm512_set1_epi64 (1023)), 52));

        const __m512d r = _mm512_sub_pd (a, _mm512_mul_pd (k, _mm512_set1_pd (ln2)));
        const __m512d r2 = _mm512_mul_pd (r, r);
        const __m512d e = _mm512_add_pd (one, _mm512_mul_pd (r2, _mm512_add_pd (_mm512_set1_pd (e1),
                                                                                _mm512_mul_pd (r2, _mm512_set1_pd (e2)))));
        const __m512d o = _mm512_add_pd (_mm512_set1_pd (o0), _mm512_mul_pd (r2, _mm512_set1_pd (o1)));
        const __m512d ro = _mm512_mul_pd (r, o);
        const __m512d sMinus = _mm512_sub_pd (s, one);
        const __m512d sPlus = _mm512_add_pd (s, one);
        return _mm512_div_pd (_mm512_add_pd (_mm512_mul_pd (sMinus, e), _mm512_mul_pd (sPlus, ro)),
                              _mm512_add_pd (_mm512_mul_pd (sPlus, e), _mm512_mul_pd (sMinus, ro)));
    }

    // Sixteen results and a bit mask of the lanes that need the library fallback. AVX-512F has no
    // float bitwise operations, so the sign is handled as integers.
    FLOAT_TANH_AVX512 __m512 sixteen (__m512 x, int& fallback) noexcept
    {
        const __m512i signMask = _mm512_set1_epi32 ((int) 0x80000000u);
        const __m512i xBits = _mm512_castps_si512 (x);
        const __m512i sign = _mm512_and_si512 (xBits, signMask);
        const __m512 ax = _mm512_castsi512_ps (_mm512_andnot_si512 (signMask, xBits));
        const __m512 a = _mm512_min_ps (_mm512_set1_ps (2.0f * largeLimit), _mm512_add_ps (ax, ax));

        const __m256 aHigh = _mm256_castpd_ps (_mm512_extractf64x4_pd (_mm512_castps_pd (a), 1));
        const __m512d y0 = tanhOfHalf8 (_mm512_cvtps_pd (_mm512_castps512_ps256 (a)));
        const __m512d y1 = tanhOfHalf8 (_mm512_cvtps_pd (aHigh));
        const __m512d y = _mm512_insertf64x4 (_mm512_castpd256_pd512 (_mm256_castps_pd (_mm512_cvtpd_ps (y0))),
                                              _mm256_castps_pd (_mm512_cvtpd_ps (y1)), 1);

        // The low 32 bits of each double, as in the SSE2 path: the even 32-bit words of y0, y1.
        const __m512i evenWords = _mm512_setr_epi32 (0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
        const __m512i low = _mm512_permutex2var_epi32 (_mm512_castpd_si512 (y0), evenWords, _mm512_castpd_si512 (y1));
        const __m512i centred = _mm512_add_epi32 (_mm512_slli_epi32 (low, 3), _mm512_set1_epi32 ((int) (8u * midpointMargin)));
        const __m512i limit = _mm512_set1_epi32 ((int) (16u * midpointMargin + 0x80000000u));
        fallback = (int) _mm512_cmplt_epi32_mask (centred, limit);

        return _mm512_castsi512_ps (_mm512_or_si512 (_mm512_castpd_si512 (y), sign));
    }

    template <int count>
    void fixUp (const float* saved, float* dest, int fallback) noexcept
    {
        for (int j = 0; j < count; ++j)
            if ((fallback >> j) & 1)
                dest[j] = reference (saved[j]);
    }
} // namespace

__attribute__ ((target ("avx2"))) void tanhBlockAvx2 (const float* in, float* out, int n) noexcept
{
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const __m256 x = _mm256_loadu_ps (in + i);
        int fallback;
        _mm256_storeu_ps (out + i, eight (x, fallback));
        if (fallback != 0)
        {
            float saved[8];
            _mm256_storeu_ps (saved, x);
            fixUp<8> (saved, out + i, fallback);
        }
    }
    if (i < n)
        tanhBlockNarrow (in + i, out + i, n - i);
}

__attribute__ ((target ("avx512f"))) void tanhBlockAvx512 (const float* in, float* out, int n) noexcept
{
    int i = 0;
    for (; i + 16 <= n; i += 16)
    {
        const __m512 x = _mm512_loadu_ps (in + i);
        int fallback;
        _mm512_storeu_ps (out + i, sixteen (x, fallback));
        if (fallback != 0)
        {
            float saved[16];
            _mm512_storeu_ps (saved, x);
            fixUp<16> (saved, out + i, fallback);
        }
    }
    if (i < n)
        tanhBlockAvx2 (in + i, out + i, n - i); // every CPU with AVX-512F has AVX2
}

std::atomic<BlockFunction> selectedBlock { tanhBlockNarrow };
static_assert (std::atomic<BlockFunction>::is_always_lock_free);

namespace
{
    // Runs during static initialisation, when the program starts or the plug-in library is loaded.
    struct SelectWidestPath
    {
        SelectWidestPath() noexcept
        {
            selectedBlock.store (CpuFeatures::hasAvx512() ? tanhBlockAvx512
                                 : CpuFeatures::hasAvx2() ? tanhBlockAvx2 : tanhBlockNarrow,
                                 std::memory_order_relaxed);
        }
    } selectWidestPath;
} // namespace

const char* selectedBlockName() noexcept
{
    const auto path = selectedBlock.load (std::memory_order_relaxed);
    if (path == tanhBlockAvx512)
        return "AVX-512F";
    if (path == tanhBlockAvx2)
        return "AVX2";
 #if defined(__SSE2__)
    return "SSE2";
 #else
    return "scalar";
 #endif
}
} // namespace detail
} // namespace FloatTanh

#else

namespace FloatTanh::detail
{
const char* selectedBlockName() noexcept
{
 #if defined(__SSE2__)
    return "SSE2";
 #else
    return "scalar";
 #endif
}
} // namespace FloatTanh::detail

#endif
