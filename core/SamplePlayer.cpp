/*
 * Loads audio files into interleaved float buffers, hands each new buffer to the renderer and
 * plays triggered one-shot voices on every track. A loader calls publish, which under a mutex puts
 * the buffer in the pending slot; the renderer's next call to current() moves it to live and
 * pushes the old live buffer onto a retired stack, which only loaders free (in publish or
 * releaseRetired). trigger restarts the track's next voice in turn, taking pitch, gain, envelope,
 * filter and saturation from the track's atomic settings. renderAdd renders runs of up to 64
 * samples: interpolation and envelope per voice (four voices at once with AVX2 when they allow),
 * then filters, saturation and level in four lanes, summed into the mix.
 */
#include "SamplePlayer.h"
#include "CpuFeatures.h"
#include "FloatTanh.h"
#include "SafeJson.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#if KORVALO_X86
 #include <immintrin.h>
#endif

namespace
{
// Fallbacks for a setting that loads as NaN or infinity. defaultLowCut and defaultHighCut also
// mark the filters as off: a low cut at or below 20 Hz, or a high cut at or above 20000 Hz, gives
// a pass-through filter.
constexpr float defaultGain = 0.0f;
constexpr float defaultPitch = 0.0f;
constexpr float defaultLowCut = 20.0f;
constexpr float defaultHighCut = 20000.0f;
constexpr float defaultSaturation = 0.0f;
constexpr float defaultAttack = 0.0f;
constexpr float defaultDecay = 5000.0f;
constexpr float defaultStartPoint = 0.0f;
// Playback rate used when the track's own rate is zero, negative or not finite.
constexpr double defaultRate = 44100.0;

// Cut-offs are kept below Nyquist at the running rate.
constexpr double maxCutoffRatio = 0.45;
// Floor for the low-pass cut-off: a high cut of 5 Hz gives a 20 Hz filter.
constexpr double minLowPassCutoff = 20.0;

// NaN and both infinities give the fallback; every finite value, however large, passes.
float finiteOr (float value, float fallback) noexcept
{
    return std::isfinite (value) ? value : fallback;
}

// Relaxed load: each setting is read as a single value and orders no other data.
float loadSetting (const std::atomic<float>& setting, float fallback) noexcept
{
    return finiteOr (setting.load (std::memory_order_relaxed), fallback);
}

// Rejects zero, negative, NaN and infinite rates; trigger divides by the rate to get its step and
// envelope sizes.
bool isUsableRate (double rate) noexcept
{
    return std::isfinite (rate) && rate > 0.0;
}

// The caller must own the whole list, which it gets by exchanging the stack's head for null; a
// null list frees nothing.
void deleteList (SampleData::Buffer* list) noexcept
{
    while (list != nullptr)
    {
        auto* next = list->nextRetired;
        delete list;
        list = next;
    }
}
}

//==============================================================================
SampleData::~SampleData()
{
    // Each slot is emptied with an exchange, so every buffer is freed exactly once.
    delete pending.exchange (nullptr);
    delete live.exchange (nullptr);
    deleteList (retired.exchange (nullptr));
}

// The relaxed check keeps the common case, nothing pending, to a single load. A pending buffer is
// taken with an exchange, so only one caller can install it; the buffer it replaces is not freed
// here but pushed onto the retired stack for a loader to free.
const SampleData::Buffer* SampleData::current() const noexcept
{
    if (pending.load (std::memory_order_relaxed) != nullptr)
    {
        if (auto* fresh = pending.exchange (nullptr, std::memory_order_acq_rel))
        {
            if (auto* old = live.exchange (fresh, std::memory_order_acq_rel))
                pushRetired (old);
            return fresh;
        }
    }

    return live.load (std::memory_order_relaxed);
}

// Push onto the retired stack: a failed compare-exchange reloads head, so the link is rewritten
// before every retry; release ordering makes the link visible to the loader's acquire exchange.
void SampleData::pushRetired (Buffer* buffer) const noexcept
{
    auto* head = retired.load (std::memory_order_relaxed);
    do
    {
        buffer->nextRetired = head;
    } while (! retired.compare_exchange_weak (head, buffer, std::memory_order_release, std::memory_order_relaxed));
}

// Like size, data and operator[], goes through current(), so any of them may install a pending
// buffer.
bool SampleData::empty() const noexcept
{
    auto* buffer = current();
    return buffer == nullptr || buffer->samples.empty();
}

std::size_t SampleData::size() const noexcept
{
    auto* buffer = current();
    return buffer == nullptr ? 0 : buffer->samples.size();
}

const float* SampleData::data() const noexcept
{
    auto* buffer = current();
    return buffer == nullptr ? nullptr : buffer->samples.data();
}

