/*
 * Exercises the sample player end to end: decoding audio files into interleaved float buffers with
 * SamplePlayer::readSampleFile, installing them on tracks with loadSample, starting voices with
 * trigger and pulling output one sample at a time through SampleVoice::getNextSample. The playback
 * tests pin down exact formulas (envelope ramps, resampling increments, linear interpolation,
 * gain, saturation and biquad coefficients), often by comparing against a default-settings
 * envelope read off a constant 1.0 sample. The realtime and concurrency tests trigger and render
 * in a realtime section from the test helpers. Meanwhile another thread replaces buffers or writes
 * settings, and the loading side calls releaseRetiredSamples.
 */
#include "TestHelpers.h"

#include "core/SamplePlayer.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace
{
// Plays one voice for `count` output samples.
std::vector<float> render (SampleVoice& voice, int count)
{
    std::vector<float> out;
    out.reserve ((size_t) count);
    // Each call advances the voice by one output sample, so element i is the output at step i
    // counting from the trigger; once the voice has stopped, the tests below expect further calls
    // to return 0.0.
    for (int i = 0; i < count; ++i)
        out.push_back (voice.getNextSample());
    return out;
}

// tanh in single precision, correctly rounded: the curve the voices use.
float roundedTanh (float x)
{
    // Computing in double and rounding once gives a single defined float, so the saturation test
    // can compare with EXPECT_EQ instead of a tolerance.
    return (float) std::tanh ((double) x);
}

// Number of calls after which the voice is no longer active (the stopping call included).
int callsUntilIdle (SampleVoice& voice, int limit)
{
    // Counting starts at 1, so a voice that stops on its very first call gives 1; -1 means it was
    // still active after limit calls.
    for (int i = 1; i <= limit; ++i)
    {
        voice.getNextSample();
        if (! voice.active)
            return i;
    }
    return -1;
}

// The envelope of a hit with the default settings at 44100 Hz, read off a constant 1.0 sample.
std::vector<float> defaultEnvelope (int count)
{
    SamplePlayer player;
    // Ten spare frames keep the voice from running out of data within count samples, so each
    // output is the 1.0 sample shaped only by the envelope and the other default settings.
    player.loadSample (0, std::vector<float> ((size_t) count + 10, 1.0f), 1, 44100.0);
    player.trigger (0, 1.0f);
    // A fresh track hands its first trigger to voice 0, as the stealing test shows with nextVoice
    // starting at 0.
    return render (player.tracks[0].voices[0], count);
}

using testing_helpers::writeAudioFile;

std::vector<float> sine (int frames, double hz, double rate, float amplitude)
{
    // Sample i is amplitude × sin(2π·hz·i/rate); 441 Hz at 48000 Hz gives a period of about 108.8
    // samples.
    std::vector<float> v ((size_t) frames);
    for (int i = 0; i < frames; ++i)
        v[(size_t) i] = amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate);
    return v;
}

float channelPeak (const std::vector<float>& data, int channels, int channel)
{
    float peak = 0.0f;
    // Starts at the channel's index and steps by the channel count, visiting that channel's value
    // in every interleaved frame; an empty buffer gives 0.
    for (size_t i = (size_t) channel; i < data.size(); i += (size_t) channels)
        peak = std::max (peak, std::abs (data[i]));
    return peak;
}

juce::MemoryBlock wavHeader (int channels, juce::uint32 dataBytes)
{
    // Builds a minimal 16-bit PCM WAV whose header may claim any channel count and data size,
    // followed by only 128 bytes of zero samples, so a reader sees the claimed size without the
    // file holding it.
    juce::MemoryOutputStream out;
    const int bits = 16;
    out.write ("RIFF", 4);
    // With 0xfffffff0 bytes, 36 + dataBytes wraps to 20 in unsigned 32-bit arithmetic, so max
    // keeps 0xfffffff0 as the RIFF size instead of a tiny one.
    out.writeInt ((int) std::max (36 + dataBytes, dataBytes));  // a huge data size wraps
    out.write ("WAVE", 4);
    out.write ("fmt ", 4);
    // The fmt chunk: 16 bytes long, format tag 1 for integer PCM, then channels, rate, byte rate,
    // block align and bit depth.
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort ((short) channels);
    out.writeInt (44100);
    out.writeInt (44100 * channels * bits / 8);
    out.writeShort ((short) (channels * bits / 8));
    out.writeShort (bits);
    out.write ("data", 4);
    out.writeInt ((int) dataBytes);
    // 64 zero shorts give 128 bytes of audio, far less than the data chunk may claim.
    for (int i = 0; i < 64; ++i)
        out.writeShort (0);
    return out.getMemoryBlock();
}
}

//==============================================================================
// Decoding

