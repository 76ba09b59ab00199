#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

struct TrackSamplePlayer;

// A track's decoded sample as the rendering thread sees it.
//
// Loaders (any thread but the renderer, serialised by an internal mutex) build a new Buffer
// and publish it; the rendering thread (the one thread that triggers and renders the player)
// picks it up the next time it looks at the data, so a sounding voice moves on to the new
// buffer. A replaced buffer is handed back to the loading side and freed there, never on the
// rendering thread. Buffers are immutable once published.
class SampleData
{
public:
    struct Buffer
    {
        std::vector<float> samples;  // all channels interleaved frame by frame
        int numChannels = 1;
        double sourceSampleRate = 44100.0;
        int numFrames = 0;           // samples.size() / numChannels
        Buffer* nextRetired = nullptr;
    };

    SampleData() = default;
    ~SampleData();
    SampleData (const SampleData&) = delete;
    SampleData& operator= (const SampleData&) = delete;

    // Rendering side: never allocates, frees or blocks.
    const Buffer* current() const noexcept;  // null when no sample was ever installed
    bool empty() const noexcept;             // no sample, or a sample without frames
    std::size_t size() const noexcept;       // element count of the current buffer
    const float* data() const noexcept;
    float operator[] (std::size_t index) const noexcept;

    // Loading side: copies the newest published buffer (the one the renderer plays or picks
    // up next). False, with the outputs untouched, when it holds no samples.
    bool copyNewest (std::vector<float>& samples, int& numChannels, double& sourceSampleRate) const;

    // Loading side: hands over a new buffer and frees what the renderer has let go of.
    void publish (std::unique_ptr<Buffer> buffer);
    void releaseRetired();
    bool hasRetired() const noexcept;  // a buffer let go by the renderer waits to be freed

private:
    void pushRetired (Buffer* buffer) const noexcept;

    mutable std::atomic<Buffer*> pending { nullptr };  // published, not yet picked up
    mutable std::atomic<Buffer*> live { nullptr };     // written by the renderer only
    mutable std::atomic<Buffer*> retired { nullptr };  // list of buffers the renderer let go
    mutable std::mutex loaderMutex;
};

// One sounding copy of a track's sample.
struct SampleVoice
{
    struct Biquad
    {
        float x1 = 0.0f, x2 = 0.0f;  // last two inputs, newest first
        float y1 = 0.0f, y2 = 0.0f;  // last two outputs, newest first
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
        bool passThrough = true;  // identity coefficients: the voice skips the filter

        void setPassThrough() noexcept;
        void setHighPass (double cutoffHz, double sampleRate) noexcept;
        void setLowPass (double cutoffHz, double sampleRate) noexcept;
        void clear() noexcept;  // forgets x1, x2, y1, y2
        float process (float x) noexcept;
    };

    bool active = false;
    TrackSamplePlayer* source = nullptr;  // not owned
    int numChannels = 1;
    double sourceSampleRate = 44100.0;
    double playbackSampleRate = 44100.0;
    double position = 0.0;   // frames, fractional
    double increment = 1.0;  // frames per output sample
    float velocity = 1.0f;
    float gain = 1.0f;       // linear
    float envelope = 0.0f;
    float attackIncrement = 0.0f;
    float decayIncrement = 0.0f;
    bool inAttack = true;
    Biquad highPass;
    Biquad lowPass;
    float saturation = 0.0f;  // 0..1
    float saturationDrive = 1.0f;     // 4 * saturation + 1, fixed at trigger
    float saturationNorm = 1.0f;      // tanh (drive), fixed at trigger
    float saturationDivisor = 1.0f;   // 1 + 0.4 * saturation, fixed at trigger

    // Next output sample; advances the voice. Rendering thread.
    float getNextSample() noexcept;

    // The voice up to its filters over a run of samples of one buffer (see renderAdd of
    // TrackSamplePlayer). Returns how many samples it gave before it stopped.
    // Frames of the buffer as this voice reads it (with its own channel count).
    double framesIn (const SampleData::Buffer& buffer) const noexcept;