// An index past the end, or no buffer at all, reads as silence.
float SampleData::operator[] (std::size_t index) const noexcept
{
    auto* buffer = current();
    return (buffer != nullptr && index < buffer->samples.size()) ? buffer->samples[index] : 0.0f;
}

// Pending is checked first because it is newer than live. The whole copy happens under the mutex,
// so the buffer cannot be freed while it is being read. Returns false, leaving the outputs
// untouched, when there is no buffer or it is empty.
bool SampleData::copyNewest (std::vector<float>& samples, int& numChannels, double& sourceSampleRate) const
{
    // Buffers are freed only under the loaders' mutex; the renderer moves a pending buffer to
    // live only while one is pending, and nothing is published while the mutex is held.
    const std::lock_guard<std::mutex> lock (loaderMutex);

    const auto* buffer = pending.load (std::memory_order_acquire);
    if (buffer == nullptr)
        buffer = live.load (std::memory_order_acquire);

    if (buffer == nullptr || buffer->samples.empty())
        return false;

    samples = buffer->samples;
    numChannels = buffer->numChannels;
    sourceSampleRate = buffer->sourceSampleRate;
    return true;
}

// A null buffer only frees the retired stack. A pending buffer the renderer never took is freed at
// once.
void SampleData::publish (std::unique_ptr<Buffer> buffer)
{
    const std::lock_guard<std::mutex> lock (loaderMutex);

    if (buffer != nullptr)
    {
        // The new buffer starts unlinked; nextRetired is written only when it is retired.
        buffer->nextRetired = nullptr;
        // A buffer still pending was never seen by the renderer.
        delete pending.exchange (buffer.release(), std::memory_order_acq_rel);
    }

    // Frees every buffer the renderer has retired so far.
    deleteList (retired.exchange (nullptr, std::memory_order_acquire));
}

// Lets a loader free retired buffers without publishing anything new.
void SampleData::releaseRetired()
{
    const std::lock_guard<std::mutex> lock (loaderMutex);
    deleteList (retired.exchange (nullptr, std::memory_order_acquire));
}

// A lock-free check, so a caller can skip taking the mutex when nothing is retired.
bool SampleData::hasRetired() const noexcept
{
    return retired.load (std::memory_order_relaxed) != nullptr;
}

//==============================================================================
void SampleVoice::Biquad::setPassThrough() noexcept
{
    // Identity coefficients (y = x). The passThrough flag lets both render paths skip the filter
    // entirely.
    b0 = 1.0f;
    b1 = b2 = a1 = a2 = 0.0f;
    passThrough = true;
    clear();
}

// Second-order high-pass with Q of about 0.707 (alpha = sin(w0)/1.414); every coefficient is
// divided by a0, so process needs no a0. At 11025 Hz and 44100 Hz, w0 = pi/2, alpha = 0.707, a0 =
// 1.707, so b0 = b2 = 0.293, b1 = -0.586, a1 = 0, a2 = 0.172.
void SampleVoice::Biquad::setHighPass (double cutoffHz, double sampleRate) noexcept
{
    const double w0 = 6.283185307179586 * cutoffHz / sampleRate;
    const double cosW0 = std::cos (w0);
    const double alpha = std::sin (w0) / 1.414;
    const double a0 = 1.0 + alpha;

    // Only clears passThrough; the history is kept until clear() is called.
    passThrough = false;
    b0 = (float) ((1.0 + cosW0) / 2.0 / a0);
    b1 = (float) (-(1.0 + cosW0) / a0);
    b2 = (float) ((1.0 + cosW0) / 2.0 / a0);
    a1 = (float) (-2.0 * cosW0 / a0);
    a2 = (float) ((1.0 - alpha) / a0);
}

// Low-pass of the same form and Q; only the b coefficients differ from setHighPass.
void SampleVoice::Biquad::setLowPass (double cutoffHz, double sampleRate) noexcept
{
    const double w0 = 6.283185307179586 * cutoffHz / sampleRate;
    const double cosW0 = std::cos (w0);
    const double alpha = std::sin (w0) / 1.414;
    const double a0 = 1.0 + alpha;

    passThrough = false;
    b0 = (float) ((1.0 - cosW0) / 2.0 / a0);
    b1 = (float) ((1.0 - cosW0) / a0);
    b2 = (float) ((1.0 - cosW0) / 2.0 / a0);
    a1 = (float) (-2.0 * cosW0 / a0);
    a2 = (float) ((1.0 - alpha) / a0);
}

void SampleVoice::Biquad::clear() noexcept
{
    x1 = x2 = y1 = y2 = 0.0f;
}

// Direct form I: every call shifts the last two inputs and outputs by one sample.
float SampleVoice::Biquad::process (float x) noexcept
{
    const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
}