TEST (SampleFileReading, DecodesEveryFormatInterleavedAtTheFileRate)
{
    const auto folder = testing_helpers::getTestHome().getChildFile ("decode");
    ASSERT_TRUE (folder.createDirectory());

    const int frames = 4800;
    // Two channels with different frequencies and amplitudes, so a swapped or mixed channel fails
    // the per-frame checks.
    const std::vector<std::vector<float>> source { sine (frames, 441.0, 48000.0, 0.5f), sine (frames, 882.0, 48000.0, 0.25f) };

    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;

    struct Case
    {
        const char* name;
        juce::AudioFormat& format;
        int bits;
        float tolerance;  // per sample; negative: lossy, compare peaks only
    };
    // 1/16384 allows two steps of 16-bit quantisation, one step being 1/32768; the 32-bit float
    // WAV must round-trip exactly.
    const Case cases[] {
        { "float.wav", wav, 32, 0.0f },
        { "pcm16.wav", wav, 16, 1.0f / 16384.0f },
        { "pcm24.aiff", aiff, 24, 1.0e-6f },
        { "pcm16.flac", flac, 16, 1.0f / 16384.0f },
        { "vorbis.ogg", ogg, 16, -1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.getChildFile (c.name);
        ASSERT_TRUE (writeAudioFile (c.format, file, source, 48000.0, c.bits, c.tolerance < 0 ? 5 : 0));

        std::vector<float> data;
        int channels = 0;
        double rate = 0.0;
        // The reader keeps the file's own rate, 48000 here, and returns frames interleaved: left
        // at even indices, right at odd ones.
        ASSERT_TRUE (SamplePlayer::readSampleFile (file, data, channels, rate));
        EXPECT_EQ (channels, 2);
        EXPECT_EQ (rate, 48000.0);
        ASSERT_EQ (data.size(), (size_t) frames * 2);

        // Vorbis changes sample values, so for it only each channel's peak is checked, within
        // 0.05.
        if (c.tolerance >= 0.0f)
        {
            for (int f = 0; f < frames; ++f)
            {
                ASSERT_NEAR (data[(size_t) f * 2], source[0][(size_t) f], c.tolerance) << "frame " << f;
                ASSERT_NEAR (data[(size_t) f * 2 + 1], source[1][(size_t) f], c.tolerance) << "frame " << f;
            }
        }
        else
        {
            EXPECT_NEAR (channelPeak (data, 2, 0), 0.5f, 0.05f);
            EXPECT_NEAR (channelPeak (data, 2, 1), 0.25f, 0.05f);
        }
    }
}

TEST (SampleFileReading, DecodesTheCommittedMp3)
{
    // 0.2 s at 44100 Hz, a 441 Hz tone at 0.5 on the left, silence on the right.
    std::vector<float> data;
    int channels = 0;
    double rate = 0.0;
    ASSERT_TRUE (SamplePlayer::readSampleFile (testing_helpers::getFixturesFolder().getChildFile ("tone-441hz-left.mp3"),
                                               data, channels, rate));
    EXPECT_EQ (channels, 2);
    EXPECT_EQ (rate, 44100.0);
    EXPECT_EQ (data.size() % 2, 0u);
    // 8820 frames is 0.2 s at 44100 Hz; the upper bound leaves room for up to 4096 more frames,
    // which MP3 decoding commonly adds, while an odd float count would mean a broken interleave.
    EXPECT_GE (data.size() / 2, 8820u);
    EXPECT_LT (data.size() / 2, 8820u + 4096u);
    EXPECT_NEAR (channelPeak (data, 2, 0), 0.5f, 0.05f);
    // The right channel must stay near silence, showing that the channels are neither summed nor
    // swapped.
    EXPECT_LT (channelPeak (data, 2, 1), 0.02f);
}

TEST (SampleFileReading, KeepsEveryChannelOfAMultiChannelFile)
{
    const auto file = testing_helpers::getTestHome().getChildFile ("three.wav");
    juce::WavAudioFormat wav;
    // Three channels of two frames each, written as 32-bit samples, which the first test shows
    // round-trip exactly.
    ASSERT_TRUE (writeAudioFile (wav, file, { { 0.1f, 0.2f }, { 0.3f, 0.4f }, { 0.5f, 0.6f } }, 22050.0, 32));

    std::vector<float> data;
    int channels = 0;
    double rate = 0.0;
    ASSERT_TRUE (SamplePlayer::readSampleFile (file, data, channels, rate));
    EXPECT_EQ (channels, 3);
    EXPECT_EQ (rate, 22050.0);
    // Interleaved frame by frame: frame 0 holds 0.1, 0.3 and 0.5 from channels 0 to 2, then frame
    // 1 holds 0.2, 0.4 and 0.6.
    EXPECT_EQ (data, (std::vector<float> { 0.1f, 0.3f, 0.5f, 0.2f, 0.4f, 0.6f }));
}

// A file without frames would leave its track playing the synthesized voice: the reader refuses
// it, outputs untouched. An empty buffer (a track cleared on purpose) still empties the track.
TEST (SampleFileReading, AFileWithoutFramesIsRefusedAndAnEmptyBufferEmptiesTheTrack)
{
    const auto file = testing_helpers::getTestHome().getChildFile ("empty.wav");
    juce::WavAudioFormat wav;
    ASSERT_TRUE (writeAudioFile (wav, file, { {}, {} }, 44100.0, 16));

    std::vector<float> data { 1.0f, 2.0f };
    int channels = 0;
    double rate = 0.0;
    // The overload with a fifth argument also reports why reading failed; it starts at none so
    // that any change is visible.
    auto why = SamplePlayer::ReadFailure::none;
    EXPECT_FALSE (SamplePlayer::readSampleFile (file, data, channels, rate, why));
    EXPECT_EQ (why, SamplePlayer::ReadFailure::noFrames);
    EXPECT_EQ (data, (std::vector<float> { 1.0f, 2.0f }));
    EXPECT_EQ (channels, 0);
    EXPECT_EQ (rate, 0.0);

    SamplePlayer player;
    player.loadSample (3, { 0.5f, 0.5f }, 1, 44100.0);
    ASSERT_FALSE (player.tracks[3].sampleData.empty());
    // An empty buffer replaces the earlier two-frame sample instead of being refused, and a
    // trigger on the emptied track then starts no voice.
    player.loadSample (3, {}, 1, 44100.0);
    EXPECT_TRUE (player.tracks[3].sampleData.empty());
    player.trigger (3, 1.0f);
    for (auto& v : player.tracks[3].voices)
        EXPECT_FALSE (v.active);
}

TEST (SampleFileReading, RefusesWhatIsNotARegularAudioFileAndLeavesTheOutputsAlone)
{
    const auto home = testing_helpers::getTestHome();
    const auto text = home.getChildFile ("notes.wav");
    // Plain text under a .wav name: the extension alone must not make a file readable.
    ASSERT_TRUE (text.replaceWithText ("this is not audio at all, just some words in a file"));
    const auto folder = home.getChildFile ("folder.wav");
    ASSERT_TRUE (folder.createDirectory());
    const auto fifo = home.getChildFile ("pipe.wav");
    // A named pipe exists on disk but is not a regular file, and opening one for reading can wait
    // for a writer; the reader must turn it away.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    // Headers that announce far more than any drum sample: refused before anything is allocated.
    const auto manyChannels = home.getChildFile ("channels.wav");
    // 30000 channels announced, followed by only 128 bytes of data.
    ASSERT_TRUE (manyChannels.replaceWithData (wavHeader (30000, 128).getData(), wavHeader (30000, 128).getSize()));
    const auto hugeLength = home.getChildFile ("length.wav");
    // 0xfffffff0 data bytes at 4 bytes per 16-bit stereo frame announce about 1.07 billion frames.
    ASSERT_TRUE (hugeLength.replaceWithData (wavHeader (2, 0xfffffff0u).getData(), wavHeader (2, 0xfffffff0u).getSize()));

    {
        // The decoder itself believes these headers, so the limits are what refuses them.
        juce::AudioFormatManager manager;
        manager.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> channelsReader (manager.createReaderFor (manyChannels));
        ASSERT_NE (channelsReader, nullptr);
        EXPECT_GT ((int) channelsReader->numChannels, SamplePlayer::maxChannels);
        std::unique_ptr<juce::AudioFormatReader> lengthReader (manager.createReaderFor (hugeLength));
        ASSERT_NE (lengthReader, nullptr);
        EXPECT_GT (lengthReader->lengthInSamples, SamplePlayer::maxFrames);
    }

    // An empty path, a missing file, a directory, text named .wav, the pipe and the two oversized
    // headers: each must fail without writing data, channels or rate.
    const juce::File cases[] { juce::File(), home.getChildFile ("missing.wav"), folder, text, fifo, manyChannels, hugeLength };
    for (const auto& file : cases)
    {
        SCOPED_TRACE (file.getFullPathName());
        // Values that no successful read would leave behind, so any write shows up.
        std::vector<float> data { 7.0f };
        int channels = 5;
        double rate = 123.0;
        EXPECT_FALSE (SamplePlayer::readSampleFile (file, data, channels, rate));
        EXPECT_EQ (data, std::vector<float> { 7.0f });
        EXPECT_EQ (channels, 5);
        EXPECT_EQ (rate, 123.0);
    }
}

//==============================================================================
// Playback formulas

TEST (SamplePlayerPlayback, EnvelopeRisesOverPointOneMsThenDecaysOverTheDecayTime)
{
    SamplePlayer player;
    // 300000 frames outlast the decay, so the voice ends through its envelope and not by running
    // out of data.
    player.loadSample (0, std::vector<float> (300000, 1.0f), 1, 44100.0);
    player.trigger (0, 1.0f);
    auto& voice = player.tracks[0].voices[0];

    const auto start = render (voice, 6);
    // An attack of 0.1 ms at 44100 Hz spans 4.41 samples, so each step adds 1/4.41 ≈ 0.2268: four
    // steps reach 0.9070, and the fifth clamps to exactly 1.0 and ends the attack.
    const float expected[] { 0.2268f, 0.4535f, 0.6803f, 0.9070f, 1.0f };
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR (start[(size_t) i], expected[i], 1.0e-4f) << i;
    EXPECT_EQ (start[4], 1.0f);
    EXPECT_FALSE (voice.inAttack);
    // The first decay step subtracts decayIncrement from the peak in single precision, hence exact
    // equality.
    EXPECT_EQ (start[5], 1.0f - voice.decayIncrement);

    // 5000 ms at 44100 Hz: about 220500 samples from the peak to silence.
    const int rest = callsUntilIdle (voice, 300000);
    // rest counts calls after start[5], which already made one decay step, hence the +1; the
    // tolerance is 1 % of 220500.
    EXPECT_NEAR (rest + 1, 220500, 2205);
    EXPECT_EQ (voice.envelope, 0.0f);
}

TEST (SamplePlayerPlayback, IncrementFollowsRateRatioAndPitch)
{
    struct Case
    {
        double sourceRate, outputRate;
        float pitch;
        double increment;
    };
    // The increment is sourceRate / outputRate × 2^(pitch/12): +12 semitones double it, -12 halve
    // it, and +7 played from 44100 into 48000 gives 0.91875 × 1.4983 ≈ 1.3766.
    const Case cases[] {
        { 48000.0, 44100.0, 0.0f, 48000.0 / 44100.0 },
        { 44100.0, 44100.0, 12.0f, 2.0 },
        { 44100.0, 44100.0, -12.0f, 0.5 },
        { 44100.0, 48000.0, 7.0f, 44100.0 / 48000.0 * std::pow (2.0, 7.0 / 12.0) },
    };

    for (const auto& c : cases)
    {
        SamplePlayer player;
        player.tracks[2].playbackSampleRate = c.outputRate;
        player.tracks[2].pitch = c.pitch;
        player.loadSample (2, std::vector<float> (100, 0.5f), 1, c.sourceRate);
        player.trigger (2, 1.0f);
        EXPECT_DOUBLE_EQ (player.tracks[2].voices[0].increment, c.increment) << c.sourceRate << " " << c.pitch;
    }

    SamplePlayer player;
    player.loadSample (0, std::vector<float> (100, 0.5f), 1, 48000.0);
    player.trigger (0, 1.0f);
    // With default settings the output rate is 44100 Hz, so a 48000 Hz sample steps 48000/44100 ≈
    // 1.08844 frames per output sample.
    EXPECT_NEAR (player.tracks[0].voices[0].increment, 1.08844, 1.0e-5);

    // An octave up ends after half as many output samples.
    for (auto [pitch, calls] : { std::pair { 0.0f, 101 }, std::pair { 12.0f, 51 } })
    {
        SamplePlayer p;
        p.tracks[0].pitch = pitch;
        p.loadSample (0, std::vector<float> (100, 0.5f), 1, 44100.0);
        p.trigger (0, 1.0f);
        // At increment 1, positions 0 to 99 give 100 samples and the 101st call finds position 100
        // past the end; at increment 2, positions 0, 2, ..., 98 give 50 samples and the 51st call
        // stops.
        EXPECT_EQ (callsUntilIdle (p.tracks[0].voices[0], 1000), calls);
    }
}

TEST (SamplePlayerPlayback, InterpolatesLinearlyAndTheLastFrameWithItself)
{
    // Half speed: positions 0, 0.5, 1, ..., 3.5, then the end.
    SamplePlayer player;
    player.loadSample (0, { 0.0f, 1.0f, 0.5f, 0.25f }, 1, 22050.0);
    player.trigger (0, 1.0f);
    auto& voice = player.tracks[0].voices[0];

    const auto out = render (voice, 9);
    const auto env = defaultEnvelope (8);
    // 22050 Hz into the default 44100 Hz gives increment 0.5. Half positions average their
    // neighbours: 0.5 between 0 and 1, 0.75 between 1 and 0.5, 0.375 between 0.5 and 0.25.
    // Position 3.5 blends frame 3 with itself, giving 0.25 again instead of reading past the end.
    const float values[] { 0.0f, 0.5f, 1.0f, 0.75f, 0.5f, 0.375f, 0.25f, 0.25f };
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (out[(size_t) i], values[i] * env[(size_t) i]) << i;
    // Position 4 equals the frame count, so the ninth call outputs 0 and deactivates the voice.
    EXPECT_EQ (out[8], 0.0f);
    EXPECT_FALSE (voice.active);
}

TEST (SamplePlayerPlayback, PlaysTheMeanOfTheFirstTwoChannels)
{
    const int frames = 100;
    auto interleave = [frames] (std::vector<float> frame)
    {
        std::vector<float> v;
        for (int f = 0; f < frames; ++f)
            v.insert (v.end(), frame.begin(), frame.end());
        return v;
    };

    struct Case
    {
        std::vector<float> frame;
    };
    // Each frame averages its first two channels to 0.5, and a mono frame plays its one channel.
    // Extra channels such as 9.0, or -3.0 and 5.0, must have no effect, so every case must
    // reproduce the first case's output exactly.
    const Case cases[] { { { 0.5f } }, { { 0.25f, 0.75f } }, { { 0.25f, 0.75f, 9.0f } }, { { 1.0f, 0.0f, -3.0f, 5.0f } } };

    std::vector<float> reference;
    for (const auto& c : cases)
    {
        SamplePlayer player;
        player.loadSample (4, interleave (c.frame), (int) c.frame.size(), 44100.0);
        player.trigger (4, 1.0f);
        auto& voice = player.tracks[4].voices[0];
        // numChannels must follow the channel count passed to loadSample, here the frame's size.
        EXPECT_EQ (voice.numChannels, (int) c.frame.size());

        const auto out = render (voice, frames);
        if (reference.empty())
            reference = out;
        EXPECT_EQ (out, reference) << c.frame.size() << " channels";
        EXPECT_TRUE (voice.active);
        EXPECT_EQ (voice.getNextSample(), 0.0f);  // ends after exactly `frames` samples
        EXPECT_FALSE (voice.active);
    }
}

TEST (SamplePlayerPlayback, GainAndVelocityScaleTheOutput)
{
    const auto env = defaultEnvelope (20);
    struct Case
    {
        float gainDb, velocity, linear;
    };
    // Gain is in decibels, linear = 10^(dB/20): 6 dB gives 1.9952623 and -12 dB gives 0.25118864.
    // Velocity is kept separately in voice.velocity and not folded into voice.gain.
    const Case cases[] { { 0.0f, 1.0f, 1.0f }, { 6.0f, 0.5f, 1.9952623f }, { -12.0f, 0.8f, 0.25118864f } };

    for (const auto& c : cases)
    {
        SamplePlayer player;
        player.tracks[1].gain = c.gainDb;
        player.loadSample (1, std::vector<float> (100, 1.0f), 1, 44100.0);
        player.trigger (1, c.velocity);
        auto& voice = player.tracks[1].voices[0];
        EXPECT_FLOAT_EQ (voice.gain, c.linear);
        EXPECT_EQ (voice.velocity, c.velocity);

        const auto out = render (voice, 20);
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ (out[(size_t) i], env[(size_t) i] * (voice.gain * c.velocity)) << c.gainDb << " dB, sample " << i;
    }
}

TEST (SamplePlayerPlayback, SaturationShapesFromOnePercent)
{
    const int count = 12;
    std::vector<float> dry;
    {
        SamplePlayer player;
        player.loadSample (0, std::vector<float> (100, 0.6f), 1, 44100.0);
        player.trigger (0, 1.0f);
        // The unsaturated reference, rendered with default saturation from the same constant 0.6
        // sample.
        dry = render (player.tracks[0].voices[0], count);
    }

    struct Case
    {
        float percent;
        float drive;    // 0: unshaped
        float divisor;
    };
    // Below 1 % the signal is left unshaped. From 1 % up, the table follows drive = 1 + 0.04 ×
    // percent and divisor = 1 + 0.004 × percent, so 50 % gives drive 3 and divisor 1.2.
    const Case cases[] { { 0.5f, 0.0f, 1.0f }, { 1.0f, 1.04f, 1.004f }, { 50.0f, 3.0f, 1.2f }, { 100.0f, 5.0f, 1.4f } };

    for (const auto& c : cases)
    {
        SamplePlayer player;
        player.tracks[0].saturation = c.percent;
        player.loadSample (0, std::vector<float> (100, 0.6f), 1, 44100.0);
        player.trigger (0, 1.0f);
        const auto out = render (player.tracks[0].voices[0], count);

        for (int i = 0; i < count; ++i)
        {
            const float y = dry[(size_t) i];
            // Shaping is tanh(drive·y) / tanh(drive), which maps 1.0 to 1.0, then divided by the
            // divisor; the dry values already carry the envelope.
            const float expected = c.drive == 0.0f ? y : roundedTanh (c.drive * y) / roundedTanh (c.drive) / c.divisor;
            EXPECT_EQ (out[(size_t) i], expected) << c.percent << " %, sample " << i;
        }
    }
}

TEST (SamplePlayerPlayback, FilterCoefficientsThresholdsAndNyquistLimit)
{
    struct Case
    {
        float lowCut, highCut;
        double rate;
        bool highPassOn, lowPassOn;
        float hp[5];  // b0 b1 b2 a1 a2 when on
        float lp[5];
    };
    // 20 Hz low cut and 20000 Hz high cut are the off positions; just inside them, at 20.5 Hz and
    // 19999 Hz, the filter switches on. Rows with empty coefficients only check that the filter is
    // no longer pass-through.
    const Case cases[] {
        { 20.0f, 20000.0f, 44100.0, false, false, {}, {} },
        { 20.5f, 20000.0f, 44100.0, true, false, {}, {} },
        { 20.0f, 19999.0f, 48000.0, false, true, {}, {} },
        { 1000.0f, 5000.0f, 44100.0, true, true,
          { 0.904139743f, -1.80827949f, 0.904139743f, -1.79907162f, 0.817487357f },
          { 0.0831559f, 0.1663118f, 0.0831559f, -1.03512179f, 0.367745392f } },
        // Cut-offs above 0.45 x the running rate act as 0.45 x the rate.
        { 15000.0f, 19000.0f, 22050.0, true, true,
          { 0.0200828216f, -0.0401656433f, 0.0200828216f, 1.5609758f, 0.641307085f },
          { 0.800570721f, 1.60114144f, 0.800570721f, 1.5609758f, 0.641307085f } },
        { 20.0f, 19000.0f, 32000.0, false, true, {},
          { 0.800570721f, 1.60114144f, 0.800570721f, 1.5609758f, 0.641307085f } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.lowCut) + " / " + juce::String (c.highCut) + " at " + juce::String (c.rate));
        SamplePlayer player;
        // playbackSampleRate is the running rate the clamp uses. At 22050 Hz both cut-offs become
        // 0.45 × 22050 = 9922.5 Hz, so both filters share a1 and a2. At 32000 Hz, 19000 Hz becomes
        // 14400 Hz, the same 0.45 fraction, hence the same low-pass row.
        player.tracks[0].playbackSampleRate = c.rate;
        player.tracks[0].lowCut = c.lowCut;
        player.tracks[0].highCut = c.highCut;
        player.loadSample (0, std::vector<float> (100, 0.5f), 1, c.rate);
        player.trigger (0, 1.0f);
        const auto& v = player.tracks[0].voices[0];

        // Off means pass-through: b0 = 1 and every other coefficient 0. A zero first coefficient
        // in the expected row only asks that the filter be on.
        auto check = [] (const SampleVoice::Biquad& f, bool on, const float* co)
        {
            if (! on)
            {
                EXPECT_EQ (f.b0, 1.0f);
                EXPECT_EQ (f.b1, 0.0f);
                EXPECT_EQ (f.b2, 0.0f);
                EXPECT_EQ (f.a1, 0.0f);
                EXPECT_EQ (f.a2, 0.0f);
            }
            else if (co[0] != 0.0f)
            {
                EXPECT_FLOAT_EQ (f.b0, co[0]);
                EXPECT_FLOAT_EQ (f.b1, co[1]);
                EXPECT_FLOAT_EQ (f.b2, co[2]);
                EXPECT_FLOAT_EQ (f.a1, co[3]);
                EXPECT_FLOAT_EQ (f.a2, co[4]);
            }
            else
            {
                EXPECT_NE (f.b0, 1.0f);
            }
        };
        check (v.highPass, c.highPassOn, c.hp);
        check (v.lowPass, c.lowPassOn, c.lp);
    }
}

