/*
 * Tests the JSON writer's text for numbers, strings and layouts, then the guarded reader's checks:
 * UTF-8 validation, nesting depth, size and depth limits, correction of numbers the plain parser
 * would misread, file-type checks, finding a document's end, and byte reading that reports a
 * problem and the unread offset. Most tests run a table of inputs and expected results through
 * static functions. Writer output is compared as raw UTF-8 bytes, so an encoding difference fails
 * even where the visible text looks the same.
 */
#include "JsonWriter.h"
#include "SafeJson.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <cstring>
#include <sys/stat.h>

namespace
{
// Copies exactly getNumBytesAsUTF8 bytes, so expectations are checked byte for byte against the
// encoded form rather than through juce::String comparison.
std::string bytesOf (const juce::String& s) { return std::string (s.toRawUTF8(), s.getNumBytesAsUTF8()); }

// Properties are set in the order given, and the expected layouts below list members in that
// order. A repeated name would overwrite the earlier value rather than add a member.
juce::var makeObject (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* o = new juce::DynamicObject();
    for (auto& m : members)
        o->setProperty (m.first, m.second);
    return juce::var (o);
}

// Narrows a read-back double to float, so the round-trip test only asks that the text picks out
// the same float, not the same double.
float asFloat (double d) { return (float) d; }
}

TEST (JsonWriter, NumberForms)
{
    // Each value must give exactly this text, both from formatDouble and from toString of a var
    // holding it.
    struct Case { double value; const char* text; };
    // From the table: whole values up to 999999 print fixed with ".0", and fractions print fixed
    // with up to 15 decimals and trailing zeros dropped. Zero prints "0.0". 0.00001 and smaller,
    // and 1e6 and larger, print as mantissa "e" exponent, with a mantissa of up to 16 significant
    // digits. NaN and both infinities print "null", because JSON has no token for them.
    const Case cases[] = {
        // whole numbers inside the fixed range
        { 100.0, "100.0" }, { 1.0, "1.0" }, { 20000.0, "20000.0" }, { -4.0, "-4.0" }, { 999999.0, "999999.0" },
        { 5000.0, "5000.0" },
        // 15 decimals, trailing zeros removed
        { 0.5, "0.5" }, { -0.25, "-0.25" }, { 999999.5, "999999.5" },
        { (double) 0.3f, "0.300000011920929" },
        { (double) 101.6f, "101.599998474121094" },
        { (double) 0.8f, "0.800000011920929" },
        { (double) -12.3456f, "-12.345600128173828" },
        { 123456.789, "123456.789000000004307" },
        { 0.000011, "0.000011" },
        // exponent forms: zero, tiny, huge
        { 0.0, "0.0" },
        { 0.00001, "1.0e-5" },
        { (double) 0.00001f, "9.999999747378752e-6" },
        { (double) 0.000001f, "9.999999974752427e-7" },
        { 2500000.0, "2.5e6" }, { 1000000.0, "1.0e6" }, { 1234567.0, "1.234567e6" },
        { -1.5e10, "-1.5e10" }, { 1e-300, "1.0e-300" },
        { (double) 3.4e38f, "3.399999952144364e38" },
        // no JSON number
        { std::numeric_limits<double>::quiet_NaN(), "null" },
        { std::numeric_limits<double>::infinity(), "null" },
        { -std::numeric_limits<double>::infinity(), "null" },
    };

    for (auto& c : cases)
    {
        // Streams the value so a failing row names its input.
        EXPECT_EQ (bytesOf (JsonWriter::formatDouble (c.value)), c.text) << c.value;
        EXPECT_EQ (bytesOf (JsonWriter::toString (juce::var (c.value))), c.text) << c.value;
    }
}

TEST (JsonWriter, EveryFiniteFloatReadsBackExactly)
{
    // A fixed seed makes the 5000 bit patterns the same on every run, so a failure can be
    // repeated.
    juce::Random rng (1234);
    int checked = 0;

    while (checked < 5000)
    {
        // Random 32-bit patterns reach subnormals, the largest exponents and both signs, not only
        // ordinary values.
        auto bits = (juce::uint32) rng.nextInt();
        float f;
        std::memcpy (&f, &bits, sizeof (f));

        // NaN and infinities print as null, which has no float to compare, so they are skipped and
        // do not count toward the 5000.
        if (! std::isfinite (f))
            continue;

        ++checked;
        auto text = JsonWriter::formatDouble ((double) f);
        // The number is wrapped in an array so the parser gets a whole document, and element 0 is
        // taken back out.
        auto back = juce::JSON::parse ("[" + text + "]")[0];
        // Any numeric type is accepted, so only the value is judged here.
        ASSERT_TRUE (back.isDouble() || back.isInt() || back.isInt64()) << text;
        EXPECT_EQ (asFloat ((double) back), f) << text;
    }
}