// Mono data of 1000 floats read by a voice started on stereo data gives 500 frames. A channel
// count of zero gives 0 frames, which stops the voice.
double SampleVoice::framesIn (const SampleData::Buffer& buffer) const noexcept
{
    // A voice started on data of another channel count reads the new data with its own.
    if (numChannels == buffer.numChannels)
        return (double) buffer.numFrames;
    return numChannels > 0 ? (double) (buffer.samples.size() / (std::size_t) numChannels) : 0.0;
}

// Renders one sample through the same stages as renderAdd and in the same order: interpolation and
// envelope, high-pass, low-pass, saturation, then gain times velocity. With no data it returns 0
// and leaves the voice active.
float SampleVoice::getNextSample() noexcept
{
    if (! active || source == nullptr)
        return 0.0f;

    const auto* buffer = source->sampleData.current();
    if (buffer == nullptr || buffer->samples.empty())
        return 0.0f;

    // Stops the voice (giving 0) at a position outside the data or that is not a number.
    float y = 0.0f;
    const auto* samples = buffer->samples.data();
    // The voice's own channel count picks the path: one channel reads single values, any other
    // count averages the first two channels of each frame.
    const int produced = numChannels == 1 ? renderUnfiltered<true> (samples, numChannels, framesIn (*buffer), &y, 1, 1)
                                          : renderUnfiltered<false> (samples, numChannels, framesIn (*buffer), &y, 1, 1);
    if (produced == 0)
        return 0.0f;

    // An identity filter would give the same value (up to the sign of zero): skip it.
    if (! highPass.passThrough)
        y = highPass.process (y);
    if (! lowPass.passThrough)
        y = lowPass.process (y);

    // saturation holds the setting divided by 100, so this threshold is a setting of 1.
    if (saturation >= 0.01f)
        y = FloatTanh::tanh (saturationDrive * y) / saturationNorm / saturationDivisor;

    return y * (gain * velocity);
}

// The part of getNextSample before the filters, for a run of samples of one buffer: the same
// operations in the same order, with the buffer's values read once. Writes every outStride-th
// float of out; returns how many samples the voice gave before it stopped.
template <bool mono>
int SampleVoice::renderUnfiltered (const float* samples, int channels, double frames, float* out, int outStride, int numSamples) noexcept
{
    // The next frame is clamped to lastFrame, so at the last frame a voice interpolates between
    // that frame and itself.
    const int lastFrame = (int) frames - 1;
    const auto stride = (std::size_t) channels;

    // State is held in locals through the loop and written back once at the end.
    double pos = position;
    float env = envelope;
    bool attacking = inAttack;
    const double step = increment;
    const float attackStep = attackIncrement;
    const float decayStep = decayIncrement;

    int produced = 0;
    while (produced < numSamples)
    {
        // The negated comparison is true for NaN as well as for negative positions.
        if (! (pos >= 0.0) || pos >= frames)
        {
            active = false;
            break;
        }

        // Positions here are never negative, so truncation is the floor. For pos 10.25: i0 = 10,
        // i1 = 11, t = 0.25, x = 0.75·a + 0.25·b.
        const int i0 = (int) pos;
        const int i1 = std::min (i0 + 1, lastFrame);
        const float t = (float) (pos - (double) i0);

        float a, b;
        if constexpr (mono)
        {
            a = samples[(std::size_t) i0];
            b = samples[(std::size_t) i1];
        }
        else
        {
            const float* f0 = samples + (std::size_t) i0 * stride;
            const float* f1 = samples + (std::size_t) i1 * stride;
            // The down-mix averages the first two channels; any further channels are stepped over
            // by the stride.
            a = (f0[0] + f0[1]) * 0.5f;
            b = (f1[0] + f1[1]) * 0.5f;
        }

        const float x = (1.0f - t) * a + t * b;

        bool ended = false;
        // Linear rise by attackStep, clamped to 1, then linear fall by decayStep. The sample on
        // which the envelope reaches 0 is still written (as 0) before the voice stops, so it
        // counts in produced.
        if (attacking)
        {
            env += attackStep;
            if (env >= 1.0f)
            {
                env = 1.0f;
                attacking = false;
            }
        }
        else
        {
            env -= decayStep;
            if (env <= 0.0f)
            {
                env = 0.0f;
                ended = true;
            }
        }

        // The output stride lets renderAdd write one lane of its four-lane array, with a stride of
        // 4.
        out[(std::size_t) produced * (std::size_t) outStride] = x * env;
        ++produced;
        pos += step;

        if (ended)
        {
            active = false;
            break;
        }
    }

    position = pos;
    envelope = env;
    inAttack = attacking;
    return produced;
}