TEST (SamplePlayerPlayback, FiltersRunInDirectFormOneHighPassFirst)
{
    SamplePlayer player;
    player.tracks[0].lowCut = 200.0f;
    player.tracks[0].highCut = 3000.0f;
    // A 1000 ms attack keeps the envelope rising for all six samples, so with 1.0 data the filter
    // input is 1, 2, 3, ... × attackIncrement.
    player.tracks[0].attack = 1000.0f;
    // Constant data: the filters' input is the envelope ramp itself.
    player.loadSample (0, std::vector<float> (100, 1.0f), 1, 44100.0);
    player.trigger (0, 1.0f);
    auto& voice = player.tracks[0].voices[0];
    // The coefficients are copied once after trigger, the values the voice uses for the whole hit.
    const auto hp = voice.highPass;
    const auto lp = voice.lowPass;

    const auto out = render (voice, 6);
    // The arrays are offset by two: indices 0 and 1 are the zero history, so index n holds output
    // n - 2. Direct form one keeps the past inputs and outputs of each stage, and the low-pass
    // takes the high-pass output h as its input.
    float x[8] {}, h[8] {}, y[8] {};
    float env = 0.0f;
    for (int n = 2; n < 8; ++n)
    {
        env += voice.attackIncrement;
        x[n] = env;
        h[n] = hp.b0 * x[n] + hp.b1 * x[n - 1] + hp.b2 * x[n - 2] - hp.a1 * h[n - 1] - hp.a2 * h[n - 2];
        y[n] = lp.b0 * h[n] + lp.b1 * h[n - 1] + lp.b2 * h[n - 2] - lp.a1 * y[n - 1] - lp.a2 * y[n - 2];
        EXPECT_EQ (out[(size_t) n - 2], y[n]) << n - 2;
    }
}

