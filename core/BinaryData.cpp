/*
 * Serves one embedded SVG icon by resource name. getNamedResource finds it by a multiply-by-31
 * hash of the name, and getNamedResourceOriginalFilename maps a name to its file name by exact
 * comparison against a one-entry table.
 */
#include "BinaryData.h"

#include <cstdint>
#include <cstring>

namespace BinaryData
{
namespace
{
// An 8 x 8 white cross with rounded ends, zero-terminated.
const char closeSvgData[] =
    "<svg width=\"8\" height=\"8\" viewBox=\"0 0 8 8\" fill=\"none\" xmlns=\"http://www.w3.org/2000/svg\">\n"
    "<path d=\"M7.2832 1.2832L4.82227 3.74414L7.2832 6.22852"
    "C7.58789 6.50977 7.58789 7.00195 7.2832 7.2832"
    "C7.00195 7.58789 6.50977 7.58789 6.22852 7.2832"
    "L3.76758 4.82227L1.2832 7.2832"
    "C1.00195 7.58789 0.509766 7.58789 0.228516 7.2832"
    "C-0.0761719 7.00195 -0.0761719 6.50977 0.228516 6.22852"
    "L2.68945 3.74414L0.228516 1.2832"
    "C-0.0761719 1.00195 -0.0761719 0.509766 0.228516 0.228516"
    "C0.509766 -0.0761719 1.00195 -0.0761719 1.2832 0.228516"
    "L3.76758 2.68945L6.22852 0.228516"
    "C6.50977 -0.0761719 7.00195 -0.0761719 7.2832 0.228516"
    "C7.58789 0.509766 7.58789 1.00195 7.2832 1.2832Z\" fill=\"white\"/>\n"
    "</svg>\n";

// The array holds the text plus its terminating zero, so the declared size must be one less than
// its sizeof.
static_assert (sizeof (closeSvgData) == close_svgSize + 1, "close icon size");

constexpr std::uint32_t closeSvgHash = 0xe3430f9du; // hash of "close_svg"
}

const char* close_svg = closeSvgData;

const char* namedResourceList[1] = { "close_svg" };
const char* originalFilenames[1] = { "close.svg" };

const char* getNamedResource (const char* resourceNameUTF8, int& numBytes)
{
    // The size is zeroed first, so every null return leaves it at 0.
    numBytes = 0;
    if (resourceNameUTF8 == nullptr || *resourceNameUTF8 == 0)
        return nullptr;

    std::uint32_t hash = 0;
    // Each character is taken as a sign-extended signed char, then hash = 31 × hash + c, wrapping
    // modulo 2^32; only the hash is compared, not the name itself.
    for (const char* c = resourceNameUTF8; *c != 0; ++c)
        hash = 31u * hash + (std::uint32_t) (std::int32_t) (signed char) *c;

    if (hash == closeSvgHash)
    {
        numBytes = close_svgSize;
        return close_svg;
    }
    return nullptr;
}

const char* getNamedResourceOriginalFilename (const char* resourceNameUTF8)
{
    if (resourceNameUTF8 == nullptr)
        return nullptr;

    for (int i = 0; i < (int) (sizeof (namedResourceList) / sizeof (namedResourceList[0])); ++i)
        if (std::strcmp (namedResourceList[i], resourceNameUTF8) == 0)
            return originalFilenames[i];

    return nullptr;
}
}
