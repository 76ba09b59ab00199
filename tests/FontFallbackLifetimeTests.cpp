// The font fallback becomes the default look and feel as the editor is made, never while a
// component is being laid out or painted: changing the default look and feel tells every
// component on the desktop, and a combo box told so inside its own layout rebuilds (frees) the
// label it is laying out.

#include "PluginEditor_Native.h"
#include "PluginProcessor.h"
#include "TestHelpers.h"
#include "Theme.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace
{
    using Fallback = Theme::Fonts::FallbackLookAndFeel;
    using testing_helpers::pumpMessages;

    // What JUCE's shutdown does when a host unloads the last instance: the next instance
    // starts without the fallback.
    void removeFallback()
    {
        delete Fallback::instance();
        juce::Typeface::clearTypefaceCache();
        ASSERT_EQ (Fallback::instance(), nullptr);
    }
}

TEST (FontFallbackLifetime, EditorInstallsTheFallbackAsItIsMadeNotWhenItIsAttached)
{
    // Makes the editor on a thread of its own while holding the message manager's lock, as
    // JUCE's VST3 wrapper does on the host's thread (which becomes the message thread only when
    // the view is attached).
    auto onAHostThread = [] (KorvaloAudioProcessor& processor)
    {
        std::unique_ptr<KorvaloNativeEditor> editor;
        std::atomic<bool> made { false };
        std::thread hostThread ([&]
        {
            {
                const juce::MessageManagerLock lock;
                editor = std::make_unique<KorvaloNativeEditor> (processor);
            }
            made = true;
        });
        pumpMessages (120000, [&] { return made.load(); });
        hostThread.join();
        return editor;
    };
    // The LV2 and Standalone wrappers make it on the message thread.
    auto onTheMessageThread = [] (KorvaloAudioProcessor& processor)
    {
        return std::make_unique<KorvaloNativeEditor> (processor);
    };

    const struct
    {
        const char* how;
        std::function<std::unique_ptr<KorvaloNativeEditor> (KorvaloAudioProcessor&)> make;
    } table[] = {
        { "on a host's thread holding the lock", onAHostThread },
        { "on the message thread", onTheMessageThread },
    };

    for (auto& row : table)
    {
        removeFallback();
        KorvaloAudioProcessor processor;
        auto editor = row.make (processor);
        ASSERT_NE (editor, nullptr) << row.how;

        EXPECT_NE (Fallback::instance(), nullptr) << row.how << ": the editor installs the fallback as it is made";
        const auto* defaultBeforeAttaching = &juce::LookAndFeel::getDefaultLookAndFeel();
        EXPECT_EQ (defaultBeforeAttaching, Fallback::instance()) << row.how;

        // The view is attached: the editor goes on the desktop, where every combo box rebuilds
        // its label and lays it out, asking for its font. (Under the address sanitizer, a label
        // freed inside that layout is a heap-use-after-free here.)
        editor->addToDesktop (0);
        editor->setVisible (true);
        editor->setSize (1300, 760);
        pumpMessages (200);

        EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), defaultBeforeAttaching)
            << row.how << ": the default look and feel changed while the editor went on the desktop";

        editor.reset();
        pumpMessages (50);
    }
}
