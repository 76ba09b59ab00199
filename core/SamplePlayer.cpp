#include "SamplePlayer.h"
#include "SafeJson.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace
{
constexpr float defaultGain = 0.0f;
constexpr float defaultPitch = 0.0f;
constexpr float defaultLowCut = 20.0f;
constexpr float defaultHighCut = 20000.0f;
constexpr float defaultSaturation = 0.0f;
constexpr float defaultAttack = 0.0f;
constexpr float defaultDecay = 5000.0f;
constexpr float defaultStartPoint = 0.0f;
constexpr double defaultRate = 44100.0;

// Cut-offs are kept below Nyquist at the running rate.
constexpr double maxCutoffRatio = 0.45;
constexpr double minLowPassCutoff = 20.0;

float finiteOr (float value, float fallback) noexcept
{
    return std::isfinite (value) ? value : fallback;
}

float loadSetting (const std::atomic<float>& setting, float fallback) noexcept
{
    return finiteOr (setting.load (std::memory_order_relaxed), fallback);
}

bool isUsableRate (double rate) noexcept
{
    return std::isfinite (rate) && rate > 0.0;
}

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
    delete pending.exchange (nullptr);
    delete live.exchange (nullptr);
    deleteList (retired.exchange (nullptr));
}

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

void SampleData::pushRetired (Buffer* buffer) const noexcept
{
    auto* head = retired.load (std::memory_order_relaxed);
    do
    {
        buffer->nextRetired = head;
    } while (! retired.compare_exchange_weak (head, buffer, std::memory_order_release, std::memory_order_relaxed));
}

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

float SampleData::operator[] (std::size_t index) const noexcept
{
    auto* buffer = current();
    return (buffer != nullptr && index < buffer->samples.size()) ? buffer->samples[index] : 0.0f;
}

void SampleData::publish (std::unique_ptr<Buffer> buffer)
{
    const std::lock_guard<std::mutex> lock (loaderMutex);

    if (buffer != nullptr)
    {
        buffer->nextRetired = nullptr;
        // A buffer still pending was never seen by the renderer.
        delete pending.exchange (buffer.release(), std::memory_order_acq_rel);
    }

    deleteList (retired.exchange (nullptr, std::memory_order_acquire));
}

void SampleData::releaseRetired()
{
    const std::lock_guard<std::mutex> lock (loaderMutex);
    deleteList (retired.exchange (nullptr, std::memory_order_acquire));
}

//==============================================================================
void SampleVoice::Biquad::setPassThrough() noexcept
{
    b0 = 1.0f;
    b1 = b2 = a1 = a2 = 0.0f;
    passThrough = true;
    clear();
}

void SampleVoice::Biquad::setHighPass (double cutoffHz, double sampleRate) noexcept
{
    const double w0 = 6.283185307179586 * cutoffHz / sampleRate;
    const double cosW0 = std::cos (w0);
    const double alpha = std::sin (w0) / 1.414;
    const double a0 = 1.0 + alpha;

    passThrough = false;
    b0 = (float) ((1.0 + cosW0) / 2.0 / a0);
    b1 = (float) (-(1.0 + cosW0) / a0);
    b2 = (float) ((1.0 + cosW0) / 2.0 / a0);
    a1 = (float) (-2.0 * cosW0 / a0);
    a2 = (float) ((1.0 - alpha) / a0);
}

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

float SampleVoice::Biquad::process (float x) noexcept
{
    const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
}

