// Tests that show a window (pop-up menus, keyboard focus) run on a bare X server with no window
// manager. JUCE looks up some window-manager atoms only if they already exist and then sets
// window properties with them; on a fresh server they do not exist, and creating the first
// window fails with BadAtom, which ends the process. Interning them before JUCE connects (this
// runs before main) makes them exist. The connection stays open on purpose: an X server that
// loses its last client resets and forgets its atoms.

#include <cstdlib>
#include <dlfcn.h>
#include <initializer_list>

namespace
{
struct WindowManagerAtoms
{
    void* display = nullptr;

    WindowManagerAtoms()
    {
        const char* name = std::getenv ("DISPLAY");
        if (name == nullptr || *name == 0)
            return;

        void* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
        if (x11 == nullptr)
            return;

        using OpenDisplay = void* (*) (const char*);
        using InternAtom = unsigned long (*) (void*, const char*, int);
        auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
        auto internAtom = reinterpret_cast<InternAtom> (dlsym (x11, "XInternAtom"));
        if (openDisplay == nullptr || internAtom == nullptr)
            return;

        display = openDisplay (name);
        if (display == nullptr)
            return;

        for (const char* atom : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                  "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                                  "_NET_WM_STATE_HIDDEN" })
            internAtom (display, atom, 0); // a round trip: the atom exists when this returns
    }
};

WindowManagerAtoms windowManagerAtoms;
}