TEST (SamplePlayerPlayback, FiltersStayStableAtLowOutputRates)
{
    // At 22050 Hz a 15 kHz low-pass taken as given would have poles outside the unit circle.
    SamplePlayer player;
    player.tracks[0].playbackSampleRate = 22050.0;
    player.tracks[0].highCut = 15000.0f;
    // Both cut-offs exceed 0.45 × 22050 = 9922.5 Hz and so run at that limit.
    player.tracks[0].lowCut = 12000.0f;
    // A fixed seed makes the noise, and so any failure, repeatable.
    juce::Random random (42);
    std::vector<float> noise (20000);
    for (auto& s : noise)
        s = random.nextFloat() * 2.0f - 1.0f;
    player.loadSample (0, noise, 1, 22050.0);
    player.trigger (0, 1.0f);

    float peak = 0.0f;
    for (float s : render (player.tracks[0].voices[0], 20000))
    {
        ASSERT_TRUE (std::isfinite (s));
        peak = std::max (peak, std::abs (s));
    }
    // Unstable poles would make the output grow without bound or turn into inf or NaN; the 4.0
    // bound only asks that it stay near the ±1 input range.
    EXPECT_LT (peak, 4.0f);
}

TEST (SamplePlayerPlayback, StartPointIsAFractionOfTheFramesLimitedToTheSample)
{
    std::vector<float> ramp (100);
    for (int i = 0; i < 100; ++i)
        ramp[(size_t) i] = (float) i / 100.0f;

    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float startPoint;
        double position;
        bool silent;  // stops on its first sample
    };
    // startPoint times 100 frames gives the position, clamped to [0, 100]: -0.5 gives 0, 2.0 gives
    // 100, and NaN gives 0. At 100 no frame remains, so the first call stops the voice and returns
    // 0.
    const Case cases[] { { 0.0f, 0.0, false }, { 0.5f, 50.0, false }, { 0.25f, 25.0, false }, { 1.0f, 100.0, true },
                         { -0.5f, 0.0, false }, { 2.0f, 100.0, true }, { nan, 0.0, false } };

    const auto env = defaultEnvelope (1);
    for (const auto& c : cases)
    {
        SamplePlayer player;
        player.tracks[6].startPoint = c.startPoint;
        player.loadSample (6, ramp, 1, 44100.0);
        player.trigger (6, 1.0f);
        auto& voice = player.tracks[6].voices[0];
        EXPECT_EQ (voice.position, c.position) << c.startPoint;

        const float first = voice.getNextSample();
        EXPECT_EQ (voice.active, ! c.silent) << c.startPoint;
        // The ramp makes the frame read visible: frame 50 holds 0.5, frame 25 holds 0.25.
        EXPECT_EQ (first, c.silent ? 0.0f : ramp[(size_t) c.position] * env[0]) << c.startPoint;
    }
}

