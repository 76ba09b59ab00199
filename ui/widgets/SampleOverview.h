#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

// The strip of seven waveform cards, one per track, with the two kit buttons.
// It only reports: the owner fills the callback slots and writes the cards' public fields.
class SampleOverview : public juce::Component,
                       public juce::FileDragAndDropTarget
{
public:
    // One track's card: name, sample outline, sample name, lock, dice and play buttons.
    class MiniWaveform : public juce::Component
    {
    public:
        explicit MiniWaveform (int track);
        ~MiniWaveform() override;

        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void mouseDown (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;
        void resized() override;

        // The sample name as the footer shows it: whole below 11 characters, else 8 and "..".
        static juce::String getFooterName (const juce::String& name);

        std::function<void (int track)> onClick;
        std::function<void (int track, bool locked)> onLockChanged;
        std::function<void (int track)> onRandomize;
        std::function<void (int track)> onPreview;

        int trackIndex;
        juce::Path waveformPath;   // closed peak outline, x 0..1, y 0 (top)..1, empty = no sample
        juce::String sampleName;
        juce::Colour trackColor;
        bool isHovered = false;
        bool isDropTarget = false;
        bool locked = false;
        juce::Rectangle<int> lockButtonBounds;
        juce::Rectangle<int> randomButtonBounds;
        juce::Rectangle<int> previewButtonBounds;

    private:
        void placeButtons();

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MiniWaveform)
    };

    SampleOverview();
    ~SampleOverview() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;

    // Rebuilds a card's outline from a whole sample of interleaved frames (channel 0 is drawn).
    void setTrackWaveform (int track, const std::vector<float>& samples, int numChannels, double sampleRate);

    // The track whose card holds the point (overview coordinates), -1 for none.
    int getTrackAtPosition (int x, int y) const;

    // Whether a path names one of the six sample formats (extension compared ignoring case).
    static bool isSampleFilePath (const juce::String& path);

    // Closes the click log and lets the next press try to open it again.
    static void resetClickLogForTesting();

    std::function<void (int track)> onTrackClicked;
    std::function<void (int track, const juce::File& file)> onSampleDropped;
    std::function<void (int track, bool locked)> onSampleLockChanged;
    std::function<void (int track)> onRandomizeSample;
    std::function<void (int track)> onPreviewSample;
    std::function<void()> onSaveKit;
    std::function<void()> onLoadKit;

    std::array<std::unique_ptr<MiniWaveform>, 7> waveforms;
    juce::TextButton saveKitButton { "Save Kit" };
    juce::TextButton loadKitButton { "Load Kit" };
    int dropTargetTrack = -1;

private:
    void setDropHighlight (int track, bool on);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleOverview)
};
