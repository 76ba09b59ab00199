// The plug-in's block as a host calls it: KorvaloAudioProcessor::processBlock at 48 kHz in
// 64-sample blocks, with a play head, MIDI output and the buffers a host passes.
//   processor_bench [seconds of audio per scenario, default 60] [a|b|c: one scenario only]
// Scenarios: (a) typical and (b) worst case of the engine benchmark with the host's transport
// rolling, (c) the typical pattern with the host stopped and the plug-in's own clock running.
// Prints, per scenario, the real-time factor (audio seconds per CPU second) and the per-block
// time (p50, p99, p999) in microseconds of the processor, and beside it the engine's own
// render of the same pattern (DrumSynthEngine::processBlock, its copy refreshed the way the
// processor refreshes it), measured in the same run: the two are timed in alternating
// half-second stretches, so that both see the same machine.

#include "BenchScenarios.h"
#include "PluginProcessor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
using namespace bench;

// A host's play head: tempo, 4/4, and a position that rolls on with the samples played.
struct RollingPlayHead : public juce::AudioPlayHead
{
    bool rolling = true;
    juce::int64 samplesPlayed = 0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        const double samplesPerBeat = rate * 60.0 / bpm;
        const double ppq = (double) samplesPlayed / samplesPerBeat;

        PositionInfo info;
        info.setBpm (bpm);
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setIsPlaying (rolling);
        info.setTimeInSamples (samplesPlayed);
        info.setTimeInSeconds ((double) samplesPlayed / rate);
        info.setPpqPosition (ppq);
        info.setPpqPositionOfLastBarStart (std::floor (ppq / 4.0) * 4.0);
        return info;
    }
};

// Per-block times of one contender, collected over the stretches it was timed in.
struct Timing
{
    std::vector<double> blockMicros;
    double cpuSeconds = 0.0;

    template <typename Block>
    void time (int numBlocks, Block&& block)
    {
        const double cpuStart = threadCpuSeconds();
        for (int b = 0; b < numBlocks; ++b)
        {
            const auto t0 = std::chrono::steady_clock::now();
            block();
            const auto t1 = std::chrono::steady_clock::now();
            blockMicros.push_back (std::chrono::duration<double, std::micro> (t1 - t0).count());
        }
        cpuSeconds += threadCpuSeconds() - cpuStart;
    }

    double realTimeFactor() const { return (double) blockMicros.size() * blockSize / rate / cpuSeconds; }

    double percentile (double q)
    {
        std::sort (blockMicros.begin(), blockMicros.end());
        const auto n = blockMicros.size();
        return blockMicros[std::min (n - 1, (size_t) (q * (double) n))];
    }
};

// The processor set up as a host would hold it: the pattern written by the editor's rules,
// samples loaded, prepared for 48 kHz and 64-sample blocks, transport started.
struct ProcessorContender
{
    KorvaloAudioProcessor processor;
    RollingPlayHead head;
    juce::AudioBuffer<float> buffer { 2, blockSize };
    juce::MidiBuffer midi;
    juce::int64 midiEvents = 0;

    template <typename SetUp>
    ProcessorContender (SetUp setUp, bool hostRolling)
    {
        juce::Random rng (1234);
        {
            const juce::ScopedLock hold (processor.patternLock);
            setUp (processor.drumSynthEngine, rng);
            processor.patternData = processor.drumSynthEngine.tracks;
            processor.markPatternChanged();
        }

        head.rolling = hostRolling;
        processor.setPlayHead (&head);
        processor.setRateAndBufferSizeDetails (rate, blockSize);
        processor.prepareToPlay (rate, blockSize);
        processor.startPlayback();
        midi.ensureSize (2048);
    }

    void block()
    {
        midi.clear();
        processor.processBlock (buffer, midi);
        midiEvents += midi.getNumEvents();
        head.samplesPlayed += blockSize;
    }
};

// The engine alone, driven at the positions the processor gives it.
struct EngineContender
{
    DrumSynthEngine engine;
    juce::CriticalSection patternLock;
    juce::AudioBuffer<float> buffer { 2, blockSize };
    juce::int64 blocksDone = 0;

    template <typename SetUp>
    explicit EngineContender (SetUp setUp)
    {
        juce::Random rng (1234);
        engine.setPatternLock (&patternLock);
        setUp (engine, rng);
        engine.markTracksChanged();
        engine.setSampleRate (rate);
        engine.reset();
    }

    void block()
    {
        const double samplesPerBeat = rate * 60.0 / bpm;
        engine.processBlock (buffer, (double) blocksDone * blockSize / samplesPerBeat, bpm, blockSize);
        ++blocksDone;
    }
};

template <typename SetUp>
void runScenario (const char* name, SetUp setUp, bool hostRolling, double seconds, double target)
{
    auto processor = std::make_unique<ProcessorContender> (setUp, hostRolling);
    auto engine = std::make_unique<EngineContender> (setUp);

    const int stretch = (int) (0.5 * rate / blockSize);
    const int numStretches = std::max (1, (int) (seconds / 0.5));
    Timing processorTiming, engineTiming;

    for (int s = 0; s < numStretches; ++s)
    {
        processorTiming.time (stretch, [&] { processor->block(); });
        engineTiming.time (stretch, [&] { engine->block(); });
    }

    const double audioSeconds = numStretches * stretch * (double) blockSize / rate;
    const double ratio = processorTiming.cpuSeconds / engineTiming.cpuSeconds;

    std::printf ("%s\n", name);
    std::printf ("  processor %8.1fx real time (target %.0fx)  block p50 %6.2f us  p99 %6.2f us  p999 %6.2f us  MIDI %.0f events/s  voices %d\n",
                 processorTiming.realTimeFactor(), target, processorTiming.percentile (0.50), processorTiming.percentile (0.99),
                 processorTiming.percentile (0.999), (double) processor->midiEvents / audioSeconds,
                 countActiveVoices (processor->processor.drumSynthEngine));
    std::printf ("  engine    %8.1fx real time                block p50 %6.2f us  p99 %6.2f us  p999 %6.2f us\n",
                 engineTiming.realTimeFactor(), engineTiming.percentile (0.50), engineTiming.percentile (0.99),
                 engineTiming.percentile (0.999));
    std::printf ("  processor block / engine block: %.2f\n", ratio);
}
}

int main (int argc, char** argv)
{
    const double seconds = argc > 1 ? std::max (1.0, std::atof (argv[1])) : 60.0;
    const char only = argc > 2 ? argv[2][0] : 0;

    // The processor installs its built-in packs into the user's folders when it is built:
    // here into a temporary home, removed at the end.
    const auto home = juce::File::createTempFile ("korvalo-bench-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_DATA_HOME", home.getChildFile (".local/share").getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CACHE_HOME", home.getChildFile (".cache").getFullPathName().toRawUTF8(), 1);

    {
        const juce::ScopedJuceInitialiser_GUI juceInit;

        std::printf ("KorvaloAudioProcessor::processBlock, %.0f Hz, %d-sample blocks, %.0f s of audio per scenario\n",
                     rate, blockSize, seconds);

        if (only == 0 || only == 'a')
            runScenario ("(a) typical: kick, snare, hats, all sampled; host rolling", setUpTypical, true, seconds, 550.0);

        if (only == 0 || only == 'b')
            runScenario ("(b) worst: 7 sampled, 64x2 cells, ratchet 4; host rolling", setUpWorstCase, true, seconds, 150.0);

        if (only == 0 || only == 'c')
            runScenario ("(c) typical, host stopped, own clock running", setUpTypical, false, seconds, 550.0);
    }

    home.deleteRecursively();
    return 0;
}