TEST (SamplePlayerPlayback, NonFiniteSettingsActAsTheirDefaults)
{
    SamplePlayer reference;
    reference.loadSample (0, std::vector<float> (100, 0.5f), 1, 44100.0);
    reference.trigger (0, 1.0f);
    const auto& expected = reference.tracks[0].voices[0];

    using Setter = std::function<void (TrackSamplePlayer&, float)>;
    const std::pair<const char*, Setter> settings[] {
        { "gain", [] (TrackSamplePlayer& t, float v) { t.gain = v; } },
        { "pitch", [] (TrackSamplePlayer& t, float v) { t.pitch = v; } },
        { "lowCut", [] (TrackSamplePlayer& t, float v) { t.lowCut = v; } },
        { "highCut", [] (TrackSamplePlayer& t, float v) { t.highCut = v; } },
        { "saturation", [] (TrackSamplePlayer& t, float v) { t.saturation = v; } },
        { "attack", [] (TrackSamplePlayer& t, float v) { t.attack = v; } },
        { "decay", [] (TrackSamplePlayer& t, float v) { t.decay = v; } },
        { "startPoint", [] (TrackSamplePlayer& t, float v) { t.startPoint = v; } },
    };
    // Each setting in turn gets NaN, +inf and -inf. The voice must then match the default
    // reference in every derived value and leave both filters pass-through.
    const float bad[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity() };

    for (const auto& [name, set] : settings)
    {
        for (float value : bad)
        {
            SamplePlayer player;
            player.loadSample (0, std::vector<float> (100, 0.5f), 1, 44100.0);
            set (player.tracks[0], value);
            player.trigger (0, 1.0f);
            const auto& v = player.tracks[0].voices[0];
            SCOPED_TRACE (juce::String (name) + " = " + juce::String (value));
            EXPECT_EQ (v.increment, expected.increment);
            EXPECT_EQ (v.position, expected.position);
            EXPECT_EQ (v.gain, expected.gain);
            EXPECT_EQ (v.attackIncrement, expected.attackIncrement);
            EXPECT_EQ (v.decayIncrement, expected.decayIncrement);
            EXPECT_EQ (v.saturation, expected.saturation);
            EXPECT_EQ (v.highPass.b0, 1.0f);
            EXPECT_EQ (v.lowPass.b0, 1.0f);
        }
    }
}

