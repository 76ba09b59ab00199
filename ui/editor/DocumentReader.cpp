/*
 * Reads typed settings out of a parsed JSON object and reports each one it cannot use. get()
 * checks a present key against a Kind; on a mismatch it counts the key in `wrong` and adds a
 * message naming it and `where` to `unusable`. flag() and number() build on get(), and number()
 * adds a range check that reports the same way.
 */
#include "DocumentReader.h"
#include "SafeJson.h"

#include <cmath>
#include <limits>

namespace
{
    // Other than 0 and too close to it for a float to hold at full precision: a setting would
    // hold a subnormal or 0 (1e-320 reads as the double it is, and as a float is 0).
    bool tooCloseToZero (double d) noexcept
    {
        // The limit is the smallest normal float, about 1.2e-38, so 1e-38 is refused while 0
        // itself passes.
        return d != 0.0 && std::abs (d) < (double) std::numeric_limits<float>::min();
    }

    bool isKind (const juce::var& v, DocumentReader::Kind kind)
    {
        using K = DocumentReader::Kind;
        switch (kind)
        {
            case K::flag:   return v.isBool();
            // Nonzero integers are at least 1 in size and always finite, so only doubles can fail
            // this test, which is why whyNot() tests isDouble() first.
            case K::number: return (v.isInt() || v.isInt64() || v.isDouble()) && std::isfinite ((double) v)
                                && ! tooCloseToZero ((double) v);
            case K::text:   return v.isString();
            case K::list:   return v.isArray();
            case K::object: return DocumentReader::asObject (v) != nullptr;
        }
        return false;
    }

    const char* whyNot (DocumentReader::Kind kind, const juce::var& v)
    {
        using K = DocumentReader::Kind;
        switch (kind)
        {
            case K::flag:   return "not true or false";
            case K::number:
                // whyNot() is only reached after isKind() failed, so any non-double here was never
                // a number.
                if (! v.isDouble())
                    return "not a number";
                return std::isfinite ((double) v) ? "too close to 0" : "not a finite number";
            case K::text:   return "not text";
            case K::list:   return "not a list";
            case K::object: return "not an object";
        }
        return "";
    }
}

const juce::DynamicObject* DocumentReader::asObject (const juce::var& v)
{
    // Arrays give null here, so a list never passes as an object.
    return v.isArray() ? nullptr : v.getDynamicObject();
}

juce::String DocumentReader::linePast (const juce::String& one, const juce::String& many, int used, int total,
                                       const juce::String& reason)
{
    // With used 3 and total 4 this gives "one 4"; with used 2 and total 5 it gives "many 3 to 5".
    const auto what = total == used + 1 ? one + " " + juce::String (total)
                                        : many + " " + juce::String (used + 1) + " to " + juce::String (total);
    return "Could not use " + what + ": " + reason;
}

juce::var DocumentReader::get (const char* key, Kind kind)
{
    // An absent key is not an error: void comes back with no count and no message.
    if (! object.hasProperty (key))
        return {};

    const auto& v = object.getProperty (key);
    if (isKind (v, kind))
        return v;

    ++wrong;
    unusable.add ("Could not use \"" + juce::String (key) + "\"" + where + ": " + whyNot (kind, v));
    return {};
}

std::optional<bool> DocumentReader::flag (const char* key)
{
    if (const auto v = get (key, Kind::flag); ! v.isVoid())
        return (bool) v;
    return std::nullopt;
}

std::optional<double> DocumentReader::number (const char* key, const SettingRanges::Range& range, bool integer)
{
    const auto v = get (key, Kind::number);
    if (v.isVoid())
        return std::nullopt;

    // The value is first converted with SafeJson::doubleToInt, so the range check sees the value
    // that will be kept.
    const auto d = integer ? (double) SafeJson::doubleToInt ((double) v) : (double) v;
    if (range.contains (d))
        return d;

    ++wrong;
    unusable.add ("Could not use \"" + juce::String (key) + "\"" + where + ": not " + range.describe());
    return std::nullopt;
}
