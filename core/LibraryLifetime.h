#pragma once

// Keeping the plug-in's shared library in memory for code of ours that something outside keeps
// calling (a handler installed in a system library). A host can unload the library at any
// moment after it released the plug-in; such a call would then run code that is gone.
namespace LibraryLifetime
{
    enum class Kept
    {
        untilExit,    // the library stays mapped until the process ends, whatever dlclose follows
        mainProgram,  // the code is the executable's own (tests, Standalone): nothing to keep
        failed        // no loaded library holds the address
    };

    // Keeps the shared library that holds `codeAddress` loaded until the process exits. Calling
    // it again does no harm.
    Kept keepLoadedUntilExit (const void* codeAddress);
}
