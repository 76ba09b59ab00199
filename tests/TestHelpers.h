#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace juce { bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages); }

#if KORVALO_WITH_RTSAN
extern "C" void __rtsan_realtime_enter();
extern "C" void __rtsan_realtime_exit();
#endif

namespace testing_helpers
{
// A host play head whose position the test sets; `valid` false answers "no position".
struct FakePlayHead : public juce::AudioPlayHead
{
    juce::AudioPlayHead::PositionInfo info;
    bool valid = true;

    FakePlayHead() { setTempo (120.0); }

    juce::Optional<juce::AudioPlayHead::PositionInfo> getPosition() const override
    {
        if (! valid)
            return {};
        return info;
    }

    void setTempo (double bpm) { info.setBpm (bpm); }
    void setPlaying (bool playing) { info.setIsPlaying (playing); }
    void setPpq (double ppq) { info.setPpqPosition (ppq); }
    void setTimeInSamples (juce::int64 t) { info.setTimeInSamples (t); }
};

// Dispatches pending messages until `done` returns true or `timeoutMs` has passed.
// Returns whether `done` became true (always false without a predicate).
inline bool pumpMessages (int timeoutMs, std::function<bool()> done = {})
{
    auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    for (;;)
    {
        if (done && done())
            return true;
        if (juce::Time::getMillisecondCounterHiRes() >= end)
            return false;
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
}

// Waits until `count` has reached `target`. Concurrency tests wait for work done this way,
// never for a time; the time-out only ends a wait for work that never happens.
inline bool waitForCount (const std::atomic<int>& count, int target, int timeoutMs = 120000)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (count.load() < target)
    {
        if (juce::Time::getMillisecondCounterHiRes() >= end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Waits until every request worker has ended, then runs the messages they posted, so a late
// answer has certainly reached (or been dropped by) whatever it was sent to. False when a
// worker is still running at the time-out.
bool finishRequestWorkers (int timeoutMs = 120000);

// Marks a real-time section: under the RealtimeSanitizer runtime any allocation or
// blocking call inside it aborts the test with a stack trace.
struct ScopedRealtimeSection
{
#if KORVALO_WITH_RTSAN
    ScopedRealtimeSection() { __rtsan_realtime_enter(); }
    ~ScopedRealtimeSection() { __rtsan_realtime_exit(); }
#else
    ~ScopedRealtimeSection() {}  // a section that does nothing is still no unused variable
#endif
};

inline bool realtimeCheckerActive()
{
#if KORVALO_WITH_RTSAN
    return true;
#else
    return false;
#endif
}

// Writes one array of frames per channel to a file in the given format.
inline bool writeAudioFile (juce::AudioFormat& format, const juce::File& file, const std::vector<std::vector<float>>& channels,
                            double rate, int bits, int quality = 0)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;

    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), rate, (unsigned int) channels.size(), bits, {}, quality));
    if (writer == nullptr)
        return false;
    stream.release();

    const int frames = (int) channels[0].size();
    juce::AudioBuffer<float> buffer ((int) channels.size(), frames);
    for (size_t c = 0; c < channels.size(); ++c)
        buffer.copyFrom ((int) c, 0, channels[c].data(), frames);
    return frames == 0 || writer->writeFromAudioSampleBuffer (buffer, 0, frames);
}

// The temporary home folder of the running test (HOME and XDG_* point into it).
juce::File getTestHome();

// Folder of committed test fixtures.
inline juce::File getFixturesFolder() { return juce::File (KORVALO_TEST_FIXTURES); }

// The first component below root (depth first) of the given type that matches.
template <typename Type>
Type* findDescendant (juce::Component& root, std::function<bool (Type&)> matches = {})
{
    for (auto* child : root.getChildren())
    {
        if (auto* found = dynamic_cast<Type*> (child))
            if (! matches || matches (*found))
                return found;

        if (auto* found = findDescendant<Type> (*child, matches))
            return found;
    }
    return nullptr;
}
}