TEST (JsonWriter, StringEscapesAndRawUtf8)
{
    struct Case { juce::String in; std::string out; };
    const Case cases[] = {
        { "plain /path", "plain /path" },
        { "a\"b\\c", "a\\\"b\\\\c" },
        { "\b\f\n\r\t", "\\b\\f\\n\\r\\t" },
        { juce::String::charToString (1) + juce::String::charToString (7) + juce::String::charToString (0x1f),
          "\\u0001\\u0007\\u001f" },
        { juce::String::charToString (0x7f), "\x7f" },
        { juce::String::fromUTF8 ("/Samples/K\xc3\xa4sekuchen/\xe6\x97\xa5\xe6\x9c\xac.wav"),
          "/Samples/K\xc3\xa4sekuchen/\xe6\x97\xa5\xe6\x9c\xac.wav" },
        { juce::String::charToString (0x1f600), "\xf0\x9f\x98\x80" },
        // a lone surrogate can never become UTF-8
        { juce::String::charToString (0xd800) + "x", "\xef\xbf\xbdx" },
        // a pair that arrived through JSON \u escapes is one character
        { juce::JSON::parse ("[\"\\ud83d\\ude00\"]")[0].toString(), "\xf0\x9f\x98\x80" },
    };

    for (auto& c : cases)
    {
        // escapeString gives only the inner text; toString of a string var must wrap the same text
        // in quotes.
        EXPECT_EQ (bytesOf (JsonWriter::escapeString (c.in)), c.out);
        EXPECT_EQ (bytesOf (JsonWriter::toString (juce::var (c.in))), "\"" + c.out + "\"");
    }

    // Keys are escaped the same way.
    auto doc = makeObject ({ { "k\"\xc3\xa9", 1 } });
    // The one-line layout separates a key from its value with ": ".
    EXPECT_EQ (bytesOf (JsonWriter::toString (doc, JsonWriter::Layout::oneLine)), "{\"k\\\"\xc3\xa9\": 1}");
}

TEST (JsonWriter, LayoutMultiLineAndOneLine)
{
    juce::Array<juce::var> list { true, juce::var(), "x" };
    // Covers an int, an empty and a filled array, a nested object, an empty object, and an int64
    // too large for 32 bits.
    auto doc = makeObject ({ { "a", 1 },
                             { "b", juce::Array<juce::var>() },
                             { "c", list },
                             { "d", makeObject ({ { "e", 0.5 } }) },
                             { "f", makeObject ({}) },
                             { "g", (juce::int64) 10000000000LL } });

    // The multi-line layout ends lines with CRLF and indents two spaces per level. An empty array
    // stays "[]", but an empty object still opens and closes on separate lines. The int64 is
    // written without ".0".
    const std::string multi =
        "{\r\n"
        "  \"a\": 1,\r\n"
        "  \"b\": [],\r\n"
        "  \"c\": [\r\n"
        "    true,\r\n"
        "    null,\r\n"
        "    \"x\"\r\n"
        "  ],\r\n"
        "  \"d\": {\r\n"
        "    \"e\": 0.5\r\n"
        "  },\r\n"
        "  \"f\": {\r\n"
        "  },\r\n"
        "  \"g\": 10000000000\r\n"
        "}";
    EXPECT_EQ (bytesOf (JsonWriter::toString (doc)), multi);

    auto block = JsonWriter::toUtf8 (doc);
    // toUtf8 must hold the same bytes, and its size shows no terminating zero is counted.
    EXPECT_EQ (std::string (static_cast<const char*> (block.getData()), block.getSize()), multi);

    // The one-line layout uses ", " between members and keeps "[]" and "{}" for empty containers.
    EXPECT_EQ (bytesOf (JsonWriter::toString (doc, JsonWriter::Layout::oneLine)),
               "{\"a\": 1, \"b\": [], \"c\": [true, null, \"x\"], \"d\": {\"e\": 0.5}, \"f\": {}, \"g\": 10000000000}");

    // A top-level array of arrays.
    juce::Array<juce::var> inner { 1, 2 };
    juce::Array<juce::var> outer { juce::var (inner), juce::Array<juce::var>() };
    // A top-level array indents its nested arrays the same way objects do.
    EXPECT_EQ (bytesOf (JsonWriter::toString (outer)), "[\r\n  [\r\n    1,\r\n    2\r\n  ],\r\n  []\r\n]");
}