//==============================================================================
namespace
{
// Four lanes, one per voice of a track. Lane arithmetic is plain IEEE arithmetic on each
// element, so every lane computes exactly what the voice's own code computes.
typedef float Floats4 __attribute__ ((vector_size (16)));
// Lane masks: -1 (all bits set) is true and 0 is false.
typedef int Ints4 __attribute__ ((vector_size (16)));

constexpr int lanes = 4;
// Samples per run in renderAdd; its per-run arrays hold this many four-lane vectors on the stack.
constexpr int runLength = 64;

#if KORVALO_X86
// The part of renderUnfiltered that every voice runs through most of the time, for the four
// lanes at once: the same operations on each lane. It stops before the first sample at which a
// sounding lane would stop (end of data, end of decay) and returns how many samples it gave;
// the voices' own code takes over from there. Lanes not in `live` are left alone.
template <bool mono>
__attribute__ ((target ("avx2")))
int renderFrontWide (SampleVoice (&voices)[lanes], int liveBits, const float* samples, double frames,
                     Floats4* out, int numSamples) noexcept
{
    // Lanes that are not live keep position 0 and envelope 0. They read frames 0 and 1, which
    // exist because renderAdd calls this only for data of at least two frames.
    alignas (32) double pos[lanes] {}, inc[lanes] {};
    alignas (16) float env[lanes] {}, attackInc[lanes] {}, decayInc[lanes] {};
    alignas (16) int attacking[lanes] {};

    for (int l = 0; l < lanes; ++l)
    {
        if (! (liveBits & (1 << l)))
            continue;

        const auto& v = voices[l];
        pos[l] = v.position;
        inc[l] = v.increment;
        env[l] = v.envelope;
        attackInc[l] = v.attackIncrement;
        decayInc[l] = v.decayIncrement;
        // Stored as a full mask, so it works directly as a blend selector.
        attacking[l] = v.inAttack ? -1 : 0;
    }

    __m256d p = _mm256_load_pd (pos);
    const __m256d dp = _mm256_load_pd (inc);
    __m128 e = _mm_load_ps (env);
    const __m128 up = _mm_load_ps (attackInc);
    const __m128 down = _mm_load_ps (decayInc);
    __m128 rising = _mm_castsi128_ps (_mm_load_si128 ((const __m128i*) attacking));

    const __m256d zero = _mm256_setzero_pd();
    const __m256d end = _mm256_set1_pd (frames);
    const __m128i lastFrame = _mm_set1_epi32 ((int) frames - 1);
    const __m128 ones = _mm_set1_ps (1.0f);
    const __m128 half = _mm_set1_ps (0.5f);
    const __m128 zeros = _mm_setzero_ps();
    // _mm_set_epi32 takes its arguments from the highest lane down, so lane 0 is the last
    // argument.
    const __m128 live = _mm_castsi128_ps (_mm_set_epi32 (liveBits & 8 ? -1 : 0, liveBits & 4 ? -1 : 0,
                                                         liveBits & 2 ? -1 : 0, liveBits & 1 ? -1 : 0));

    int i = 0;
    for (; i < numSamples; ++i)
    {
        // Every sounding lane inside its data (a position that is not a number is outside).
        const __m256d inside = _mm256_and_pd (_mm256_cmp_pd (p, zero, _CMP_GE_OQ), _mm256_cmp_pd (p, end, _CMP_LT_OQ));
        // If any live lane is outside, the run stops before sample i for all lanes; each voice's
        // own code then handles that sample.
        if ((_mm256_movemask_pd (inside) & liveBits) != liveBits)
            break;

        // The frame and the next one of every lane, read together; the last frame (whose
        // next frame is itself) is left to the voices' own code.
        const __m128i i0 = _mm256_cvttpd_epi32 (p);
        if ((_mm_movemask_ps (_mm_castsi128_ps (_mm_cmplt_epi32 (i0, lastFrame))) & liveBits) != liveBits)
            break;

        // The fraction is formed in double and then rounded to float, as (float) (pos - i0) does
        // in the scalar code.
        const __m128 t = _mm256_cvtpd_ps (_mm256_sub_pd (p, _mm256_cvtepi32_pd (i0)));

        alignas (16) int index[lanes];
        _mm_store_si128 ((__m128i*) index, i0);

        __m128 a, b;
        if constexpr (mono)
        {
            // Each lane loads its frame and the next one as one 64-bit pair. p01 is [s[i0],
            // s[i0+1], s[j0], s[j0+1]]; the even elements become a and the odd ones b.
            const __m128 p01 = _mm_loadh_pi (_mm_loadl_pi (zeros, (const __m64*) (samples + index[0])), (const __m64*) (samples + index[1]));
            const __m128 p23 = _mm_loadh_pi (_mm_loadl_pi (zeros, (const __m64*) (samples + index[2])), (const __m64*) (samples + index[3]));
            a = _mm_shuffle_ps (p01, p23, _MM_SHUFFLE (2, 0, 2, 0));
            b = _mm_shuffle_ps (p01, p23, _MM_SHUFFLE (3, 1, 3, 1));
        }
        else
        {
            // Rows: left and right of the frame, left and right of the next frame.
            __m128 q0 = _mm_loadu_ps (samples + 2 * (std::size_t) index[0]);
            // This path is taken only for exactly two channels, so the next frame follows
            // directly: the four floats are L0 R0 L1 R1 of each lane.
            __m128 q1 = _mm_loadu_ps (samples + 2 * (std::size_t) index[1]);
            __m128 q2 = _mm_loadu_ps (samples + 2 * (std::size_t) index[2]);
            __m128 q3 = _mm_loadu_ps (samples + 2 * (std::size_t) index[3]);
            // After the transpose, q0 holds the left channel of every lane's frame, q1 the right,
            // and q2 and q3 the same for the next frame.
            _MM_TRANSPOSE4_PS (q0, q1, q2, q3);
            a = _mm_mul_ps (_mm_add_ps (q0, q1), half);
            b = _mm_mul_ps (_mm_add_ps (q2, q3), half);
        }

        const __m128 x = _mm_add_ps (_mm_mul_ps (_mm_sub_ps (ones, t), a), _mm_mul_ps (t, b));

        // Attack: up to 1, then decay. A decay that reaches 0 ends the voice: not here.
        const __m128 raised = _mm_add_ps (e, up);
        const __m128 top = _mm_cmpge_ps (raised, ones);
        const __m128 lowered = _mm_sub_ps (e, down);
        // A live lane that is not rising and would fall to 0 or below stops the run before that
        // sample, so the scalar code writes the final 0 and stops that voice.
        const __m128 bottom = _mm_and_ps (_mm_andnot_ps (rising, _mm_cmple_ps (lowered, zeros)), live);
        if (_mm_movemask_ps (bottom) != 0)
            break;

        // blendv selects by the sign bit: a rising lane takes raised clamped to 1, any other lane
        // takes lowered.
        e = _mm_blendv_ps (lowered, _mm_blendv_ps (raised, ones, top), rising);
        // A lane that reached the top stops rising from the next sample on.
        rising = _mm_andnot_ps (top, rising);

        const __m128 y = _mm_mul_ps (x, e);
        // One store writes the four lanes of sample i.
        std::memcpy (&out[i], &y, sizeof (y));
        p = _mm256_add_pd (p, dp);
    }

    // Only position, envelope and attack state change; the step sizes are written back unchanged.
    _mm256_store_pd (pos, p);
    _mm_store_ps (env, e);
    _mm_store_si128 ((__m128i*) attacking, _mm_castps_si128 (rising));

    for (int l = 0; l < lanes; ++l)
    {
        if (! (liveBits & (1 << l)))
            continue;

        auto& v = voices[l];
        v.position = pos[l];
        v.envelope = env[l];
        v.inAttack = attacking[l] != 0;
    }

    // The number of samples written for every live lane.
    return i;
}

#endif

// Four biquads side by side, one per lane. A lane never loaded keeps all-zero coefficients and on
// = 0, so it passes its input through.
struct FilterLanes
{
    Floats4 b0 {}, b1 {}, b2 {}, a1 {}, a2 {}, x1 {}, x2 {}, y1 {}, y2 {};
    Ints4 on {};