TEST (SamplePlayerPlayback, FifthTriggerStealsTheFirstVoice)
{
    SamplePlayer player;
    player.loadSample (5, std::vector<float> (1000, 0.5f), 1, 44100.0);
    auto& track = player.tracks[5];

    const float velocities[] { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f };
    for (int i = 0; i < 5; ++i)
    {
        // nextVoice cycles 0, 1, 2, 3 and back to 0 over the five triggers.
        EXPECT_EQ (track.nextVoice, i % 4);
        player.trigger (5, velocities[i]);
        // After each trigger every sounding voice advances one sample, so a voice's position
        // counts the loops it has lived through.
        for (auto& v : track.voices)
            if (v.active)
                v.getNextSample();
    }

    EXPECT_EQ (track.nextVoice, 1);
    // The fifth trigger (velocity 0.5) stole voice 0, which has advanced once since. Voices 1, 2
    // and 3 started in loops 1, 2 and 3 and advanced 4, 3 and 2 times, and nextVoice has wrapped
    // to 1.
    const float expectedVelocity[] { 0.5f, 0.2f, 0.3f, 0.4f };
    const double expectedPosition[] { 1.0, 4.0, 3.0, 2.0 };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_TRUE (track.voices[i].active);
        EXPECT_EQ (track.voices[i].velocity, expectedVelocity[i]) << i;
        EXPECT_EQ (track.voices[i].position, expectedPosition[i]) << i;
        EXPECT_EQ (track.voices[i].source, &track);
    }
}