    template <bool mono>
    int renderUnfiltered (const float* samples, int channels, double frames, float* out, int outStride, int numSamples) noexcept;
};

// One track's sample, sound settings and voices.
struct TrackSamplePlayer
{
    TrackSamplePlayer() = default;
    TrackSamplePlayer (const TrackSamplePlayer&) = delete;
    TrackSamplePlayer& operator= (const TrackSamplePlayer&) = delete;

    SampleData sampleData;

    // Channel count and file rate of the sample last installed (loading side); voices take
    // theirs from the buffer they play.
    int numChannels = 1;
    double sourceSampleRate = 44100.0;

    double playbackSampleRate = 44100.0;  // output rate, set by the engine

    // Sound settings, written from any thread, read when a voice is triggered.
    std::atomic<float> gain { 0.0f };        // dB
    std::atomic<float> pitch { 0.0f };       // semitones
    std::atomic<float> lowCut { 20.0f };     // Hz, 20 or below: off
    std::atomic<float> highCut { 20000.0f }; // Hz, 20000 or above: off
    std::atomic<float> compressor { 0.0f };  // stored only
    std::atomic<float> saturation { 0.0f };  // percent
    std::atomic<float> attack { 0.0f };      // ms
    std::atomic<float> decay { 5000.0f };    // ms
    std::atomic<float> startPoint { 0.0f };  // fraction of the sample's frames

    SampleVoice voices[4];
    int nextVoice = 0;

    // Renders the four voices over numSamples samples, adding their samples to mix[0..] voice
    // by voice: the same sums, bit for bit, as adding each sounding voice's getNextSample()
    // sample by sample in voice order. A voice that stops during the call keeps the filter
    // memory it had before it. Rendering thread.
    void renderAdd (float* mix, int numSamples) noexcept;

    // Whether renderAdd may run voices side by side in wide vector registers: set when the
    // library loads, from what the CPU offers. The bits are the same either way.
    static bool wideLanes;
};

// The seven tracks' sample players.
class SamplePlayer
{
public:
    static constexpr int numTracks = 7;
    static constexpr int voicesPerTrack = 4;

    // Limits on what a sample file or a loader may hand over.
    static constexpr int maxChannels = 32;
    static constexpr juce::int64 maxFrames = juce::int64 (1) << 26;
    static constexpr juce::int64 maxElements = juce::int64 (1) << 26;  // frames x channels
    static constexpr juce::int64 maxFileBytes = juce::int64 (1) << 30;

    std::array<TrackSamplePlayer, numTracks> tracks;
    double sampleRate = 44100.0;

    // Starts the track's next voice (round robin) with the track's current settings.
    // Rendering thread only: a hit asked for on another thread (a preview) is handed to the
    // rendering thread, which then calls this.
    void trigger (int track, float velocity) noexcept;

    // Installs decoded data into a track (copied). Not on the rendering thread.
    void loadSample (int track, const std::vector<float>& data, int numChannels, double sourceSampleRate);

    // Frees sample buffers that the renderer has replaced. Not on the rendering thread.
    void releaseRetiredSamples();
    bool hasRetiredSamples() const noexcept;

    // Why readSampleFile refused a file.
    enum class ReadFailure { none, missing, notAFile, tooLarge, unreadable, notAudio, badChannelCount, tooLong, badSampleRate, outOfMemory,
                             noFrames };

    // Decodes a whole file into interleaved floats at the file's rate. Returns false and leaves
    // the outputs untouched when the file cannot be read or holds no frames (a track would
    // play its synthesized voice with it); `whyNot` then says why.
    static bool readSampleFile (const juce::File& file, std::vector<float>& data, int& numChannels, double& sampleRate);
    static bool readSampleFile (const juce::File& file, std::vector<float>& data, int& numChannels, double& sampleRate,
                                ReadFailure& whyNot);
};