    void load (const SampleVoice::Biquad& f, int l) noexcept
    {
        b0[l] = f.b0; b1[l] = f.b1; b2[l] = f.b2; a1[l] = f.a1; a2[l] = f.a2;
        x1[l] = f.x1; x2[l] = f.x2; y1[l] = f.y1; y2[l] = f.y2;
        on[l] = f.passThrough ? 0 : -1;
    }

    // Only the history is copied back; the coefficients do not change during a run.
    void store (SampleVoice::Biquad& f, int l) const noexcept
    {
        f.x1 = x1[l]; f.x2 = x2[l]; f.y1 = y1[l]; f.y2 = y2[l];
    }

    // A lane whose filter is off passes its input on untouched.
    Floats4 process (Floats4 x) noexcept
    {
        const Floats4 y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        // A per-lane choice: lanes that are off still run the recurrence, but their result is
        // discarded.
        return on ? y : x;
    }
};
}

// Decided once, at static initialisation, from the CPU's reported features.
bool TrackSamplePlayer::wideLanes = CpuFeatures::hasAvx2();

// Adds this track's voices into mix. The data is fetched again for each run because current() may
// install a new buffer between runs.
void TrackSamplePlayer::renderAdd (float* mix, int numSamples) noexcept
{
    for (int done = 0; done < numSamples;)
    {
        const int n = std::min (numSamples - done, runLength);

        // Without data the voices wait, silent, as getNextSample leaves them.
        const auto* buffer = sampleData.current();
        // Returning leaves the rest of mix unchanged.
        if (buffer == nullptr || buffer->samples.empty())
            return;

        // Each voice up to its filters, in its own lane: x[i][l] is voice l's sample i.
        Floats4 x[runLength];
        int produced[lanes] {};
        int longest = 0;
        FilterLanes hp, lp;
        Floats4 drive {}, norm {}, divisor {}, level {};
        Ints4 saturated {};
        bool anyFiltered = false, anySaturated = false;

        const auto& samples = buffer->samples;

        // Two or more voices reading one layout of the data run side by side while none stops.
        int liveBits = 0, layout = 0;
        double layoutFrames = 0.0;
        bool oneLayout = true;
        for (int l = 0; l < lanes; ++l)
        {
            const auto& v = voices[l];
            if (! v.active || v.source == nullptr)
                continue;
            if (liveBits == 0)
            {
                layout = v.numChannels;
                layoutFrames = v.framesIn (*buffer);
            }
            oneLayout = oneLayout && v.numChannels == layout;
            liveBits |= 1 << l;
        }

        int together = 0;
       #if KORVALO_X86
        // Runs side by side only with at least two voices, one shared layout of 1 or 2 channels
        // and at least two frames; otherwise together stays 0 and every voice runs alone.
        if (wideLanes && __builtin_popcount ((unsigned) liveBits) > 1 && oneLayout && (layout == 1 || layout == 2) && layoutFrames >= 2.0)
            together = layout == 1 ? renderFrontWide<true> (voices, liveBits, samples.data(), layoutFrames, x, n)
                                   : renderFrontWide<false> (voices, liveBits, samples.data(), layoutFrames, x, n);
       #endif

        for (int l = 0; l < lanes; ++l)
        {
            auto& v = voices[l];
            if (! (liveBits & (1 << l)))
                continue;

            const int channels = v.numChannels;
            const double frames = v.framesIn (*buffer);

            // Each voice continues from the sample where the side-by-side code stopped, writing
            // its own lane with a stride of 4; m counts samples from the start of the run.
            float* out = &x[together][l];
            const int rest = n - together;
            const int m = together + (channels == 1 ? v.renderUnfiltered<true> (samples.data(), channels, frames, out, lanes, rest)
                                                    : v.renderUnfiltered<false> (samples.data(), channels, frames, out, lanes, rest));
            if (m == 0)
                continue;

            produced[l] = m;
            longest = std::max (longest, m);

            // Both filters are loaded into their lanes whenever either is active; an inactive one
            // has on = 0 there and passes its input through.
            if (! (v.highPass.passThrough && v.lowPass.passThrough))
            {
                hp.load (v.highPass, l);
                lp.load (v.lowPass, l);
                anyFiltered = true;
            }

            if (v.saturation >= 0.01f)
            {
                saturated[l] = -1;
                drive[l] = v.saturationDrive;
                norm[l] = v.saturationNorm;
                divisor[l] = v.saturationDivisor;
                anySaturated = true;
            }

            // Gain times velocity, as in getNextSample; lanes that gave no samples keep level 0.
            level[l] = v.gain * v.velocity;
        }

        if (longest == 0)
            return;

        // Past a lane's last sample (or in a lane that gave none) the lanes hold +0: every
        // stage below works on all four lanes, and the sum uses only the samples given.
        for (int l = 0; l < lanes; ++l)
            for (int i = produced[l]; i < longest; ++i)
                x[i][l] = 0.0f;

        // Filters of all four voices side by side. A voice that stopped keeps its old memory.
        if (anyFiltered)
        {
            // High-pass first, then low-pass, as in getNextSample.
            for (int i = 0; i < longest; ++i)
                x[i] = lp.process (hp.process (x[i]));

            for (int l = 0; l < lanes; ++l)
            {
                auto& v = voices[l];
                if (produced[l] == 0 || ! v.active)
                    continue;

                // Only filters that actually ran have history worth keeping.
                if (! v.highPass.passThrough)
                    hp.store (v.highPass, l);
                if (! v.lowPass.passThrough)
                    lp.store (v.lowPass, l);
            }
        }

        if (anySaturated)
        {
            // tanhBlock treats the first longest vectors as one run of longest × 4 floats.
            Floats4 curved[runLength];
            for (int i = 0; i < longest; ++i)
                curved[i] = drive * x[i];

            FloatTanh::tanhBlock (&curved[0][0], &curved[0][0], longest * lanes);

            for (int i = 0; i < longest; ++i)
                x[i] = saturated ? curved[i] / norm / divisor : x[i];
        }

        for (int i = 0; i < longest; ++i)
            x[i] = x[i] * level;

        // A lane adds +0 past its end: the sum is never -0, so that leaves it unchanged.
        for (int l = 0; l < lanes; ++l)
            for (int i = produced[l]; i < longest; ++i)
                x[i][l] = 0.0f;

        // The sum, in voice order for every sample.
        float* dest = mix + done;
        // The order of addition is fixed: the mix first, then lanes 0 to 3.
        for (int i = 0; i < longest; ++i)
            dest[i] = dest[i] + x[i][0] + x[i][1] + x[i][2] + x[i][3];

        // The whole run is counted as done even when longest < n; the samples after longest keep
        // their mix values.
        done += n;
    }
}

