#pragma once

#include "MegaDropdown.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <set>

// One pack in the browser's left column: its card image (or colour), name and genre line.
class PackCard : public juce::Component
{
public:
    explicit PackCard (const Pack& packToShow);

    std::function<void()> onClick;
    const Pack* pack = nullptr;
    juce::Image image;
    bool isHovered = false;
    bool isSelected = false;

    void setImage (const juce::Image& newImage);
    void setSelected (bool shouldBeSelected);

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    static constexpr int textAreaHeight = 36;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PackCard)
};

// The browser's left column: a "Packs" header over a scrolling column of cards. Clicking a
// card adds its pack to the selection or takes it out; an empty selection means every pack.
class PacksNavigationView : public juce::Component
{
public:
    PacksNavigationView();
    ~PacksNavigationView() override;

    std::function<void (const juce::String& packId)> onFilterChanged;
    juce::Viewport viewport;
    juce::Component content;
    juce::OwnedArray<PackCard> cards;
    std::set<juce::String> selectedPackIds;

    // Replaces every card, empties the selection and loads each pack's card image.
    void setPacks (const juce::Array<Pack*>& packs);

    void paint (juce::Graphics&) override;
    void resized() override;

    static constexpr int headerHeight = 52;
    static constexpr int cardHeight = 110;
    static constexpr int cardPitch = 122;
    static constexpr int columnMargin = 16;

private:
    void cardClicked (const juce::String& packId);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PacksNavigationView)
};