TEST (SamplePlayerPlayback, TriggerWithoutSampleOrOutsideTheTracksDoesNothing)
{
    SamplePlayer player;
    // Track 0 has no sample yet, and 7 and -1 lie outside the tracks, so none of these calls may
    // change any track.
    player.trigger (0, 1.0f);
    player.loadSample (7, { 0.5f }, 1, 44100.0);
    player.loadSample (-1, { 0.5f }, 1, 44100.0);
    player.trigger (7, 1.0f);
    player.trigger (-1, 1.0f);

    // Data that could not be played is not installed.
    player.loadSample (1, { 0.5f, 0.5f }, 0, 44100.0);
    player.loadSample (2, { 0.5f, 0.5f }, 1, std::numeric_limits<double>::quiet_NaN());
    player.loadSample (3, { 0.5f, 0.5f }, SamplePlayer::maxChannels + 1, 44100.0);

    // nextVoice still at 0 everywhere shows that no trigger claimed a voice slot.
    for (auto& track : player.tracks)
    {
        EXPECT_TRUE (track.sampleData.empty());
        EXPECT_EQ (track.nextVoice, 0);
        for (auto& v : track.voices)
            EXPECT_FALSE (v.active);
    }
}

TEST (SamplePlayerPlayback, ASoundingVoicePlaysTheReplacedSampleAndStopsAtItsEnd)
{
    SamplePlayer player;
    // 3 dB, turned into voice.gain when the voice is triggered.
    player.tracks[0].gain = 3.0f;
    player.loadSample (0, std::vector<float> (1000, 0.5f), 1, 44100.0);
    player.trigger (0, 1.0f);
    auto& voice = player.tracks[0].voices[0];
    render (voice, 10);
    // After ten samples the voice sits at position 10, past its attack.
    const float gainBefore = voice.gain;

    // Longer: the voice reads the new values from where it stands.
    std::vector<float> longer (2000, 0.25f);
    player.loadSample (0, longer, 1, 44100.0);
    // Replacing the buffer leaves track settings such as gain as they were.
    EXPECT_EQ (player.tracks[0].gain.load(), 3.0f);
    const float envelopeBefore = voice.envelope;
    const float next = voice.getNextSample();
    // The voice reads 0.25 at position 10 of the new buffer, takes one decay step and keeps its
    // trigger-time gain; velocity is 1.
    EXPECT_EQ (next, 0.25f * (envelopeBefore - voice.decayIncrement) * (gainBefore * 1.0f));
    EXPECT_EQ (voice.position, 11.0);

    // Shorter than the position: the voice stops.
    player.loadSample (0, std::vector<float> (5, 0.25f), 1, 44100.0);
    // Position 11 lies past the 5 new frames, so the next call returns 0 and stops the voice.
    EXPECT_EQ (voice.getNextSample(), 0.0f);
    EXPECT_FALSE (voice.active);
    EXPECT_EQ (player.tracks[0].sampleData.size(), 5u);
}

//==============================================================================
// Real time and threads

TEST (SamplePlayerRealtime, TriggerRenderAndBufferPickUpNeitherAllocateNorBlock)
{
    SamplePlayer player;
    // 4000 floats over two channels make 2000 frames, more than the 1200 samples any voice renders
    // here, so voices never run out of data.
    player.loadSample (0, std::vector<float> (4000, 0.5f), 2, 44100.0);
    // Both cut-offs lie inside the off positions and saturation is above 1 %, so the filter and
    // shaping paths also run inside the section.
    player.tracks[0].lowCut = 100.0f;
    player.tracks[0].highCut = 5000.0f;
    player.tracks[0].saturation = 40.0f;

    float sum = 0.0f;
    {
        testing_helpers::ScopedRealtimeSection realtime;
        for (int hit = 0; hit < 6; ++hit)
        {
            player.trigger (0, 0.8f);
            for (int i = 0; i < 200; ++i)
                for (auto& v : player.tracks[0].voices)
                    if (v.active)
                        sum += v.getNextSample();
        }
    }

    // A newly installed buffer is picked up, and the old one let go, inside the section.
    player.loadSample (0, std::vector<float> (100, 0.25f), 1, 44100.0);
    {
        testing_helpers::ScopedRealtimeSection realtime;
        // This trigger is the first call on the track since the new one-channel buffer was loaded.
        player.trigger (0, 1.0f);
        for (int i = 0; i < 200; ++i)
            for (auto& v : player.tracks[0].voices)
                if (v.active)
                    sum += v.getNextSample();
    }
    // Run only after the section has closed, this call lets go of the buffers the track has
    // retired.
    player.releaseRetiredSamples();
    EXPECT_TRUE (std::isfinite (sum));
    // sampleData.size() counts floats, here the 100 of the last load.
    EXPECT_EQ (player.tracks[0].sampleData.size(), 100u);
}

TEST (SamplePlayerConcurrency, LoadingWhileAVoiceRendersIsSafe)
{
    SamplePlayer player;
    player.loadSample (0, std::vector<float> (4096, 0.5f), 1, 44100.0);

    // Sizes and channel counts that differ, so a stale length or channel count would read
    // outside the current buffer.
    const std::vector<float> longMono (8192, 0.5f);
    std::vector<float> shortStereo;
    for (int f = 0; f < 64; ++f)
        shortStereo.insert (shortStereo.end(), { 0.25f, 0.75f });
    // 300 frames of 4 channels.
    const std::vector<float> quad (4 * 300, -0.5f);

    std::atomic<bool> loading { true };
    std::atomic<bool> renderFailed { false };
    std::atomic<int> rendered { 0 };

    std::thread renderer ([&]
    {
        testing_helpers::ScopedRealtimeSection realtime;
        int n = 0;
        // At least 1000 iterations, and more until loading ends, so rendering overlaps every load.
        while (loading.load() || n < 1000)
        {
            // A retrigger every 37 iterations keeps fresh voices reading whichever buffer is
            // current.
            if (n % 37 == 0)
                player.trigger (0, 1.0f);
            float sum = 0.0f;
            for (auto& v : player.tracks[0].voices)
                if (v.active)
                    sum += v.getNextSample();
            // Every source value lies within ±0.75, so a non-finite sum, or one beyond 4, shows a
            // read outside the buffer or a wrong channel count.
            if (! std::isfinite (sum) || std::abs (sum) > 4.0f)
                renderFailed = true;
            ++n;
        }
        rendered = n;
    });

    // Cycles through three buffers that differ in length, channel count and rate, retiring old
    // ones every tenth load.
    for (int i = 0; i < 20000; ++i)
    {
        switch (i % 3)
        {
            case 0: player.loadSample (0, longMono, 1, 48000.0); break;
            case 1: player.loadSample (0, shortStereo, 2, 44100.0); break;
            default: player.loadSample (0, quad, 4, 22050.0); break;
        }
        if (i % 10 == 0)
            player.releaseRetiredSamples();
        if (i % 100 == 0)
            std::this_thread::yield();
    }
    // The final load fixes which buffer the size check at the end must see.
    player.loadSample (0, shortStereo, 2, 44100.0);
    loading = false;
    renderer.join();

    EXPECT_FALSE (renderFailed.load());
    EXPECT_GE (rendered.load(), 1000);
    // shortStereo has 64 stereo frames, 128 floats.
    EXPECT_EQ (player.tracks[0].sampleData.size(), shortStereo.size());
}

