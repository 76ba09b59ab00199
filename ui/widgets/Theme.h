#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "CoveringTypeface.h"
#include "OpenWindows.h"

#include <atomic>
#include <mutex>

// The editor's shared style: palette, fonts, icons and track names.
namespace Theme
{

//==============================================================================
namespace Colors
{
    inline const juce::Colour accentGold      { 0xFFFFB800 };
    inline const juce::Colour accentCyan      { 0xFF00DD88 };
    inline const juce::Colour accentPink      { 0xFFDD9977 };
    inline const juce::Colour accentPurple    { 0xFF9966DD };
    inline const juce::Colour accentPrimary   { 0xFFFFB800 };
    inline const juce::Colour accentSecondary { 0xFF00DD88 };
    inline const juce::Colour accentMuted     { 0xFF806000 };
    inline const juce::Colour bgBase          { 0xFF1F1F21 };
    inline const juce::Colour bgDark          { 0xFF0A0A0A };
    inline const juce::Colour bgPanel         { 0xFF262A2E };
    inline const juce::Colour bgPanelSolid    { 0xFF1A1A1A };
    inline const juce::Colour bgMedium        { 0xFF1F1F1F };
    inline const juce::Colour bgCard          { 0xFF1F1F1F };
    inline const juce::Colour bgLight         { 0xFF252525 };
    inline const juce::Colour bgInput         { 0xFF222222 };
    inline const juce::Colour bgButton        { 0xFF1A1A1A };
    inline const juce::Colour bgButtonHover   { 0xFF1F1F1F };
    inline const juce::Colour knobOuter       { 0xFF232429 };
    inline const juce::Colour knobInner       { 0xFF3F3F40 };
    inline const juce::Colour knobBorder      { 0xFF4B4950 };
    inline const juce::Colour border          { 0xFF333333 };
    inline const juce::Colour borderSecondary { 0xFF444444 };
    inline const juce::Colour borderStep      { 0xFF6D6D6D };
    inline const juce::Colour borderSubtle    { 0xFF666666 };
    inline const juce::Colour borderEmphasis  { 0xFF888888 };
    inline const juce::Colour borderLight     { 0xFF444444 };
    inline const juce::Colour textMain        { 0xFFFFFFFF };
    inline const juce::Colour textLight       { 0xFFC8C8C8 };
    inline const juce::Colour textMid         { 0xFFAAAAAA };
    inline const juce::Colour textDim         { 0xFF888888 };
    inline const juce::Colour textMuted       { 0xFF666666 };
    inline const juce::Colour textInactive    { 0xFF555555 };
    inline const juce::Colour trackKick       { 0xFFFFB800 };
    inline const juce::Colour trackSnare      { 0xFF00DD88 };
    inline const juce::Colour trackHihat      { 0xFFDD9977 };
    inline const juce::Colour trackClap       { 0xFF9966DD };
    inline const juce::Colour trackTom        { 0xFFFFB800 };
    inline const juce::Colour trackPerc       { 0xFF00DD88 };
    inline const juce::Colour trackBass       { 0xFFDD9977 };
    inline const juce::Colour stepEmpty       { 0x00000000 };
    inline const juce::Colour stepActive      { 0xFFFFB800 };
    inline const juce::Colour stepPlayhead    { 0x80FFFFFF };
    inline const juce::Colour stepBorder      { 0xFF6D6D6D };
    inline const juce::Colour stepHover       { 0xFF888888 };
    inline const juce::Colour beatMarker      { 0xFF444444 };
    inline const juce::Colour barMarker       { 0xFF666666 };
    inline const juce::Colour ledActive       { 0xFF00DD88 };
    inline const juce::Colour ledInactive     { 0xFF333333 };
    inline const juce::Colour transparent     { 0x00000000 };
}

//==============================================================================
namespace Fonts
{
    inline constexpr const char* sansFamily = "Helvetica Neue";
    inline constexpr const char* monoFamily = "Roboto Mono";

    // Installed families tried, in order, for a requested family that is not installed.
    inline const juce::StringArray& sansCandidates()
    {
        static const juce::StringArray names { "Helvetica Neue", "Helvetica", "Nimbus Sans",
                                               "Nimbus Sans L", "TeX Gyre Heros", "Liberation Sans",
                                               "Arimo", "FreeSans", "DejaVu Sans" };
        return names;
    }

    inline const juce::StringArray& monoCandidates()
    {
        static const juce::StringArray names { "Roboto Mono", "DejaVu Sans Mono", "Liberation Mono",
                                               "FreeMono" };
        return names;
    }