TEST (SafeJson, Utf8Validation)
{
    struct Case { const char* bytes; bool valid; };
    // Rejected forms: a stray continuation byte, a sequence cut short, a missing continuation,
    // overlong encodings, a surrogate, anything above U+10FFFF, and lead bytes that are never
    // valid.
    const Case cases[] = {
        { "plain", true },
        { "\xc3\xa9", true },
        { "\xe2\x82\xac", true },
        { "\xf0\x9f\x98\x80", true },
        { "\xf4\x8f\xbf\xbf", true },   // U+10FFFF
        { "\x80", false },              // stray continuation
        { "\xc3", false },              // cut short
        { "\xe2\x82", false },
        { "\xc3\x28", false },          // missing continuation
        { "\xc0\xaf", false },          // overlong
        { "\xe0\x80\xaf", false },
        { "\xf0\x80\x80\xaf", false },
        { "\xed\xa0\x80", false },      // surrogate
        { "\xf4\x90\x80\x80", false },  // above U+10FFFF
        { "\xf5\x80\x80\x80", false },
        { "\xff", false },
    };

    for (auto& c : cases)
        EXPECT_EQ (SafeJson::isValidUtf8 (c.bytes, std::strlen (c.bytes)), c.valid) << c.bytes;
}

TEST (SafeJson, DepthIgnoresBracketsInStrings)
{
    struct Case { const char* text; int depth; };
    // Depth is the deepest nesting of brackets and braces. Text inside double- or single-quoted
    // strings, and escaped quotes within them, is skipped. Closers that match nothing do not lower
    // the count below zero, so "]]]][" gives 1. No case reaches the limit of 100 passed below.
    const Case cases[] = {
        { "{}", 1 },
        { "[[[]]]", 3 },
        { "[[],[[]]]", 3 },
        { "{\"a\": \"[[[[{{\"}", 1 },
        { "['[[[', \"\\\"[[\"]", 1 },
        { "[\"\\\\\", [[]]]", 3 },   // an escaped backslash ends before the quote
        { "]]]][", 1 },
    };

    for (auto& c : cases)
        EXPECT_EQ (SafeJson::measureDepth (c.text, std::strlen (c.text), 100), c.depth) << c.text;
}

TEST (SafeJson, ParseChecksBeforeParsing)
{
    SafeJson::Limits limits;
    limits.maxDepth = 8;
    limits.maxBytes = 1000;

    auto nest = [] (int depth) { return juce::String::repeatedString ("[", depth) + juce::String::repeatedString ("]", depth); };

    // maxDepth is inclusive: 8 levels parse and 9 are refused.
    EXPECT_TRUE (SafeJson::parse (nest (8), limits).isArray());
    EXPECT_TRUE (SafeJson::parse (nest (9), limits).isVoid());

    // A nesting bomb far beyond what juce::JSON::parse survives is simply refused.
    auto bomb = juce::String::repeatedString ("[", 200000);
    // With default limits, these unclosed 200000-level inputs return void instead of reaching the
    // parser.
    EXPECT_TRUE (SafeJson::parse (bomb).isVoid());
    EXPECT_TRUE (SafeJson::parse (juce::String::repeatedString ("{\"a\":", 200000)).isVoid());

    // Size: the limit is on the raw bytes.
    auto big = "[\"" + juce::String::repeatedString ("x", 996) + "\"]";
    EXPECT_TRUE (SafeJson::parse (big, limits).isArray());
    EXPECT_TRUE (SafeJson::parse (big + " ", limits).isVoid());

    // Not UTF-8, not JSON, empty.
    const char bad[] = "{\"a\": \"\xc0\xaf\"}";
    // C0 AF is an overlong encoding, so the UTF-8 check refuses the text.
    EXPECT_TRUE (SafeJson::parse (bad, sizeof (bad) - 1).isVoid());
    EXPECT_TRUE (SafeJson::parse (juce::String ("{\"a\": }")).isVoid());
    // A bare number is not taken as a document; only an object or array is.
    EXPECT_TRUE (SafeJson::parse (juce::String ("12")).isVoid());
    // A null pointer with a nonzero length, and an empty buffer, both give void.
    EXPECT_TRUE (SafeJson::parse (nullptr, 10).isVoid());
    EXPECT_TRUE (SafeJson::parse ("", 0).isVoid());

    // The text ends at the first zero byte, whatever follows it.
    const char withZero[] = "{\"a\": 1}\0\xff\xff[[[[";
    // The zero byte ends the text, so the invalid bytes and unclosed brackets after it are never
    // read.
    auto parsed = SafeJson::parse (withZero, sizeof (withZero) - 1);
    ASSERT_TRUE (parsed.isObject());
    EXPECT_EQ ((int) parsed["a"], 1);
}

