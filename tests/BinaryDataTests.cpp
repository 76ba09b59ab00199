/*
 * Checks the embedded close icon resource end to end. It compares the icon's bytes, its
 * terminating zero and its line layout with a literal copy, checks that name and filename lookups
 * match exactly, and confirms that the data parses as SVG XML and draws through juce::Drawable as
 * a white cross on an 8 x 8 grid.
 */
#include "BinaryData.h"
#include "TestHelpers.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <utility>

namespace
{
const std::string expectedIcon =
    "<svg width=\"8\" height=\"8\" viewBox=\"0 0 8 8\" fill=\"none\" xmlns=\"http://www.w3.org/2000/svg\">\n"
    "<path d=\"M7.2832 1.2832L4.82227 3.74414L7.2832 6.22852C7.58789 6.50977 7.58789 7.00195 7.2832 7.2832"
    "C7.00195 7.58789 6.50977 7.58789 6.22852 7.2832L3.76758 4.82227L1.2832 7.2832C1.00195 7.58789 0.509766 "
    "7.58789 0.228516 7.2832C-0.0761719 7.00195 -0.0761719 6.50977 0.228516 6.22852L2.68945 3.74414L0.228516 "
    "1.2832C-0.0761719 1.00195 -0.0761719 0.509766 0.228516 0.228516C0.509766 -0.0761719 1.00195 -0.0761719 "
    "1.2832 0.228516L3.76758 2.68945L6.22852 0.228516C6.50977 -0.0761719 7.00195 -0.0761719 7.2832 0.228516"
    "C7.58789 0.509766 7.58789 1.00195 7.2832 1.2832Z\" fill=\"white\"/>\n"
    "</svg>\n";
}

TEST (BinaryData, CloseIconBytesAndLines)
{
    ASSERT_EQ (BinaryData::close_svgSize, 676);
    // The literal's own size is asserted separately, so that a mismatch shows whether the literal
    // or the resource changed.
    ASSERT_EQ (expectedIcon.size(), 676u);
    EXPECT_EQ (std::string (BinaryData::close_svg, (size_t) BinaryData::close_svgSize), expectedIcon);
    // This reads one byte past close_svgSize: the data is followed by a zero byte, which is also
    // why strlen at the next line stops at 676.
    EXPECT_EQ (BinaryData::close_svg[676], 0);
    EXPECT_EQ (std::strlen (BinaryData::close_svg), 676u);

    // Three lines of 91, 576 and 6 bytes, each ended by a line feed.
    juce::StringArray lines;
    // The empty quote string means no quote handling. Because the data ends with a line feed, the
    // split also yields an empty fourth token: 91 + 576 + 6 characters plus three line feeds make
    // 676.
    lines.addTokens (juce::String::fromUTF8 (BinaryData::close_svg, BinaryData::close_svgSize), "\n", "");
    ASSERT_EQ (lines.size(), 4);
    EXPECT_EQ (lines[0].length(), 91);
    EXPECT_EQ (lines[1].length(), 576);
    EXPECT_EQ (lines[2], "</svg>");
    EXPECT_TRUE (lines[3].isEmpty());
}

TEST (BinaryData, NamesAndLookups)
{
    EXPECT_STREQ (BinaryData::namedResourceList[0], "close_svg");
    EXPECT_STREQ (BinaryData::originalFilenames[0], "close.svg");

    // size starts at -1, so the check below proves that the lookup wrote it.
    int size = -1;
    EXPECT_EQ (BinaryData::getNamedResource ("close_svg", size), BinaryData::close_svg);
    EXPECT_EQ (size, 676);

    // Near misses must all fail: the original filename, other case, an empty name, a prefix, a
    // trailing space and a single byte outside ASCII. Matching is exact and case-sensitive.
    for (const char* name : { "close.svg", "Close_svg", "CLOSE_SVG", "", "close_sv", "close_svg ", "\xe9" })
    {
        // size is reset to a nonzero value on every pass, so the expected 0 proves that a failed
        // lookup clears it.
        size = 123;
        EXPECT_EQ (BinaryData::getNamedResource (name, size), nullptr) << name;
        EXPECT_EQ (size, 0) << name;
    }
    size = 123;
    // A null name is accepted and treated like any unknown name.
    EXPECT_EQ (BinaryData::getNamedResource (nullptr, size), nullptr);
    EXPECT_EQ (size, 0);

    EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename ("close_svg"), "close.svg");
    // The original-filename lookup is keyed by the resource name only, so passing the filename
    // itself returns null.
    for (const char* name : { "close.svg", "Close_svg", "", "close_svgx" })
        EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename (name), nullptr) << name;
    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename (nullptr), nullptr);
}

TEST (BinaryData, CloseIconParsesAsAnEightByEightWhiteCross)
{
    auto xml = juce::parseXML (juce::String::fromUTF8 (BinaryData::close_svg, BinaryData::close_svgSize));
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("svg"));
    EXPECT_EQ (xml->getStringAttribute ("viewBox"), "0 0 8 8");
    EXPECT_EQ (xml->getStringAttribute ("xmlns"), "http://www.w3.org/2000/svg");
    ASSERT_EQ (xml->getNumChildElements(), 1);
    EXPECT_TRUE (xml->getChildElement (0)->hasTagName ("path"));
    EXPECT_EQ (xml->getChildElement (0)->getStringAttribute ("fill"), "white");

    // createFromImageData detects the SVG from the bytes. The content area of the composite it
    // returns comes from the viewBox.
    auto drawable = juce::Drawable::createFromImageData (BinaryData::close_svg, (size_t) BinaryData::close_svgSize);
    ASSERT_NE (drawable, nullptr);
    auto* composite = dynamic_cast<juce::DrawableComposite*> (drawable.get());
    ASSERT_NE (composite, nullptr);
    EXPECT_EQ (composite->getContentArea(), juce::Rectangle<float> (0.0f, 0.0f, 8.0f, 8.0f));

    // The path's control points span -0.0761719 to 7.58789 in both directions.
    auto bounds = drawable->getDrawableBounds();
    // The tolerance absorbs float rounding of the six-digit decimals in the path data.
    EXPECT_NEAR (bounds.getX(), -0.0761719f, 1e-5f);
    EXPECT_NEAR (bounds.getY(), -0.0761719f, 1e-5f);
    EXPECT_NEAR (bounds.getRight(), 7.58789f, 1e-5f);
    EXPECT_NEAR (bounds.getBottom(), 7.58789f, 1e-5f);

    // Drawn at 8 x 8 pixels: the crossing and the bar ends are white, the edge midpoints empty.
    juce::Image image (juce::Image::ARGB, 8, 8, true);
    {
        // The Graphics object lives in its own scope, so drawing is finished before the pixels are
        // read below.
        juce::Graphics g (image);
        drawable->drawWithin (g, { 0.0f, 0.0f, 8.0f, 8.0f }, juce::RectanglePlacement::stretchToFit, 1.0f);
    }
    for (auto [x, y] : { std::pair { 3, 3 }, { 0, 0 }, { 6, 0 }, { 0, 6 }, { 6, 6 }, { 1, 1 } })
    {
        auto c = image.getPixelAt (x, y);
        EXPECT_GT (c.getAlpha(), 127) << x << "," << y;
        // Alpha is forced to full before comparing, so antialiased coverage may lower the alpha
        // but must not tint the colour away from white.
        EXPECT_EQ (c.withAlpha ((juce::uint8) 255), juce::Colours::white) << x << "," << y;
    }
    EXPECT_EQ (image.getPixelAt (3, 0).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (0, 3).getAlpha(), 0);
}
