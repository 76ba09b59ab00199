// A headless host built on JUCE's own hosting that keeps the second instance of the built
// plug-in it makes, as hosts that look at a plug-in before they load it do:
//
//   korvalo_second_instance_host vst3 PATH/Korvalo.vst3   the scan makes and releases an instance
//   korvalo_second_instance_host lv2 PATH/Korvalo.lv2     an instance is made, played and released
//
// Then it plays the kept instance on a thread of its own (as a host's audio thread does), says
// "ready", and goes on until its standard input ends. Then it plays some more blocks, releases
// the instance, says "done" with the number of blocks played, and ends with status 0. Any
// other status, or no "done", is a failure. No window is opened: the host's own JUCE makes no
// X connection, the plug-in's may.

#include <juce_audio_processors/juce_audio_processors.h>

#include "../TestHostSupport.h"

#include <atomic>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512;

int fail (const juce::String& why)
{
    std::cout << "failed: " << why << std::endl;
    return 1;
}

void playBlocks (juce::AudioPluginInstance& instance, int count)
{
    juce::AudioBuffer<float> buffer (juce::jmax (2, instance.getTotalNumOutputChannels()), blockSize);
    juce::MidiBuffer midi;
    for (int i = 0; i < count; ++i)
    {
        buffer.clear();
        midi.clear();
        instance.processBlock (buffer, midi);
    }
}
}

int main (int argc, char* argv[])
{
    if (argc != 3)
    {
        std::cerr << "usage: " << argv[0] << " vst3|lv2 BUNDLE\n";
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juceRunning;
    const juce::String kind (argv[1]);
    const juce::File bundle (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));

    const auto plugin = testhost::findKorvalo (kind, bundle);  // VST3: makes and releases an instance
    if (plugin.format == nullptr)
        return fail ("unknown format " + kind);
    if (plugin.description == nullptr)
        return fail ("no Korvalo in " + bundle.getFullPathName());

    const auto makeInstance = [&]
    {
        juce::String error;
        auto made = plugin.format->createInstanceFromDescription (*plugin.description, sampleRate, blockSize, error);
        if (made == nullptr)
            std::cout << "not made: " << error << std::endl;
        return made;
    };

    if (kind == "lv2")
    {
        auto first = makeInstance();
        if (first == nullptr)
            return fail ("the first instance");
        first->prepareToPlay (sampleRate, blockSize);
        playBlocks (*first, 4);
        first->releaseResources();
    }

    auto instance = makeInstance();
    if (instance == nullptr)
        return fail ("the kept instance");
    instance->prepareToPlay (sampleRate, blockSize);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
    {
        while (! stop)
        {
            playBlocks (*instance, 1);
            ++blocks;
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    });

    std::cout << "ready" << std::endl;
    for (std::string line; std::getline (std::cin, line);) {}

    // Some blocks after the end of the input, whatever happened meanwhile.
    const int before = blocks;
    for (int i = 0; i < 1000 && blocks < before + 20; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    stop = true;
    audio.join();
    if (blocks < before + 20)
        return fail ("the audio thread stopped");

    instance->releaseResources();
    instance.reset();
    std::cout << "done " << blocks << std::endl;
    return 0;
}