    // Maps a requested family to one that is installed: the family itself when present,
    // else the first installed candidate (monospaced candidates for a family naming "Mono").
    inline juce::String resolveFamily (const juce::String& requested, const juce::StringArray& installed)
    {
        if (installed.contains (requested, true))
            return installed[installed.indexOf (requested, true)];

        const bool mono = requested.containsIgnoreCase ("mono");
        for (auto& candidate : mono ? monoCandidates() : sansCandidates())
            if (installed.contains (candidate, true))
                return installed[installed.indexOf (candidate, true)];

        return mono ? juce::Font::getDefaultMonospacedFontName() : juce::Font::getDefaultSansSerifFontName();
    }

    // Picks the installed style closest to the requested one ("Regular" may be called "Book").
    inline juce::String resolveStyle (const juce::String& requested, const juce::StringArray& styles)
    {
        if (styles.isEmpty() || styles.contains (requested))
            return requested;

        const bool wantBold = requested.containsIgnoreCase ("bold");
        const bool wantItalic = requested.containsIgnoreCase ("italic") || requested.containsIgnoreCase ("oblique");

        auto matches = [&] (const juce::String& s)
        {
            const bool bold = s.containsIgnoreCase ("bold");
            const bool italic = s.containsIgnoreCase ("italic") || s.containsIgnoreCase ("oblique");
            return bold == wantBold && italic == wantItalic && ! s.containsIgnoreCase ("condensed")
                    && ! s.containsIgnoreCase ("light");
        };

        for (auto* plain : { "Regular", "Book", "Roman", "Normal", "Medium" })
            if (! wantBold && ! wantItalic && styles.contains (plain))
                return plain;

        for (auto& s : styles)
            if (matches (s))
                return s;

        return styles[0];
    }

    // The process-wide default look and feel that turns requests for missing families into
    // installed ones; JUCE asks the default look and feel for every typeface it creates. Menus
    // drawn with it are noted, as those of the editor's own look and feel are.
    class FallbackLookAndFeel final : public OpenWindows::NotingMenus<juce::LookAndFeel_V4>,
                                      private juce::DeletedAtShutdown
    {
    public:
        static FallbackLookAndFeel* instance() noexcept { return current().load(); }

        // Makes the fallback the default look and feel, once; a later call is a single atomic
        // read. Changing the default look and feel tells every component on the desktop (a
        // combo box rebuilds its label), so this is called where nothing is being painted or
        // laid out, never from a font request: the editor's look and feel calls it as the
        // editor is made, on the message thread or on a host's thread that holds the message
        // manager's lock (JUCE's VST3 wrapper makes its editor so). From any other thread it
        // is done on the next turn of the message loop. It removes itself again when JUCE
        // shuts down (or whenever it is deleted), so an unloaded plug-in leaves no dangling
        // default behind, and the next editor installs a fresh one.
        static void install()
        {
            if (current().load() != nullptr)
                return;

            if (! juce::MessageManager::existsAndIsLockedByCurrentThread())
            {
                juce::MessageManager::callAsync ([] { install(); });
                return;
            }

            static std::mutex installLock;
            const std::lock_guard<std::mutex> guard (installLock);
            if (current().load() != nullptr)
                return;

            // The desktop must exist before this object so that it is destroyed after it.
            auto& desktop = juce::Desktop::getInstance();
            auto* lf = new FallbackLookAndFeel();
            current().store (lf);
            desktop.setDefaultLookAndFeel (lf);
            juce::Typeface::clearTypefaceCache();
        }

        // The installed family a requested family is drawn with.
        juce::String familyFor (const juce::String& requested)
        {
            return resolveFamily (requested, installedFamilies());
        }

        // The face of the installed family, drawing each character it lacks with a family
        // that has it.
        juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override
        {
            const auto name = font.getTypefaceName();
            juce::Typeface::Ptr face;

            if (name.startsWithChar ('<') || installedFamilies().contains (name, true))
            {
                face = juce::LookAndFeel_V4::getTypefaceForFont (font);
            }
            else
            {
                juce::Font resolved (font);
                const auto family = familyFor (name);
                resolved.setTypefaceName (family);
                resolved.setTypefaceStyle (resolveStyle (font.getTypefaceStyle(),
                                                         juce::Font::findAllTypefaceStyles (family)));
                face = juce::Font::getDefaultTypefaceForFont (resolved);
            }

            if (face == nullptr)
                return face;
            return new CoveringTypeface (face);
        }

        ~FallbackLookAndFeel() override
        {
            current().store (nullptr);

            auto& desktop = juce::Desktop::getInstance();
            if (&desktop.getDefaultLookAndFeel() == this)
                desktop.setDefaultLookAndFeel (nullptr);
        }

    private:
        FallbackLookAndFeel() = default;

        static std::atomic<FallbackLookAndFeel*>& current() noexcept
        {
            static std::atomic<FallbackLookAndFeel*> ptr { nullptr };
            return ptr;
        }

        const juce::StringArray& installedFamilies()
        {
            if (families.isEmpty())
                families = juce::Font::findAllTypefaceNames();
            return families;
        }

        juce::StringArray families;
    };

