#pragma once

#include "MegaDropdown.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <map>
#include <set>

// One preset of the list: name, selected and hovered looks, and a favourite star at the right.
class PresetRow : public juce::Component
{
public:
    PresetRow (const Preset& presetToShow, bool favorite);

    std::function<void()> onClick;
    std::function<void()> onFavoriteClicked;
    const Preset* preset = nullptr;
    bool isSelected = false;
    bool isHovered = false;
    bool isFavorite = false;

    void setSelected (bool shouldBeSelected);
    void setFavorite (bool shouldBeFavorite);

    // The star's hit and drawing area: the rightmost 36 px, inset 8.
    juce::Rectangle<float> getStarArea() const;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    static constexpr int rowHeight = 44;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetRow)
};

// One pack's header band (colour bar, name, genre, row count) and its rows.
class PackSection : public juce::Component
{
public:
    PackSection (const Pack& packToShow, const juce::Array<Preset*>& presetsToShow,
                 const std::set<juce::String>* favorites);

    std::function<void (const juce::String& presetId)> onPresetClicked;
    std::function<void (const juce::String& presetId)> onFavoriteClicked;
    const Pack* pack = nullptr;
    juce::OwnedArray<PresetRow> rows;

    void paint (juce::Graphics&) override;
    void resized() override;

    static constexpr int headerHeight = 48;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PackSection)
};

// The browser's right column: a fixed header with the favourites-only switch over a scrolling
// list of one section per pack.
class PresetsScrollView : public juce::Component
{
public:
    PresetsScrollView();
    ~PresetsScrollView() override;

    std::function<void (const juce::String& presetId)> onPresetClicked;
    std::function<void (const juce::String& presetId)> onFavoriteClicked;
    std::function<void()> onFavoritesOnlyChanged;
    juce::Viewport viewport;
    juce::Component content;
    juce::OwnedArray<PackSection> sections;
    std::map<juce::String, PackSection*> sectionsByPackId;
    juce::Array<Pack*> packs;
    juce::Array<Preset*> presets;
    const std::set<juce::String>* favorites = nullptr;
    std::set<juce::String> packFilter;
    bool showFavoritesOnly = false;
    bool hasFavorites = false;
    juce::Rectangle<int> favoritesToggleBounds;

    void setContent (const juce::Array<Pack*>& newPacks, const juce::Array<Preset*>& newPresets,
                     const std::set<juce::String>* newFavorites);
    void setHasFavorites (bool);
    void setPackFilter (const std::set<juce::String>& packIds);
    void setShowFavoritesOnly (bool, const std::set<juce::String>* newFavorites);
    void rebuildContent();
    void scrollToPack (const juce::String& packId);

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;

    static constexpr int headerHeight = 52;
    static constexpr int bottomSpace = 80;

private:
    int getContentHeight() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetsScrollView)
};
