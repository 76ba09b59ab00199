#pragma once

// Resources compiled into the program: the close icon.
namespace BinaryData
{
extern const char* close_svg;
const int close_svgSize = 676;

extern const char* namedResourceList[1];
extern const char* originalFilenames[1];

// The data of the named resource and its size; null and 0 for an unknown, empty or null name.
const char* getNamedResource (const char* resourceNameUTF8, int& dataSizeInBytes);

// The original file name of a resource name; null for an unknown or null name.
const char* getNamedResourceOriginalFilename (const char* resourceNameUTF8);
}