    // Font with the given family and style; text drawn with it resolves through the fallback
    // once that is installed. Fonts are asked for inside paint and layout callbacks, so this
    // never installs anything.
    inline juce::Font makeFont (const char* family, const char* style, float height)
    {
        return juce::Font (family, style, height);
    }

    inline juce::Font getSans (float height)     { return makeFont (sansFamily, "Regular", height); }
    inline juce::Font getSansBold (float height) { return makeFont (sansFamily, "Bold", height); }
    inline juce::Font getMono (float height)     { return makeFont (monoFamily, "Regular", height); }
    inline juce::Font getMonoBold (float height) { return makeFont (monoFamily, "Bold", height); }
}

//==============================================================================
inline juce::String getTrackName (int track)
{
    static const juce::StringArray names { "Kick", "Snare", "HH 1", "Clap", "Tom", "Misc", "HH 2" };

    if (track >= 7)
        return "Track";

    return names[track];
}

inline juce::Colour getTrackColor (int track)
{
    switch (track % 4)
    {
        case 1:  return Colors::accentCyan;
        case 2:  return Colors::accentPink;
        case 3:  return Colors::accentPurple;
        default: return Colors::accentGold;
    }
}

//==============================================================================
namespace Icons
{
    // Single-colour icons: one path filled "black", recoloured when drawn.
    inline constexpr const char* powerSvg = R"svg(<svg width="11" height="11" viewBox="0 0 11 11" fill="none" xmlns="http://www.w3.org/2000/svg"><path d="M8.817 1.887A5.16 5.16 0 1 1 2.183 1.887A0.69 0.69 0 0 1 3.070 2.944A3.78 3.78 0 1 0 7.930 2.944A0.69 0.69 0 0 1 8.817 1.887ZM4.81 0.69A0.69 0.69 0 0 1 6.19 0.69L6.19 5.61A0.69 0.69 0 0 1 4.81 5.61Z" fill="black"/></svg>)svg";

    inline constexpr const char* diceSvg = R"svg(<svg width="15" height="12" viewBox="0 0 15 12" fill="none" xmlns="http://www.w3.org/2000/svg"><path d="M5.707 1.257L9.243 4.793Q9.95 5.5 9.243 6.207L5.707 9.743Q5 10.45 4.293 9.743L0.757 6.207Q0.05 5.5 0.757 4.793L4.293 1.257Q5 0.55 5.707 1.257ZM5.8 5.5A0.8 0.8 0 1 0 4.2 5.5A0.8 0.8 0 1 0 5.8 5.5ZM3.4 5.5A0.8 0.8 0 1 0 1.8 5.5A0.8 0.8 0 1 0 3.4 5.5ZM8.2 5.5A0.8 0.8 0 1 0 6.6 5.5A0.8 0.8 0 1 0 8.2 5.5ZM5.8 3.1A0.8 0.8 0 1 0 4.2 3.1A0.8 0.8 0 1 0 5.8 3.1ZM5.8 7.9A0.8 0.8 0 1 0 4.2 7.9A0.8 0.8 0 1 0 5.8 7.9ZM12.08 4.5L13.5 4.5Q15 4.5 15 6L15 10.5Q15 12 13.5 12L9 12Q7.5 12 7.5 10.5L7.5 9.08ZM12.15 8.25A0.9 0.9 0 1 0 10.35 8.25A0.9 0.9 0 1 0 12.15 8.25Z" fill="black"/></svg>)svg";

    inline constexpr const char* trashSvg = R"svg(<svg width="10" height="11" viewBox="0 0 10 11" fill="none" xmlns="http://www.w3.org/2000/svg"><path d="M0.6875 0.6875L2.75 0.6875L2.75 0.3Q2.75 0 3.05 0L6.575 0Q6.875 0 6.875 0.3L6.875 0.6875L8.9375 0.6875A0.6875 0.6875 0 0 1 8.9375 2.0625L0.6875 2.0625A0.6875 0.6875 0 0 1 0.6875 0.6875ZM0.6875 2.75L8.9375 2.75L8.46 10Q8.4 11 7.4 11L2.2 11Q1.2 11 1.14 10ZM3.2 4.2L3.2 9.4L3.95 9.4L3.95 4.2ZM5.7 4.2L5.7 9.4L6.45 9.4L6.45 4.2Z" fill="black"/></svg>)svg";

