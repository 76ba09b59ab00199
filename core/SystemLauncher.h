#pragma once

#include <juce_core/juce_core.h>

// Opens a folder or a web address with the desktop's own handler. The handler, `xdg-open`,
// is started with an argument list through juce::ChildProcess, never through a shell, so no
// character of the target is ever interpreted.
namespace SystemLauncher
{
    // `target` is an absolute path ("/...") or an http(s) address. Refused (false, nothing
    // started): an empty target, one that starts with "-" (it would read as an option), one
    // with control characters, and any other form. False also when the program is not
    // installed or could not be started. Returns at once; the handler runs on in its own process.
    bool openWithSystem (const juce::String& target);

    // Whether the program is installed: an executable file of that name in a folder of PATH.
    // openWithSystem starts nothing without it (a program that is missing would otherwise
    // fail only in the started child, after the start was reported as done).
    bool isHandlerInstalled();

    // The program that is started; tests put a stub of the same name first on PATH.
    inline constexpr const char* programName = "xdg-open";
}
