#include "LibraryLifetime.h"

#include <dlfcn.h>
#include <link.h>

namespace LibraryLifetime
{
Kept keepLoadedUntilExit (const void* codeAddress)
{
    Dl_info info {};
    link_map* library = nullptr;

    if (dladdr1 (codeAddress, &info, reinterpret_cast<void**> (&library), RTLD_DL_LINKMAP) == 0 || library == nullptr)
        return Kept::failed;

    // The executable's entry has an empty name; opening it by path would map a second copy.
    if (library->l_name == nullptr || library->l_name[0] == '\0')
        return Kept::mainProgram;

    // Opening a loaded library again with RTLD_NODELETE marks it never to be unloaded; the
    // reference this takes is not what keeps it, so it is given back at once.
    auto* handle = dlopen (library->l_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);

    if (handle == nullptr)
        return Kept::failed;

    dlclose (handle);
    return Kept::untilExit;
}
}