//==============================================================================
void SamplePlayer::trigger (int track, float velocity) noexcept
{
    if (track < 0 || track >= numTracks)
        return;

    auto& player = tracks[(std::size_t) track];
    const auto* buffer = player.sampleData.current();
    if (buffer == nullptr || buffer->samples.empty())
        return;

    // Voices are reused in turn, restarting whichever comes next even if it is still sounding.
    // With 4 voices the order is 0, 1, 2, 3, 0; an out-of-range nextVoice restarts the cycle at 0.
    int index = player.nextVoice;
    if (index < 0 || index >= voicesPerTrack)
        index = 0;
    player.nextVoice = (index + 1) % voicesPerTrack;

    auto& voice = player.voices[index];

    const double playbackRate = isUsableRate (player.playbackSampleRate) ? player.playbackSampleRate : defaultRate;
    const float pitch = loadSetting (player.pitch, defaultPitch);
    const float gainDb = loadSetting (player.gain, defaultGain);
    const float attack = loadSetting (player.attack, defaultAttack);
    const float decay = loadSetting (player.decay, defaultDecay);
    const float saturation = loadSetting (player.saturation, defaultSaturation);
    const float lowCut = loadSetting (player.lowCut, defaultLowCut);
    const float highCut = loadSetting (player.highCut, defaultHighCut);
    // The start point is a fraction of the data, clamped to 0..1.
    const float startPoint = juce::jlimit (0.0f, 1.0f, loadSetting (player.startPoint, defaultStartPoint));

    voice.source = &player;
    voice.numChannels = buffer->numChannels;
    voice.sourceSampleRate = buffer->sourceSampleRate;
    voice.playbackSampleRate = playbackRate;
    voice.velocity = velocity;

    // Frames advanced per output sample. With a 48000 Hz source, 44100 Hz playback and pitch +12:
    // 48000/44100 × 2 = 2.177.
    voice.increment = (voice.sourceSampleRate / playbackRate) * std::pow (2.0, (double) pitch / 12.0);
    // Computed in float: 1000 frames at 0.5 starts at frame 500.
    voice.position = (double) ((float) buffer->numFrames * startPoint);

    // dB to linear: +6 dB gives 1.995. A level that overflows to infinity is capped at the largest
    // float.
    float linearGain = std::pow (10.0f, gainDb / 20.0f);
    if (! std::isfinite (linearGain))
        linearGain = std::numeric_limits<float>::max();
    voice.gain = linearGain;

    const float rate = (float) playbackRate;
    // Attack and decay are in milliseconds and turned into per-sample steps; the 0.1 ms and 1 ms
    // floors keep the divisor above zero. A 5000 ms decay at 44100 Hz falls by 1/220500 per
    // sample.
    voice.attackIncrement = 1.0f / (std::max (attack, 0.1f) * 0.001f * rate);
    voice.decayIncrement = 1.0f / (std::max (decay, 1.0f) * 0.001f * rate);
    voice.envelope = 0.0f;
    voice.inAttack = true;
    // Setting 50 gives saturation 0.5, drive 3, norm tanh(3) = 0.995 and divisor 1.2, so a
    // full-scale sample comes out near 1/1.2 = 0.83.
    voice.saturation = saturation / 100.0f;
    voice.saturationDrive = 4.0f * voice.saturation + 1.0f;
    voice.saturationNorm = FloatTanh::tanh (voice.saturationDrive);
    voice.saturationDivisor = 1.0f + 0.4f * voice.saturation;

    // At 44100 Hz no cut-off goes above 19845 Hz; a low cut of 25000 Hz gives a high-pass at 19845
    // Hz.
    const double maxCutoff = maxCutoffRatio * playbackRate;

    if (lowCut > defaultLowCut)
        voice.highPass.setHighPass (std::min ((double) lowCut, maxCutoff), playbackRate);
    else
        voice.highPass.setPassThrough();

    if (highCut < defaultHighCut)
        voice.lowPass.setLowPass (std::min (std::max ((double) highCut, minLowPassCutoff), maxCutoff), playbackRate);
    else
        voice.lowPass.setPassThrough();

    // setHighPass and setLowPass keep the old history, so it is cleared here; otherwise the
    // restarted voice would begin with the filter memory of its previous note.
    voice.highPass.clear();
    voice.lowPass.clear();

    // The voice is marked active only once every field is set.
    voice.active = true;
}

