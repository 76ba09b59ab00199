// A plug-in that records what its host gives it, call by call: each processBlock's length and
// every field of the play head's position (with "-" for a field the host left out). The audio
// thread only fills a preallocated ring; a writer thread turns the records into text lines in
// the file named by KORVALO_PROBE_LOG (default ~/korvalo-probe.log; "%F" in it stands for the
// format, "VST3" or "LV2", so that both in one host log apart), appended.
//
// Its output marks every sample with the call it came from: left = call number / 65536, right =
// offset in the call / 65536 (both exact in 32-bit floats), so a recorded or exported file tells
// which call each of its samples comes from. Its MIDI out sends a note (60, then off one sample
// later) at each whole beat the call's position crosses, and with KORVALO_PROBE_NOTE_AT=N[,M...]
// a note (62, 63, ...; off one sample later) at offset N (M, ...) of every call long enough; a
// negative entry -N sends only a note-off at offset N.
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <vector>

namespace
{
// One event of an instance as the plug-in saw it: a processBlock call, a prepareToPlay or a
// releaseResources. Each has* flag tells whether the host gave that optional field, so print
// writes "-" for a missing one rather than a zero that looks like a value.
struct Record
{
    enum Kind : int { call, prepare, release };
    Kind kind = call;
    uint64_t number = 0;
    int samples = 0;
    bool nonRealtime = false;
    bool hasPlayHead = false, hasPosition = false;
    bool playing = false, recording = false, looping = false;
    bool hasLoop = false, hasPpq = false, hasBarStart = false, hasBarCount = false, hasSamples = false,
         hasSeconds = false, hasBpm = false, hasSignature = false, hasHostTime = false;
    double loopStart = 0, loopEnd = 0, ppq = 0, barStart = 0, seconds = 0, bpm = 0, sampleRate = 0;
    int64_t barCount = 0, timeInSamples = 0;
    int numerator = 0, denominator = 0;
    uint64_t hostTimeNs = 0;
    // pthread_self of the calling thread, printed in hex, so calls made on different host threads
    // tell apart in the log.
    uint64_t thread = 0;
    int notesOut = 0;
};

// The processor is also its own writer thread. Every callback only pushes a Record into the ring
// formed by records and fifo. run wakes about every 50 ms and prints what is ready, and the
// destructor stops the thread and prints the rest.
class ProbeProcessor final : public juce::AudioProcessor, private juce::Thread
{
public:
    ProbeProcessor()
        : AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
          Thread ("probe writer"),
          records (capacity), fifo (capacity)
    {
        // Shared by every instance in the process and counted from 1; it gives the "pN" prefix on
        // each line, so the instances in one log apart.
        static std::atomic<int> instances { 0 };
        instance = ++instances;
        // Only "%F" is replaced, by the wrapper's description, so a VST3 instance and an LV2
        // instance in one host write separate files.
        if (const char* path = std::getenv ("KORVALO_PROBE_LOG"))
            logPath = juce::String (path).replace ("%F", getWrapperTypeDescription (wrapperType));
        else
            logPath = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                          .getChildFile ("korvalo-probe.log").getFullPathName();
        // Comma-separated tokens, at most as many as notesAt holds (8); any further ones are
        // ignored. "-5" gives -5, a note-off only at offset 5, and a token that is not a number
        // gives 0.
        if (const char* at = std::getenv ("KORVALO_PROBE_NOTE_AT"))
            for (const auto& offset : juce::StringArray::fromTokens (at, ",", ""))
                if (numNotesAt < (int) std::size (notesAt))
                    notesAt[numNotesAt++] = offset.getIntValue();
        // Started last, once logPath is set and the ring is made, because the thread reads both
        // through writePending.
        startThread();
    }

    ~ProbeProcessor() override
    {
        // Once the thread has stopped this is the only reader left, so records pushed after its
        // last pass, such as a final release, still reach the file.
        stopThread (2000);
        writePending();
    }

    const juce::String getName() const override { return "KorvaloProbe"; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 0; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
    bool hasEditor() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }

    // Only a stereo main output, because processBlock writes channels 0 and 1 with no check.
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
    }

    // Recorded in the same ring as the calls, so a prepare keeps its place between them in the
    // log.
    void prepareToPlay (double rate, int blockSize) override
    {
        Record r;
        r.kind = Record::prepare;
        r.sampleRate = rate;
        r.samples = blockSize;
        push (r);
    }