float SampleVoice::getNextSample() noexcept
{
    if (! active || source == nullptr)
        return 0.0f;

    const auto* buffer = source->sampleData.current();
    if (buffer == nullptr || buffer->samples.empty())
        return 0.0f;

    const auto& samples = buffer->samples;
    const int channels = numChannels;
    const double frames = channels == buffer->numChannels ? (double) buffer->numFrames
                        : channels > 0 ? (double) (samples.size() / (std::size_t) channels) : 0.0;

    // Also stops a voice whose position is not a number or lies before the data.
    if (! (position >= 0.0) || position >= frames)
    {
        active = false;
        return 0.0f;
    }

    const int lastFrame = (int) frames - 1;
    const int i0 = (int) position;
    const int i1 = std::min (i0 + 1, lastFrame);
    const float t = (float) (position - (double) i0);

    auto frameValue = [&] (int frame) noexcept
    {
        if (channels == 1)
            return samples[(std::size_t) frame];

        const auto base = (std::size_t) frame * (std::size_t) channels;
        return (samples[base] + samples[base + 1]) * 0.5f;
    };

    float x = (1.0f - t) * frameValue (i0) + t * frameValue (i1);

    if (inAttack)
    {
        envelope += attackIncrement;
        if (envelope >= 1.0f)
        {
            envelope = 1.0f;
            inAttack = false;
        }
    }
    else
    {
        envelope -= decayIncrement;
        if (envelope <= 0.0f)
        {
            envelope = 0.0f;
            active = false;
        }
    }

    x *= envelope;

    // An identity filter would give the same value (up to the sign of zero): skip it.
    float y = highPass.passThrough ? x : highPass.process (x);
    if (! lowPass.passThrough)
        y = lowPass.process (y);

    if (saturation >= 0.01f)
        y = std::tanh (saturationDrive * y) / saturationNorm / saturationDivisor;

    const float result = y * (gain * velocity);
    position += increment;
    return result;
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
    const float startPoint = juce::jlimit (0.0f, 1.0f, loadSetting (player.startPoint, defaultStartPoint));

    voice.source = &player;
    voice.numChannels = buffer->numChannels;
    voice.sourceSampleRate = buffer->sourceSampleRate;
    voice.playbackSampleRate = playbackRate;
    voice.velocity = velocity;

    voice.increment = (voice.sourceSampleRate / playbackRate) * std::pow (2.0, (double) pitch / 12.0);
    voice.position = (double) ((float) buffer->numFrames * startPoint);

    float linearGain = std::pow (10.0f, gainDb / 20.0f);
    if (! std::isfinite (linearGain))
        linearGain = std::numeric_limits<float>::max();
    voice.gain = linearGain;

    const float rate = (float) playbackRate;
    voice.attackIncrement = 1.0f / (std::max (attack, 0.1f) * 0.001f * rate);
    voice.decayIncrement = 1.0f / (std::max (decay, 1.0f) * 0.001f * rate);
    voice.envelope = 0.0f;
    voice.inAttack = true;
    voice.saturation = saturation / 100.0f;
    voice.saturationDrive = 4.0f * voice.saturation + 1.0f;
    voice.saturationNorm = std::tanh (voice.saturationDrive);
    voice.saturationDivisor = 1.0f + 0.4f * voice.saturation;

    const double maxCutoff = maxCutoffRatio * playbackRate;

    if (lowCut > defaultLowCut)
        voice.highPass.setHighPass (std::min ((double) lowCut, maxCutoff), playbackRate);
    else
        voice.highPass.setPassThrough();

    if (highCut < defaultHighCut)
        voice.lowPass.setLowPass (std::min (std::max ((double) highCut, minLowPassCutoff), maxCutoff), playbackRate);
    else
        voice.lowPass.setPassThrough();

    voice.highPass.clear();
    voice.lowPass.clear();

    voice.active = true;
}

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
    buffer->numFrames = (int) (data.size() / (std::size_t) numChannels);

    auto& player = tracks[(std::size_t) track];
    player.sampleData.publish (std::move (buffer));
    player.numChannels = numChannels;
    player.sourceSampleRate = sourceSampleRate;
}

void SamplePlayer::releaseRetiredSamples()
{
    for (auto& player : tracks)
        player.sampleData.releaseRetired();
}

bool SamplePlayer::readSampleFile (const juce::File& file, std::vector<float>& data, int& numChannels, double& sampleRate)
{
    // Only a regular file of sane size: a folder, FIFO or device is never opened.
    if (! SafeJson::isRegularFileNoLargerThan (file, maxFileBytes))
        return false;

    try
    {
        juce::AudioFormatManager manager;
        manager.registerBasicFormats();

        std::unique_ptr<juce::AudioFormatReader> reader (manager.createReaderFor (file));
        if (reader == nullptr)
            return false;

        const auto channels = (juce::int64) reader->numChannels;
        const auto frames = reader->lengthInSamples;
        const double rate = reader->sampleRate;

        if (channels < 1 || channels > maxChannels)
            return false;
        if (frames < 0 || frames > maxFrames || frames * channels > maxElements)
            return false;
        if (! isUsableRate (rate))
            return false;

        std::vector<float> interleaved ((std::size_t) (frames * channels));

        if (frames > 0)
        {
            juce::AudioBuffer<float> buffer ((int) channels, (int) frames);
            if (! reader->read (&buffer, 0, (int) frames, 0, true, true))
                return false;

            for (int c = 0; c < (int) channels; ++c)
            {
                const float* source = buffer.getReadPointer (c);
                for (juce::int64 f = 0; f < frames; ++f)
                {
                    const float value = source[f];
                    interleaved[(std::size_t) (f * channels + c)] = std::isfinite (value) ? value : 0.0f;
                }
            }
        }

        data = std::move (interleaved);
        numChannels = (int) channels;
        sampleRate = rate;
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}
