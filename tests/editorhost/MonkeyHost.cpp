// A plug-in host built on JUCE's own hosting that plays the built plug-in while its editor is
// open, for a check that clicks, drags and types at the editor at random (tests/host/gui_monkey.sh).
//
//   korvalo_monkey_host vst3|lv2 BUNDLE STOP_FILE
//
// It makes one instance, plays it on a thread of its own as a host's audio thread does (its
// transport rolling at 120 bpm), shows the editor in a window named "Korvalo monkey" at 40,40
// and says "shown WIDTH HEIGHT" once it is on the screen. It goes on until STOP_FILE exists,
// checks that the audio thread still plays, closes the window, releases the instance, says
// "done" with the number of blocks played, and ends with status 0. It also ends, with status
// 3, when its window is closed before that. Any other end (a crash, a status but 0, no "done")
// is a failure of the plug-in.

#include <juce_audio_processors/juce_audio_processors.h>

#include "../TestHostSupport.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace
{
using namespace testhost;

constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512;

int fail (const juce::String& why, int status = 1)
{
    std::printf ("failed: %s\n", why.toRawUTF8());
    std::fflush (stdout);
    return status;
}

// A transport that rolls from the start at 120 bpm in 4/4, moved on by each block.
struct RollingPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        const auto sample = samples.load();
        PositionInfo info;
        info.setIsPlaying (true);
        info.setBpm (120.0);
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setTimeInSamples (sample);
        info.setTimeInSeconds ((double) sample / sampleRate);
        const auto ppq = (double) sample / sampleRate * 2.0;
        info.setPpqPosition (ppq);
        info.setPpqPositionOfLastBarStart (std::floor (ppq / 4.0) * 4.0);
        info.setBarCount ((juce::int64) (ppq / 4.0));
        return info;
    }

    std::atomic<juce::int64> samples { 0 };
};

// The host's audio thread: a block about every block's length. Joined when it goes, on every
// path out of the host.
class AudioThread
{
public:
    AudioThread (juce::AudioPluginInstance& instanceToPlay, RollingPlayHead& headToMove)
        : instance (instanceToPlay), head (headToMove),
          thread ([this] { run(); })
    {
    }

    ~AudioThread() { stop(); }

    void stop()
    {
        stopping = true;
        if (thread.joinable())
            thread.join();
    }

    int getBlocks() const { return blocks.load(); }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (juce::jmax (2, instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels()), blockSize);
        juce::MidiBuffer midi;
        const auto period = std::chrono::microseconds ((juce::int64) (1.0e6 * blockSize / sampleRate));
        auto next = std::chrono::steady_clock::now();
        while (! stopping)
        {
            buffer.clear();
            midi.clear();
            instance.processBlock (buffer, midi);
            head.samples += blockSize;
            ++blocks;
            next += period;
            const auto now = std::chrono::steady_clock::now();
            if (next < now)
                next = now;  // late (a busy machine): no catching up in a burst
            std::this_thread::sleep_until (next);
        }
    }

    juce::AudioPluginInstance& instance;
    RollingPlayHead& head;
    std::atomic<bool> stopping { false };
    std::atomic<int> blocks { 0 };
    std::thread thread;  // last: started once everything it uses is made
};

struct ClosingWindow : EditorWindow
{
    using EditorWindow::EditorWindow;
    void closeButtonPressed() override { closed = true; }
    bool closed = false;
};

int run (const juce::String& kind, const juce::File& bundle, const juce::File& stopFile)
{
    const auto plugin = findKorvalo (kind, bundle);
    if (plugin.format == nullptr)
        return fail ("unknown format " + kind);
    if (plugin.description == nullptr)
        return fail ("no Korvalo in " + bundle.getFullPathName());

    RollingPlayHead head;
    juce::String error;
    auto instance = plugin.format->createInstanceFromDescription (*plugin.description, sampleRate, blockSize, error);
    if (instance == nullptr)
        return fail ("could not make an instance: " + error);

    instance->setPlayHead (&head);
    instance->prepareToPlay (sampleRate, blockSize);

    int played = 0;
    {
        AudioThread audio (*instance, head);

        auto* editor = instance->createEditorIfNeeded();
        if (editor == nullptr)
            return fail ("no editor");
        const juce::Point<int> size { editor->getWidth(), editor->getHeight() };
        auto window = std::make_unique<ClosingWindow> (editor, juce::Point<int> { 40, 40 });
        window->setName ("Korvalo monkey");

        if (! pumpUntil ([&] { return window->isShowing() && editor->isShowing(); }, 60000))
            return fail ("the editor did not come on the screen");
        pumpFor (300);
        std::printf ("shown %d %d\n", size.x, size.y);
        std::fflush (stdout);

        pumpUntil ([&] { return window->closed || stopFile.exists(); }, 24 * 3600 * 1000);
        if (window->closed)
            return fail ("the window was closed", 3);

        // The audio thread plays on, whatever the editor went through.
        const int before = audio.getBlocks();
        if (! pumpUntil ([&] { return audio.getBlocks() >= before + 20; }, 60000))
            return fail ("the audio thread stopped at block " + juce::String (audio.getBlocks()));

        window.reset();
        pumpFor (200);
        audio.stop();
        played = audio.getBlocks();
    }

    instance->releaseResources();
    instance.reset();
    std::printf ("done %d\n", played);
    std::fflush (stdout);
    return 0;
}
}

int main (int argc, char* argv[])
{
    if (argc != 4)
    {
        std::fprintf (stderr, "usage: %s vst3|lv2 BUNDLE STOP_FILE\n", argv[0]);
        return 2;
    }

    int result = 1;
    {
        const juce::ScopedJuceInitialiser_GUI juceRunning;
        const auto here = juce::File::getCurrentWorkingDirectory();
        result = run (argv[1], here.getChildFile (argv[2]), here.getChildFile (argv[3]));
    }
    return result;
}