    void releaseResources() override
    {
        Record r;
        r.kind = Record::release;
        push (r);
    }

    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi) override
    {
        const int n = audio.getNumSamples();
        Record r;
        // Counts every processBlock of this instance from 0; prepareToPlay does not reset it.
        r.number = calls++;
        r.samples = n;
        r.nonRealtime = isNonRealtime();
        r.thread = (uint64_t) pthread_self();
        // With no play head the line gets "head=-"; with a play head but no position it gets
        // "pos=-".
        if (auto* head = getPlayHead())
        {
            r.hasPlayHead = true;
            if (const auto info = head->getPosition())
            {
                r.hasPosition = true;
                r.playing = info->getIsPlaying();
                r.recording = info->getIsRecording();
                r.looping = info->getIsLooping();
                if (const auto loop = info->getLoopPoints())
                    { r.hasLoop = true; r.loopStart = loop->ppqStart; r.loopEnd = loop->ppqEnd; }
                if (const auto v = info->getPpqPosition()) { r.hasPpq = true; r.ppq = *v; }
                if (const auto v = info->getPpqPositionOfLastBarStart()) { r.hasBarStart = true; r.barStart = *v; }
                if (const auto v = info->getBarCount()) { r.hasBarCount = true; r.barCount = *v; }
                if (const auto v = info->getTimeInSamples()) { r.hasSamples = true; r.timeInSamples = *v; }
                if (const auto v = info->getTimeInSeconds()) { r.hasSeconds = true; r.seconds = *v; }
                if (const auto v = info->getBpm()) { r.hasBpm = true; r.bpm = *v; }
                if (const auto v = info->getTimeSignature())
                    { r.hasSignature = true; r.numerator = v->numerator; r.denominator = v->denominator; }
                if (const auto v = info->getHostTimeNs()) { r.hasHostTime = true; r.hostTimeNs = *v; }
            }
        }

        // Incoming MIDI is dropped: the output holds only the notes made below.
        midi.clear();
        // Beat notes only when the host says it plays and gives both a ppq position and a positive
        // tempo.
        if (r.playing && r.hasPpq && r.hasBpm && r.bpm > 0)
        {
            // Whole beats inside [ppq, ppq + n samples).
            const double beatsPerSample = r.bpm / 60.0 / getSampleRate();
            // For example, at 120 bpm and 48000 Hz a sample is 2/48000 beats. With ppq 3.99 and n
            // 512, end is about 4.0113, so beat 4 falls at floor(0.01 / (2/48000)) = 240, and its
            // note-off falls at 241.
            const double end = r.ppq + n * beatsPerSample;
            for (double beat = std::ceil (r.ppq); beat < end; beat += 1.0)
            {
                // jlimit keeps the offset inside the block against rounding; at n - 1 the note-off
                // lands on the same sample through the jmin.
                const int at = juce::jlimit (0, n - 1, (int) std::floor ((beat - r.ppq) / beatsPerSample));
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), at);
                midi.addEvent (juce::MidiMessage::noteOff (1, 60), juce::jmin (n - 1, at + 1));
                ++r.notesOut;
            }
        }
        for (int k = 0; k < numNotesAt; ++k)
        {
            // A negative entry sends only a note-off, and only when its offset is inside the
            // block.
            if (notesAt[k] < 0)
            {
                if (-notesAt[k] < n)
                    midi.addEvent (juce::MidiMessage::noteOff (1, 62 + k), -notesAt[k]);
                continue;
            }
            // A note needs room for its note-off one sample later: with n 512, offset 511 is
            // skipped and offset 510 plays.
            if (notesAt[k] >= n - 1)
                continue;
            midi.addEvent (juce::MidiMessage::noteOn (1, 62 + k, (juce::uint8) 100), notesAt[k]);
            midi.addEvent (juce::MidiMessage::noteOff (1, 62 + k), notesAt[k] + 1);
            ++r.notesOut;
        }

        // The call number wraps at 2^24, so the mark stays below 256 and, being divided by a power
        // of two, holds exactly in a float. For example, call 131072 gives 2.0 on the left, and
        // offset 511 gives 511/65536 on the right.
        const float callMark = (float) (r.number % 16777216) / 65536.0f;
        for (int i = 0; i < n; ++i)
        {
            audio.setSample (0, i, callMark);
            audio.setSample (1, i, (float) i / 65536.0f);
        }
        push (r);
    }

