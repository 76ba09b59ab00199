#pragma once

#include <array>

// The four style packs the program carries, written into the user's packs folder when no
// pack is installed. Texts use line feeds; they are written with CR LF line ends.
namespace BuiltInPacks
{
    struct File
    {
        const char* name;
        const char* text;
    };

    struct Pack
    {
        const char* packId;
        std::array<File, 3> files;   // "pack.json", "style.json", "presets.json"
    };

    constexpr int numPacks = 4;

    // The packs in the order they are written.
    const std::array<Pack, numPacks>& getAll();
}
