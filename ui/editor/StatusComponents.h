#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

// The header logo: the logo drawn white in a 24.18 x 25 box centred in the component.
class LogoComponent : public juce::Component
{
public:
    LogoComponent() { setInterceptsMouseClicks (false, false); }

    // The box the logo is drawn into, for a component of the given size.
    static juce::Rectangle<float> getLogoArea (float width, float height);

    void paint (juce::Graphics&) override;
};

// The generation server's status in the transport strip: a dot and one word. The editor
// writes `state` and `text` together and repaints.
class ConnectionIndicator : public juce::Component
{
public:
    ConnectionIndicator() { setInterceptsMouseClicks (false, false); }

    int state = 0;  // 0 checking, 1 connected, 2 offline
    juce::String text { "Checking..." };

    // The word that goes with each state.
    static juce::String getTextForState (int state);
    static juce::Colour getDotColour (int state);

    void paint (juce::Graphics&) override;
};

// The strip at the top of the window that announces a newer version.
class UpdateBanner : public juce::Component
{
public:
    UpdateBanner();

    std::function<void()> onUpdateClicked;
    std::function<void()> onDismiss;
    juce::String message { "A new version of Korvalo is available!" };
    juce::TextButton updateButton { "Update Available" };
    juce::TextButton dismissButton { "X" };

    void paint (juce::Graphics&) override;
    void resized() override;
};