// An integer that no 64-bit integer holds reads as the double it is, not as its wrapped low
// bits, and an exponent no int holds as the infinity it gives (or the smallest double, below);
// every other number, and digits in strings, read as before.
TEST (SafeJson, NumbersTheParserWouldWrapReadAsTheirValue)
{
    struct Case { const char* text; juce::var expected; };
    // 2^63 and larger magnitudes, and 2^64+16, become doubles. 2^63-1 stays int64. Leading zeros
    // still read as 16. An exponent outside int range gives infinity of the mantissa's sign, or
    // denorm_min when it is negative. Digits inside strings stay text.
    const Case cases[] = {
        { "[18446744073709551632]", 18446744073709551632.0 },
        { "[-18446744073709551617]", -18446744073709551617.0 },
        { "[ - 18446744073709551632 ]", -18446744073709551632.0 },
        { "[9223372036854775808]", 9223372036854775808.0 },
        { "[9223372036854775807]", (juce::int64) 9223372036854775807LL },
        { "[-9223372036854775807]", (juce::int64) -9223372036854775807LL },
        { "[00000000000000000000000016]", 16 },
        { "[4294967312]", (juce::int64) 4294967312LL },
        // An exponent too large for an int, which the parser alone also wraps (to 16).
        { "[1.5e18446744073709551632]", std::numeric_limits<double>::infinity() },
        { "[1.6e4294967297]", std::numeric_limits<double>::infinity() },
        { "[-1.6E+4294967297]", -std::numeric_limits<double>::infinity() },
        { "[1e-18446744073709551632]", std::numeric_limits<double>::denorm_min() },
        { "[1e0000000000000000002]", 100.0 },
        { "[2.5e-300]", 2.5e-300 },
        { "[18446744073709551632.5]", 18446744073709551632.5 },
        { "[\"18446744073709551632\"]", "18446744073709551632" },
        { "['x\\'18446744073709551632']", "x'18446744073709551632" },
    };

    for (const auto& c : cases)
    {
        const auto parsed = SafeJson::parse (juce::String (c.text));
        ASSERT_TRUE (parsed.isArray()) << c.text;
        const auto& value = parsed[0];
        // Both the kind of value and its numeric value are compared, so a wrapped int64 with the
        // right low bits would still fail.
        EXPECT_EQ (value.isDouble(), c.expected.isDouble()) << c.text;
        EXPECT_EQ (value.isInt64(), c.expected.isInt64()) << c.text;
        if (c.expected.isString())
            EXPECT_EQ (value.toString(), c.expected.toString()) << c.text;
        else
            EXPECT_EQ ((double) value, (double) c.expected) << c.text << " read as " << value.toString();
    }

    // Object members too, and read from files.
    const auto object = SafeJson::parse (juce::String ("{\"numSteps\": 18446744073709551632, \"n\": 7}"));
    EXPECT_TRUE (object["numSteps"].isDouble());
    // toInt clamps a double beyond int range to the largest int.
    EXPECT_EQ (SafeJson::toInt (object["numSteps"]), std::numeric_limits<int>::max());
    EXPECT_EQ ((int) object["n"], 7);

    const char bytes[] = "{\"numSteps\": 18446744073709551632}";
    const auto document = SafeJson::readBytes (bytes, sizeof (bytes) - 1);
    EXPECT_TRUE (document.value["numSteps"].isDouble());
    // -1 means no bytes were left unread.
    EXPECT_EQ (document.unreadFrom, -1);
}

