#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>
#include <set>
#include <vector>

struct PackInfo;
class PatternFilter;
class PacksNavigationView;
class PresetsScrollView;

// One style pack as the preset browser shows it.
struct Pack
{
    juce::String id;
    juce::String displayName;
    juce::String genreLabel;
    juce::String imagePath;                // "card.png" in the pack's folder, whether or not it exists
    juce::Colour color;
    std::unique_ptr<juce::Image> image;    // null until a card image has loaded
};

// One entry of the preset list; id is "<pack id>::<preset id>".
struct Preset
{
    juce::String id;
    juce::String name;
    juce::String packId;
};

namespace PresetBrowserDrawing
{
    // A closed five-pointed star path: ten points from straight above the centre, clockwise.
    juce::Path makeStar (juce::Point<float> centre, float outerRadius, float innerRadius);

    // Draws the image scaled to cover the area, centred and clipped to its rounded rectangle.
    void drawImageCovering (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area,
                            float cornerRadius);
}

// The preset browser: a 44 px bar showing the current preset with two stepping arrows, and,
// while open, the pack cards and the preset list below it.
class MegaDropdown : public juce::Component
{
public:
    MegaDropdown();
    ~MegaDropdown() override;

    std::function<void (const juce::String& presetId)> onPresetSelected;
    std::function<void (bool isOpen)> onLayoutChanged;
    std::function<void (const juce::String& presetId, bool isFavorite)> onFavoriteToggled;
    std::function<void (bool isOpen)> onOpenChanged;

    juce::OwnedArray<Pack> packs;
    juce::OwnedArray<Preset> presets;
    juce::String selectedPresetId;
    std::set<juce::String> favorites;
    std::set<juce::String> packFilter;
    bool isOpen = false;
    bool showFavoritesOnly = false;
    std::unique_ptr<PacksNavigationView> packsView;
    std::unique_ptr<PresetsScrollView> presetsView;
    bool isPrevHovered = false, isNextHovered = false;
    juce::Rectangle<int> prevButtonBounds, nextButtonBounds, headerBounds;

    void addPreset (const juce::String& id, const juce::String& name, const juce::String& packId);
    void refreshContent();
    juce::File getFavoritesFile() const;

    // Fills a new browser from the pack manager's packs and the filter presets: the records,
    // the views, and the first preset made current without a notification. Returns the id of
    // that preset, empty when there are no packs.
    juce::String fillFromPacks (const std::vector<PackInfo>& packInfos, const PatternFilter& filter);

    // The genre line shown for a pack's style family.
    static juce::String genreLabelForStyleFamily (const juce::String& styleFamily);

    // The genre key whose filter presets a pack of this style family lists.
    static juce::String presetGenreKeyForStyleFamily (const juce::String& styleFamily);

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

private:
    const Preset* findCurrentPreset() const;
    const Pack* findPack (const juce::String& packId) const;
    int indexOfCurrentPreset() const;
    void markSelectedRow();
    void selectPresetFromList (const juce::String& presetId);
    void stepPreset (bool forward);
    void togglePackFilter();
    void toggleOpen();
    void toggleFavorite (const juce::String& presetId);
    void toggleFavoritesOnly();
    void readFavorites();
    void writeFavorites() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MegaDropdown)
};