// The editor copies what a track plays while a loader replaces it and the renderer picks the
// new buffers up: every copy is one whole published buffer, with its own channel count and rate.
TEST (SamplePlayerConcurrency, CopiesOfThePlayedSampleAreWholeWhileLoadingAndRendering)
{
    SamplePlayer player;
    auto& data = player.tracks[0].sampleData;

    std::vector<float> copy;
    int channels = 0;
    double rate = 0.0;
    // copyNewest returns false before any load and for an empty sample, and channels is still 0
    // afterwards.
    EXPECT_FALSE (data.copyNewest (copy, channels, rate)) << "nothing published";
    player.loadSample (0, {}, 1, 44100.0);
    EXPECT_FALSE (data.copyNewest (copy, channels, rate)) << "an empty sample";
    EXPECT_EQ (channels, 0);

    // Kinds differ in length, channel count and rate, so a copy mixing one kind's samples with
    // another's channels or rate matches none.
    struct Kind { std::vector<float> samples; int channels; double rate; };
    const Kind kinds[] = {
        { std::vector<float> (8192, 0.5f), 1, 48000.0 },
        { std::vector<float> (128, 0.25f), 2, 44100.0 },
        { std::vector<float> (1200, -0.5f), 4, 22050.0 },
    };

    std::atomic<bool> stop { false };
    std::atomic<int> loads { 0 }, renders { 0 };

    std::thread loader ([&]
    {
        for (int i = 0; ! stop.load(); ++i)
        {
            const auto& k = kinds[i % 3];
            player.loadSample (0, k.samples, k.channels, k.rate);
            if (i % 10 == 0)
                player.releaseRetiredSamples();
            ++loads;
        }
    });

    std::thread renderer ([&]
    {
        testing_helpers::ScopedRealtimeSection realtime;
        while (! stop.load())
        {
            // The renderer only asks for the current buffer, counting the calls that find one.
            if (data.current() != nullptr)
                ++renders;
        }
    });

    // Until each side has done its share while the others run.
    int copies = 0, torn = 0;
    // A failed copy still counts through the loop step. The loop ends only once copies, loads and
    // renders have each reached 1000, so copying overlaps both other threads.
    for (; copies < 1000 || loads.load() < 1000 || renders.load() < 1000; ++copies)
    {
        if (! data.copyNewest (copy, channels, rate))
            continue;

        bool whole = false;
        // A copy is whole if it equals one kind in samples, channel count and rate together.
        for (const auto& k : kinds)
            whole = whole || (copy == k.samples && channels == k.channels && rate == k.rate);
        torn += whole ? 0 : 1;
    }

    stop = true;
    loader.join();
    renderer.join();

    EXPECT_EQ (torn, 0);
    // After the threads stop, the last published buffer is non-empty, so a copy succeeds.
    EXPECT_TRUE (data.copyNewest (copy, channels, rate));
}

TEST (SamplePlayerConcurrency, SettingsWrittenWhileTriggeringKeepTheOutputFinite)
{
    SamplePlayer player;
    player.loadSample (3, std::vector<float> (2000, 0.9f), 1, 44100.0);

    std::atomic<bool> writing { true };
    std::atomic<bool> renderFailed { false };

    std::thread renderer ([&]
    {
        testing_helpers::ScopedRealtimeSection realtime;
        int n = 0;
        while (writing.load() || n < 1000)
        {
            // A retrigger every 11 iterations makes voices keep taking up settings that are being
            // rewritten.
            if (n % 11 == 0)
                player.trigger (3, 1.0f);
            for (auto& v : player.tracks[3].voices)
                if (v.active && ! std::isfinite (v.getNextSample()))
                    renderFailed = true;
            ++n;
        }
    });

    // Gain and pitch take these values divided by 1e7: ±1e9 becomes ±100 dB or semitones, 20000
    // becomes 0.002, and NaN stays NaN. The other settings take the raw values, including ±1e9
    // cut-offs and NaN.
    const float values[] { std::numeric_limits<float>::quiet_NaN(), -1.0e9f, 1.0e9f, 0.0f, 20000.0f, -20.0f, 0.5f };
    juce::Random random (7);
    for (int i = 0; i < 20000; ++i)
    {
        auto& t = player.tracks[3];
        // A seeded random pick per setting gives a repeatable yet mixed sequence of settings.
        auto pick = [&] { return values[random.nextInt ((int) std::size (values))]; };
        t.gain = pick() / 1.0e7f;
        t.pitch = pick() / 1.0e7f;
        t.lowCut = pick();
        t.highCut = pick();
        t.saturation = pick();
        t.attack = pick();
        t.decay = pick();
        t.startPoint = pick();
    }
    writing = false;
    renderer.join();
    EXPECT_FALSE (renderFailed.load());
}
