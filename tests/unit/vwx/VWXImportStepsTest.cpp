/*
 * Checks the small steps around importing a VWX file: preparing the script text, placing the
 * window, naming the work folder and reading a tool's output. The steps are tested as functions
 * from input to result, without running the script or opening a window.
 */
#include "vwx/VWXImportSteps.h"

#include "vwx/ExtractionScript.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

namespace bridge::vwx {
namespace {

TEST(VWXImportStepsTest, EscapesBackslashesBeforeQuotes)
{
    struct Row {
        std::string_view input;
        std::string_view expected;
    };
    // With quotes escaped first, the backslash added for a quote would then be doubled: a"b would
    // become a\\"b, and the quote would end the string early.
    Row const rows[] = {
        { "/tmp/plain", "/tmp/plain" },
        { R"(a\b)", R"(a\\b)" },
        { R"(a"b)", R"(a\"b)" },
        { R"(\")", R"(\\\")" },
        { R"("\\")", R"(\"\\\\\")" },
        { "", "" },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(escapedForQuotedString(row.input), row.expected);
    }
}

TEST(VWXImportStepsTest, FillsEveryPlaceholderWithTheEscapedPath)
{
    EXPECT_EQ(filledExtractionScript(R"(A = "__OUTPUT_PATH__"; B = "__OUTPUT_PATH__")", R"(/t/a"b\c)"),
        R"(A = "/t/a\"b\\c"; B = "/t/a\"b\\c")");
    EXPECT_EQ(filledExtractionScript("none here", "/x"), "none here");
}

TEST(VWXImportStepsTest, EmbeddedScriptIsTheResourceFile)
{
    std::ifstream file(BRIDGE_SOURCE_DIR "/resources/vwx/extract.py", std::ios::binary);
    std::string resource;
    char buffer[4096];
    // The last block is usually shorter than the buffer, so the read fails although bytes arrived.
    // The byte count keeps them, and a count of 0 ends the loop.
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0)
        resource.append(buffer, static_cast<std::size_t>(file.gcount()));
    ASSERT_FALSE(resource.empty());
    EXPECT_EQ(extractionScript(), resource);
    EXPECT_NE(extractionScript().find("OUTPUT_PATH = \"__OUTPUT_PATH__\"\n"), std::string_view::npos);
}

TEST(VWXImportStepsTest, WindowBounds)
{
    struct Row {
        std::string_view name;
        std::optional<MainScreenFrames> screen;
        std::string_view expected;
    };
    // The text holds left, top, right and bottom, measured from the top. On the large screen the
    // middle is 1280, so a width of 720 runs from 920 to 1640. The bar takes 1440 - 1415 = 25, and
    // half of 1415 less 240 gives a top of 492.5, cut to 492. Without usable numbers the fixed
    // bounds apply.
    Row const rows[] = {
        { "NoMainScreen", std::nullopt, "{600, 300, 1320, 780}" },
        { "MenuBarAndDock", MainScreenFrames { { 0, 0, 1280, 800 }, { 0, 70, 1280, 705 } }, "{346, 208, 934, 546}" },
        { "LargeScreenCapsTheSize", MainScreenFrames { { 0, 0, 2560, 1440 }, { 0, 0, 2560, 1415 } },
            "{920, 492, 1640, 972}" },
        // Odd sizes halve toward zero; a usable area left of the origin truncates toward zero too.
        { "NegativeAndOdd", MainScreenFrames { { 0, 0, 1000, 1000 }, { -1000.7, 0, 1003, 1000 } },
            "{-729, 260, -268, 740}" },
        { "NotFinite", MainScreenFrames { { 0, 0, std::numeric_limits<double>::infinity(), 800 }, { 0, 0, 1280, 800 } },
            "{600, 300, 1320, 780}" },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(windowBoundsText(row.screen), row.expected);
    }
}

TEST(VWXImportStepsTest, TopLeftScreenGeometryConverts)
{
    // A 1280 x 800 screen with a 25-point bar at the top and a 70-point dock at the bottom.
    auto const frames = mainScreenFramesFromTopLeft({ 0, 0, 1280, 800 }, { 0, 25, 1280, 705 });
    EXPECT_EQ(frames.frame, (ScreenFrame { 0, 0, 1280, 800 }));
    // The bottom edge is counted from below: 800 - 25 - 705 = 70.
    EXPECT_EQ(frames.visibleFrame, (ScreenFrame { 0, 70, 1280, 705 }));
}

TEST(VWXImportStepsTest, WorkFolderNameIsAnUpperCaseVersion4UUID)
{
    std::array<std::uint8_t, 16> bytes {};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
    // Byte 6 changes from A6 to 46 to carry the version. Byte 8 is A8, whose top bits already mark
    // the variant, so it stays.
    EXPECT_EQ(workFolderName(bytes), "OrvandoRuvozeVWX-A0A1A2A3-A4A5-46A7-A8A9-AAABACADAEAF");
    auto const name = newWorkFolderName();
    // The prefix with its hyphen has 17 characters and the UUID 36.
    EXPECT_EQ(name.size(), 17u + 36u);
    EXPECT_NE(name, newWorkFolderName());
}

TEST(VWXImportStepsTest, TemporaryFolderIsTMPDIROnlyWhenAbsolute)
{
    // A null pointer stands for an unset variable and is treated like an empty one.
    EXPECT_EQ(temporaryFolder(nullptr), "/tmp");
    EXPECT_EQ(temporaryFolder(""), "/tmp");
    EXPECT_EQ(temporaryFolder("relative/dir"), "/tmp");
    EXPECT_EQ(temporaryFolder("/run/user/1000/tmp"), "/run/user/1000/tmp");
}

TEST(VWXImportStepsTest, OutputIsDecodedLossilyAndTrimmed)
{
    EXPECT_EQ(decodedTrimmedText(" \n\t error: x \r\n"), "error: x");
    // Each undecodable byte becomes one replacement character, so the cut-off sequence E2 82 gives
    // two. The literal is split because b would otherwise be read as part of the hex escape.
    EXPECT_EQ(decodedTrimmedText("a\xFF"
                                 "b\xE2\x82"),
        "a\xEF\xBF\xBD"
        "b\xEF\xBF\xBD\xEF\xBF\xBD");
    // Trimming also covers Unicode spaces, here an em space and a no-break space, but leaves the
    // letters outside ASCII alone.
    EXPECT_EQ(decodedTrimmedText("\xE2\x80\x83Ünïcode\xC2\xA0"), "Ünïcode");
    EXPECT_EQ(decodedTrimmedText(""), "");
}

} // namespace
} // namespace bridge::vwx