// JUCE's parser reads every exponent below -308 as zero, also that of a number a double holds
// (a subnormal, or a normal one written with a long mantissa): each reads as its double, and
// one too close to zero for any double as the smallest double of its sign. Zero stays zero,
// and numbers the parser reads rightly read as before.
TEST (SafeJson, NumbersOtherThanZeroNeverReadAsZero)
{
    constexpr auto smallest = std::numeric_limits<double>::denorm_min();
    struct Case { const char* text; double expected; };
    // Subnormals and numbers below 1e-308 read as their doubles. 3e-324 rounds to denorm_min, and
    // anything smaller but nonzero, such as 1e-400, reads as denorm_min of its sign rather than
    // zero. Literal zeros stay zero.
    const Case cases[] = {
        { "1e-320", 1e-320 },
        { "-1e-320", -1e-320 },
        { "1E-320", 1e-320 },
        { "4.9406564584124654e-324", smallest },
        { "2.2250738585072009e-308", 2.2250738585072009e-308 },  // the largest subnormal
        { "22250738585072014e-324", 2.2250738585072014e-308 },   // the smallest normal double
        { "100e-310", 1e-308 },
        { "1000000e-310", 1e-304 },
        { "0.000123456789e-305", 0.000123456789e-305 },
        { "1.2345678901234567e-315", 1.2345678901234567e-315 },
        { "3e-324", smallest },
        { "1e-400", smallest },
        { "-1e-400", -smallest },
        { "0.5e-999999999999999999999", smallest },
        { "0e-400", 0.0 },
        { "0.000e-320", 0.0 },
        { "2.5e-300", 2.5e-300 },
        { "1e-308", 1e-308 },
        { "7e-3", 7e-3 },
        { "12.5", 12.5 },
    };

    for (const auto& c : cases)
    {
        const auto parsed = SafeJson::parse (juce::String ("{\"v\": [") + c.text + "]}");
        ASSERT_TRUE (parsed["v"].isArray()) << c.text;
        const auto& value = parsed["v"][0];
        EXPECT_TRUE (value.isDouble()) << c.text;
        EXPECT_EQ ((double) value, c.expected) << c.text << " read as " << value.toString();
        // The sign bit is compared too, so -1e-400 must give the negative smallest double and not
        // a positive one.
        EXPECT_EQ (std::signbit ((double) value), std::signbit (c.expected)) << c.text;
    }

    // In a file's document too, with its neighbours read as they stand.
    const char bytes[] = "{\"gain\": 1e-320, \"n\": [3, 1e-400, -2.5]}";
    const auto document = SafeJson::readBytes (bytes, sizeof (bytes) - 1);
    EXPECT_EQ ((double) document.value["gain"], 1e-320);
    // The integer beside the corrected numbers still reads as an int.
    EXPECT_EQ ((int) document.value["n"][0], 3);
    EXPECT_EQ ((double) document.value["n"][1], smallest);
    EXPECT_EQ ((double) document.value["n"][2], -2.5);
}

TEST (SafeJson, ParseFileOnlyReadsSmallRegularFiles)
{
    auto home = testing_helpers::getTestHome();
    auto good = home.getChildFile ("good.json");
    ASSERT_TRUE (good.replaceWithText ("{\"x\": [1, 2]}"));

    SafeJson::Limits limits;
    // The good file is 13 bytes, well under 64; the large one is 104.
    limits.maxBytes = 64;

    auto parsed = SafeJson::parseFile (good, limits);
    ASSERT_TRUE (parsed.isObject());
    EXPECT_EQ (parsed["x"].size(), 2);

    auto large = home.getChildFile ("large.json");
    ASSERT_TRUE (large.replaceWithText ("[\"" + juce::String::repeatedString ("y", 100) + "\"]"));
    EXPECT_TRUE (SafeJson::parseFile (large, limits).isVoid());
    EXPECT_FALSE (SafeJson::isRegularFileNoLargerThan (large, 64));
    // The size limit is inclusive of the file's length, so 1000 admits the 104-byte file.
    EXPECT_TRUE (SafeJson::isRegularFileNoLargerThan (large, 1000));

    // A folder, a missing file and a default File all give void rather than an error.
    EXPECT_TRUE (SafeJson::parseFile (home, limits).isVoid());
    EXPECT_FALSE (SafeJson::isRegularFileNoLargerThan (home, 1 << 20));
    EXPECT_TRUE (SafeJson::parseFile (home.getChildFile ("missing.json"), limits).isVoid());
    EXPECT_TRUE (SafeJson::parseFile (juce::File(), limits).isVoid());

    // A FIFO with no writer must not block the reader.
    auto fifo = home.getChildFile ("pipe.json");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    // The file-type check refuses the FIFO, so parseFile returns rather than waiting in an open
    // for a writer that never comes.
    EXPECT_TRUE (SafeJson::parseFile (fifo, limits).isVoid());
    EXPECT_FALSE (SafeJson::isRegularFileNoLargerThan (fifo, 1 << 20));
}