    inline constexpr const char* eyeSvg = R"svg(<svg width="13" height="10" viewBox="0 0 13 10" fill="none" xmlns="http://www.w3.org/2000/svg"><path d="M0.3 5A6.404 6.404 0 0 1 12.7 5A6.404 6.404 0 0 1 0.3 5ZM1.7 5A4.964 4.964 0 0 0 11.3 5A4.964 4.964 0 0 0 1.7 5ZM9.6 5A3.1 3.1 0 1 1 3.4 5A3.1 3.1 0 1 1 9.6 5ZM7.8 5A1.3 1.3 0 1 0 5.2 5A1.3 1.3 0 1 0 7.8 5ZM7.55 4.4A0.45 0.45 0 1 1 6.65 4.4A0.45 0.45 0 1 1 7.55 4.4Z" fill="black"/></svg>)svg";

    inline constexpr const char* lockSvg = R"svg(<svg width="14" height="16" viewBox="0 0 14 16" fill="none" xmlns="http://www.w3.org/2000/svg"><path d="M2.5 6.5L2.5 4.5A4.5 4.5 0 0 1 11.5 4.5L11.5 6.5L9.5 6.5L9.5 4.5A2.5 2.5 0 0 0 4.5 4.5L4.5 6.5ZM2 6L12 6A2 2 0 0 1 14 8L14 14A2 2 0 0 1 12 16L2 16A2 2 0 0 1 0 14L0 8A2 2 0 0 1 2 6ZM8.3 10.5A1.3 1.3 0 1 0 5.7 10.5A1.3 1.3 0 1 0 8.3 10.5Z" fill="black"/></svg>)svg";

    inline constexpr const char* unlockSvg = R"svg(<svg width="18" height="16" viewBox="0 0 18 16" fill="none" xmlns="http://www.w3.org/2000/svg"><path d="M9 6.5L9 4.5A4.5 4.5 0 0 1 18 4.5L18 6A1 1 0 0 1 16 6L16 4.5A2.5 2.5 0 0 0 11 4.5L11 6.5ZM2 6L12 6A2 2 0 0 1 14 8L14 14A2 2 0 0 1 12 16L2 16A2 2 0 0 1 0 14L0 8A2 2 0 0 1 2 6ZM8.3 10.5A1.3 1.3 0 1 0 5.7 10.5A1.3 1.3 0 1 0 8.3 10.5Z" fill="black"/></svg>)svg";

    inline constexpr const char* playSvg = R"svg(<svg width="12" height="14" viewBox="0 0 12 14" fill="none" xmlns="http://www.w3.org/2000/svg"><path d="M0 1.5Q0 0 1.3 0.75L11 6.1Q12 7 11 7.9L1.3 13.25Q0 14 0 12.5Z" fill="black"/></svg>)svg";

    // The product mark: a rounded plate with a K cut out of it.
    inline constexpr const char* logoSvg = R"svg(<svg width="237" height="245" viewBox="0 0 237 245" fill="none" xmlns="http://www.w3.org/2000/svg"><path d="M40 0L197 0A40 40 0 0 1 237 40L237 205A40 40 0 0 1 197 245L40 245A40 40 0 0 1 0 205L0 40A40 40 0 0 1 40 0ZM60 50L60 195L100 195L100 138L150 195L200 195L132 124L198 50L150 50L100 110L100 50Z" fill="white"/></svg>)svg";

    namespace detail
    {
        inline std::unique_ptr<juce::Drawable> parseDrawable (const juce::String& text)
        {
            auto xml = juce::XmlDocument::parse (text);
            if (xml == nullptr)
                return nullptr;

            return juce::Drawable::createFromSVG (*xml);
        }
    }

    inline void drawSvgIcon (juce::Graphics& g, juce::Rectangle<float> bounds,
                             const juce::String& svgText, juce::Colour colour)
    {
        if (juce::XmlDocument::parse (svgText) == nullptr)
            return;

        const auto fill = "fill=\"#" + colour.toDisplayString (false) + "\"";
        const auto recoloured = svgText.replace ("fill=\"black\"", fill)
                                       .replace ("fill=\"#000000\"", fill)
                                       .replace ("fill=\"#000\"", fill);

        auto drawable = detail::parseDrawable (recoloured);
        if (drawable == nullptr)
            return;

        const auto area = bounds.reduced (bounds.getWidth() * 0.1f);
        if (! area.isEmpty())
            drawable->setTransformToFit (area, juce::RectanglePlacement::centred);

        drawable->draw (g, 1.0f);
    }

    inline void drawLogo (juce::Graphics& g, juce::Rectangle<float> bounds, juce::Colour colour)
    {
        const auto recoloured = juce::String (logoSvg).replace ("fill=\"white\"",
                                                                "fill=\"#" + colour.toDisplayString (false) + "\"");

        auto drawable = detail::parseDrawable (recoloured);
        if (drawable == nullptr)
            return;

        drawable->setTransformToFit (bounds, juce::RectanglePlacement::centred);
        drawable->draw (g, 1.0f);
    }
}

} // namespace Theme
