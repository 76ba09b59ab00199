/*
 * Finds the folders the plugin uses on a Unix-like system: user data under XDG_DATA_HOME (else
 * ~/.local/share), the plugin bundle found by walking up from the loaded module's file to a .vst3
 * or .lv2 directory, and that bundle's resources. A per-user temp folder for drags is created with
 * mode 0700 and handed out only if lstat shows a directory the user owns with no group or other
 * access. Tests can set the bundle directly to skip the search.
 */
#include "PlatformPaths.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KorvaloPaths
{
namespace
{
    // A function-local static, so it is initialised before first use; an empty File means no
    // override is set.
    juce::File& bundleOverride()
    {
        static juce::File f;
        return f;
    }

    juce::File getLoadedModuleFile()
    {
        Dl_info info {};
        // dladdr on a function in this module yields the shared library holding it rather than the
        // host executable; if that fails, the executable's file stands in.
        if (dladdr (reinterpret_cast<const void*> (&getLoadedModuleFile), &info) != 0 && info.dli_fname != nullptr)
        {
            juce::File f (juce::String::fromUTF8 (info.dli_fname));
            if (f.existsAsFile())
                return f;
        }
        return juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    }

    bool hasBundleExtension (const juce::File& f)
    {
        return f.hasFileExtension (".vst3") || f.hasFileExtension (".lv2");
    }
}

juce::File getHomeFolder()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

juce::File getUserDataFolder()
{
    auto xdg = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
    // A relative XDG_DATA_HOME is ignored, as the XDG spec requires.
    juce::File root = (xdg.isNotEmpty() && juce::File::isAbsolutePath (xdg))
                          ? juce::File (xdg)
                          : getHomeFolder().getChildFile (".local/share");
    return root.getChildFile ("Korvalo");
}

juce::File getUserPacksRoot()      { return getUserDataFolder().getChildFile ("Packs"); }
juce::File getUserPresetsFolder()  { return getUserDataFolder().getChildFile ("Presets"); }
juce::File getKitsFolder()         { return getUserDataFolder().getChildFile ("Kits"); }

juce::File getPluginBundle()
{
    if (bundleOverride() != juce::File())
        return bundleOverride();

    auto module = getLoadedModuleFile();
    // Stops at the root, whose parent is itself; e.g.
    // .../Korvalo.vst3/Contents/x86_64-linux/Korvalo.so yields .../Korvalo.vst3.
    for (auto dir = module.getParentDirectory(); dir != dir.getParentDirectory(); dir = dir.getParentDirectory())
        if (hasBundleExtension (dir))
            return dir;

    return module.getParentDirectory();
}

juce::File getBundleResourcesFolder()
{
    auto bundle = getPluginBundle();
    // VST3 bundles keep resources under Contents; other bundles keep them at the top level.
    if (bundle.hasFileExtension (".vst3"))
        return bundle.getChildFile ("Contents/Resources");
    return bundle.getChildFile ("Resources");
}

juce::File getBundleParentFolder()
{
    return getPluginBundle().getParentDirectory();
}

juce::File getSystemVst3Resources()
{
    return juce::File ("/usr/lib/vst3/Korvalo.vst3/Contents/Resources");
}

juce::File getUserVst3Resources()
{
    return getHomeFolder().getChildFile (".vst3/Korvalo.vst3/Contents/Resources");
}

juce::File getDesktopFolder()
{
    auto desktop = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
    if (! desktop.isDirectory())
        desktop.createDirectory();
    return desktop;
}

juce::File getDragTempFolder()
{
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("korvalo-" + juce::String ((int) getuid()));
    // An existing folder keeps whatever owner and mode it has, which is why
    // getCheckedDragTempFolder checks it.
    if (! folder.isDirectory())
        ::mkdir (folder.getFullPathName().toRawUTF8(), 0700);
    return folder;
}

bool isPrivateFolder (const juce::File& folder)
{
    if (folder == juce::File())
        return false;

    struct stat st {};
    // lstat does not follow symlinks, so a link to a directory fails the S_ISDIR test.
    if (::lstat (folder.getFullPathName().toRawUTF8(), &st) != 0)
        return false;

    return S_ISDIR (st.st_mode)
        && st.st_uid == ::getuid()
        && (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

juce::File getCheckedDragTempFolder()
{
    auto folder = getDragTempFolder();
    return isPrivateFolder (folder) ? folder : juce::File();
}

void setBundleOverrideForTesting (const juce::File& bundle)
{
    bundleOverride() = bundle;
}
}