// A bad track, channel count or rate, or too many values, is ignored without any report. The data
// is copied into a new buffer.
void SamplePlayer::loadSample (int track, const std::vector<float>& data, int numChannels, double sourceSampleRate)
{
    if (track < 0 || track >= numTracks)
        return;
    if (numChannels < 1 || numChannels > maxChannels || ! isUsableRate (sourceSampleRate))
        return;
    if ((juce::int64) data.size() > maxElements)
        return;

    auto buffer = std::make_unique<SampleData::Buffer>();
    buffer->samples = data;
    buffer->numChannels = numChannels;
    buffer->sourceSampleRate = sourceSampleRate;
    // Whole frames only: 5 floats at 2 channels give 2 frames, and the odd float is never played.
    buffer->numFrames = (int) (data.size() / (std::size_t) numChannels);

    auto& player = tracks[(std::size_t) track];
    // After publishing, the track's own channel count and rate are set to those of the new data.
    player.sampleData.publish (std::move (buffer));
    player.numChannels = numChannels;
    player.sourceSampleRate = sourceSampleRate;
}

// Takes each track's mutex in turn.
void SamplePlayer::releaseRetiredSamples()
{
    for (auto& player : tracks)
        player.sampleData.releaseRetired();
}

bool SamplePlayer::hasRetiredSamples() const noexcept
{
    for (auto& player : tracks)
        if (player.sampleData.hasRetired())
            return true;
    return false;
}