private:
    // One size for the vector and the fifo, so every index the fifo hands out is a valid slot in
    // records.
    static constexpr int capacity = 1 << 18;

    // Never waits: when the ring is full the record is dropped and only counted. prepareToPlay and
    // releaseResources push too, from whatever thread the host calls them on.
    void push (const Record& r)
    {
        int start1, size1, start2, size2;
        fifo.prepareToWrite (1, start1, size1, start2, size2);
        if (size1 + size2 == 0)
        {
            dropped.fetch_add (1);
            return;
        }
        // A single slot is asked for, so it lies wholly in the first region or, when that is
        // empty, in the second.
        records[(size_t) (size1 > 0 ? start1 : start2)] = r;
        fifo.finishedWrite (1);
    }

    void run() override
    {
        while (! threadShouldExit())
        {
            wait (50);
            writePending();
        }
    }

    // Does nothing when there are no records and no new drops, so an idle instance leaves the file
    // alone. The file is opened in append mode for each pass and closed again, and when it cannot
    // be opened the records stay in the ring for a later pass.
    void writePending()
    {
        const juce::ScopedLock lock (writing);
        if (fifo.getNumReady() == 0 && dropped.load() == reportedDrops)
            return;
        FILE* out = std::fopen (logPath.toRawUTF8(), "a");
        if (out == nullptr)
            return;
        int start1, size1, start2, size2;
        fifo.prepareToRead (fifo.getNumReady(), start1, size1, start2, size2);
        for (int i = 0; i < size1; ++i) print (out, records[(size_t) (start1 + i)]);
        for (int i = 0; i < size2; ++i) print (out, records[(size_t) (start2 + i)]);
        fifo.finishedRead (size1 + size2);
        // Writes the running total of drops, once each time it has changed.
        if (const auto d = dropped.load(); d != reportedDrops)
        {
            std::fprintf (out, "p%d dropped %" PRIu64 "\n", instance, d);
            reportedDrops = d;
        }
        std::fclose (out);
    }

    void print (FILE* out, const Record& r) const
    {
        if (r.kind == Record::prepare)
        {
            // %.17g prints a double with enough digits to read it back exactly; the same goes for
            // the position fields below.
            std::fprintf (out, "p%d prepare rate=%.17g block=%d\n", instance, r.sampleRate, r.samples);
            return;
        }
        if (r.kind == Record::release)
        {
            std::fprintf (out, "p%d release\n", instance);
            return;
        }
        // The whole line is built in one buffer and written with a single fprintf.
        char text[640];
        int used = std::snprintf (text, sizeof text, "p%d call=%" PRIu64 " n=%d nrt=%d thr=%" PRIx64,
                                  instance, r.number, r.samples, (int) r.nonRealtime, r.thread);
        auto add = [&] (const char* format, auto... values)
        {
            used += std::snprintf (text + used, sizeof text - (size_t) used, format, values...);
        };
        if (! r.hasPlayHead) add (" head=-");
        else if (! r.hasPosition) add (" pos=-");
        else
        {
            add (" play=%d rec=%d looping=%d", (int) r.playing, (int) r.recording, (int) r.looping);
            if (r.hasLoop) add (" loop=%.17g..%.17g", r.loopStart, r.loopEnd); else add (" loop=-");
            if (r.hasSamples) add (" samples=%" PRId64, r.timeInSamples); else add (" samples=-");
            if (r.hasSeconds) add (" seconds=%.17g", r.seconds); else add (" seconds=-");
            if (r.hasPpq) add (" ppq=%.17g", r.ppq); else add (" ppq=-");
            if (r.hasBarStart) add (" barStart=%.17g", r.barStart); else add (" barStart=-");
            if (r.hasBarCount) add (" bar=%" PRId64, r.barCount); else add (" bar=-");
            if (r.hasBpm) add (" bpm=%.17g", r.bpm); else add (" bpm=-");
            if (r.hasSignature) add (" sig=%d/%d", r.numerator, r.denominator); else add (" sig=-");
            if (r.hasHostTime) add (" hostNs=%" PRIu64, r.hostTimeNs); else add (" hostNs=-");
        }
        if (r.notesOut > 0) add (" notes=%d", r.notesOut);
        std::fprintf (out, "%s\n", text);
    }

    std::vector<Record> records;
    juce::AbstractFifo fifo;
    std::atomic<uint64_t> dropped { 0 };
    // Touched only under writing, by whichever of the writer thread or the destructor is printing.
    uint64_t reportedDrops = 0;
    juce::CriticalSection writing;
    juce::String logPath;
    // Touched only by processBlock.
    uint64_t calls = 0;
    int instance = 0;
    int notesAt[8] {};
    int numNotesAt = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProbeProcessor)
};
} // namespace

// The entry point JUCE's plug-in wrappers call for each new instance; each call makes a separate
// ProbeProcessor.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ProbeProcessor();
}