TEST (SafeJson, DocumentEndSkipsBracketsInStrings)
{
    struct Case { const char* text; size_t end; };
    // The result is the offset just past the first document's closing bracket, after any leading
    // whitespace. Brackets inside strings are skipped: in the third case the document ends at 13,
    // past the final brace. The result is 0 when the text does not start with a document or the
    // document is never closed.
    const Case cases[] = {
        { "{}", 2 },
        { "  [1, [2]] tail", 10 },
        { "{\"a\": \"}\\\"}\"} x", 13 },
        { "['}', \"]\"] x", 10 },
        { "{\"a\": {}}{}", 9 },
        { "x{}", 0 },         // no document first
        { "{\"a\": [1}", 0 },  // not closed
        { "", 0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (SafeJson::findDocumentEnd (c.text, std::strlen (c.text)), c.end) << c.text;
}

TEST (SafeJson, ReadBytesNamesEachProblemAndWhatWasLeftUnread)
{
    using P = SafeJson::FileProblem;
    SafeJson::Limits limits;
    limits.maxBytes = 200;
    limits.maxDepth = 8;

    struct Case
    {
        std::string bytes;
        P problem;
        juce::int64 unreadFrom;
        bool atZeroByte;
    };

    // Whitespace alone, or a single byte-order mark, counts as empty; a second mark is not skipped
    // and makes the text not JSON. unreadFrom is the first non-whitespace byte after the document,
    // or the first zero byte, and atZeroByte tells which. Text is cut at a zero byte before the
    // UTF-8 check, so FF FE fails with unreadFrom 3. 201 spaces exceed maxBytes before emptiness
    // is judged.
    const Case cases[] = {
        { "", P::empty, -1, false },
        { " \r\n\t", P::empty, -1, false },
        { "\xef\xbb\xbf", P::empty, -1, false },
        { "\xef\xbb\xbf{\"a\": 1}", P::none, -1, false },   // a byte-order mark is read past
        { "{\"a\": 1}  \r\n", P::none, -1, false },
        { "{\"a\": \"}\"} x", P::none, 11, false },
        { "[1, 2]]", P::none, 6, false },
        { "{\"a\": 1}\n{\"b\": 2}", P::none, 9, false },
        { std::string ("{\"a\": 1}\0junk", 13), P::none, 8, true },
        { std::string ("{\"a\": 1}  \0", 11), P::none, 10, true },
        { std::string ("\0{}", 3), P::notText, 0, true },
        { std::string ("{\0\"\0", 4), P::notText, 1, true },
        { std::string ("\xff\xfe{\0", 4), P::notUtf8, 3, true },
        { "{\"a\": \"\xc0\xaf\"}", P::notUtf8, -1, false },
        { "[[[[[[[[[]]]]]]]]]", P::tooDeep, -1, false },
        { "[[[[[[[[]]]]]]]]", P::none, -1, false },
        { "{\"a\": }", P::notJson, -1, false },
        { "42", P::notJson, -1, false },
        { "\xef\xbb\xbf\xef\xbb\xbf{}", P::notJson, -1, false },  // one mark only
        { std::string (201, ' '), P::tooLarge, -1, false },
    };

    for (const auto& c : cases)
    {
        const auto read = SafeJson::readBytes (c.bytes.data(), c.bytes.size(), limits);
        SCOPED_TRACE (juce::String (c.bytes.data(), c.bytes.size()).toStdString());
        EXPECT_EQ ((int) read.problem, (int) c.problem);
        EXPECT_EQ (read.unreadFrom, c.unreadFrom);
        EXPECT_EQ (read.unreadAtZeroByte, c.atZeroByte);
        // A value is returned exactly when no problem is reported.
        EXPECT_EQ (read.value.isVoid(), c.problem != P::none);
    }
}