// The same as the overload below, with the failure reason discarded.
bool SamplePlayer::readSampleFile (const juce::File& file, std::vector<float>& data, int& numChannels, double& sampleRate)
{
    ReadFailure whyNot = ReadFailure::none;
    return readSampleFile (file, data, numChannels, sampleRate, whyNot);
}

// Reads a whole file through JUCE's basic formats into interleaved floats. The outputs change only
// on success; every failure gives a reason and returns false.
bool SamplePlayer::readSampleFile (const juce::File& file, std::vector<float>& data, int& numChannels, double& sampleRate,
                                   ReadFailure& whyNot)
{
    const auto fail = [&whyNot] (ReadFailure why)
    {
        whyNot = why;
        return false;
    };

    // Only a regular file of sane size: a folder, FIFO or device is never opened.
    if (! SafeJson::isRegularFileNoLargerThan (file, maxFileBytes))
    {
        // Reasons are checked in this order: missing, folder, too large, unreadable; anything else
        // that is not a regular file (a FIFO, a device) is notAFile.
        if (file.getFullPathName().isEmpty() || ! file.exists())
            return fail (ReadFailure::missing);
        if (file.isDirectory())
            return fail (ReadFailure::notAFile);
        if (file.getSize() > maxFileBytes)
            return fail (ReadFailure::tooLarge);
        if (! file.hasReadAccess())
            return fail (ReadFailure::unreadable);
        return fail (ReadFailure::notAFile);
    }

    try
    {
        juce::AudioFormatManager manager;
        manager.registerBasicFormats();

        std::unique_ptr<juce::AudioFormatReader> reader (manager.createReaderFor (file));
        // No registered format recognised the file.
        if (reader == nullptr)
            return fail (ReadFailure::notAudio);

        const auto channels = (juce::int64) reader->numChannels;
        const auto frames = reader->lengthInSamples;
        const double rate = reader->sampleRate;

        if (channels < 1 || channels > maxChannels)
            return fail (ReadFailure::badChannelCount);
        // frames is at most maxFrames here, so frames × channels is computed in 64 bits without
        // overflow.
        if (frames < 0 || frames > maxFrames || frames * channels > maxElements)
            return fail (ReadFailure::tooLong);
        if (frames == 0)
            return fail (ReadFailure::noFrames);
        if (! isUsableRate (rate))
            return fail (ReadFailure::badSampleRate);

        // Allocating the full size can throw bad_alloc, which the handler below turns into
        // outOfMemory.
        std::vector<float> interleaved ((std::size_t) (frames * channels));
        juce::AudioBuffer<float> buffer ((int) channels, (int) frames);
        if (! reader->read (&buffer, 0, (int) frames, 0, true, true))
            return fail (ReadFailure::unreadable);

        for (int c = 0; c < (int) channels; ++c)
        {
            const float* source = buffer.getReadPointer (c);
            for (juce::int64 f = 0; f < frames; ++f)
            {
                const float value = source[f];
                // Interleaved index f × channels + c: for stereo, frame 3 right is index 7. NaN
                // and infinite samples are stored as 0.
                interleaved[(std::size_t) (f * channels + c)] = std::isfinite (value) ? value : 0.0f;
            }
        }

        data = std::move (interleaved);
        numChannels = (int) channels;
        sampleRate = rate;
        whyNot = ReadFailure::none;
        return true;
    }
    catch (const std::bad_alloc&)
    {
        // Only allocation failure is caught here; any other exception goes to the caller.
        return fail (ReadFailure::outOfMemory);
    }
}
