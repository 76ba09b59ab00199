#pragma once

// Keeping the plug-in's shared library in memory for threads that may outlive the objects
// that started them. A host can unload the library at any moment after it released the
// plug-in; a thread still running its code would then run code that is gone.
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

    // The same for the library this code is part of; call it before a thread of ours is left
    // running past the object that owns it.
    Kept keepThisLibraryUntilExit();

    // How many times keepThisLibraryUntilExit was called in this process (for tests).
    int getNumKeepRequests() noexcept;
}
