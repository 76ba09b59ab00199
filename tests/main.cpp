#include "TestHelpers.h"
#include "BackendBridge.h"
#include "Theme.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>

#if KORVALO_WITH_RTSAN
extern "C" void __rtsan_init();
#endif

namespace testing_helpers
{
namespace
{
    juce::File currentHome;
    bool workersOutlivedATest = false;

    // Gives every test its own empty HOME and XDG folders, removed afterwards.
    class TempHomeListener : public ::testing::EmptyTestEventListener
    {
        void OnTestStart (const ::testing::TestInfo&) override
        {
            currentHome = juce::File::createTempFile ("korvalo-home");
            currentHome.createDirectory();
            setenv ("HOME", currentHome.getFullPathName().toRawUTF8(), 1);
            setenv ("XDG_DATA_HOME", currentHome.getChildFile (".local/share").getFullPathName().toRawUTF8(), 1);
            setenv ("XDG_CONFIG_HOME", currentHome.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
            setenv ("XDG_CACHE_HOME", currentHome.getChildFile (".cache").getFullPathName().toRawUTF8(), 1);
        }

        void OnTestEnd (const ::testing::TestInfo& info) override
        {
            // Every bridge cancels and joins its request workers when it is destroyed; a test
            // may leave workers of a bridge it keeps, whose requests end on their own: none
            // may be left running once they had time to end.
            const auto end = juce::Time::getMillisecondCounterHiRes() + 30000.0;
            while (BackendBridge::getNumActiveWorkers() > 0 && juce::Time::getMillisecondCounterHiRes() < end)
                juce::Thread::sleep (1);

            if (const auto workers = BackendBridge::getNumActiveWorkers(); workers != 0)
            {
                std::fprintf (stderr, "%s.%s: %d request worker(s) still running after the test\n",
                              info.test_suite_name(), info.name(), workers);
                workersOutlivedATest = true;
            }

            currentHome.deleteRecursively();
            currentHome = juce::File();
        }
    };
}

juce::File getTestHome() { return currentHome; }

bool finishRequestWorkers (int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (BackendBridge::getNumActiveWorkers() > 0)
    {
        if (juce::Time::getMillisecondCounterHiRes() >= end)
            return false;
        juce::Thread::sleep (1);
    }
    for (int i = 0; i < 10000 && juce::dispatchNextMessageOnSystemQueue (true); ++i) {}
    return true;
}
}

int main (int argc, char** argv)
{
#if KORVALO_WITH_RTSAN
    __rtsan_init();
#endif
    ::testing::InitGoogleTest (&argc, argv);
    // JUCE asks the desktop's theme through gsettings in a child process, which would write its
    // settings cache into a test's home at any moment: it keeps its settings in memory instead.
    setenv ("GSETTINGS_BACKEND", "memory", 1);
    juce::ScopedJuceInitialiser_GUI juceInit;
    // As the editor does before it makes its controls: text in missing families draws.
    Theme::Fonts::FallbackLookAndFeel::install();
    ::testing::UnitTest::GetInstance()->listeners().Append (new testing_helpers::TempHomeListener());
    const auto result = RUN_ALL_TESTS();
    return testing_helpers::workersOutlivedATest ? 1 : result;
}
