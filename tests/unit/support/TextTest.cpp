/*
 * Runs the text helpers over tables of UTF-8 input: trimming, splitting, integer parsing,
 * validation and lower-casing. White space means Unicode's, including no-break spaces and line
 * separators, not just ASCII's. The helpers do not do each other's work: parseDecimalInteger
 * refuses " 1", so a caller that accepts padding has to trim first.
 */
#include "support/Text.h"

#include <gtest/gtest.h>

using namespace bridge;

TEST(Text, TrimsUnicodeWhitespaceAndLineBreaks)
{
    struct Case {
        std::string_view input;
        std::string_view expected;
    };
    Case const cases[] = {
        { "  a b  ", "a b" },
        { "\r\n\tPlayback\n", "Playback" },
        { "\u00A0\u2003layer\u3000", "layer" },
        { "\u2028\u0085", "" },
        { "", "" },
        { "é", "é" },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(text::trimmed(row.input), row.expected);
    }
}

TEST(Text, SplitsOnWhitespaceRuns)
{
    // A run of mixed white space is one break, and white space at either end yields no empty
    // piece. Quotes have no special meaning and stay in the piece.
    auto const pieces = text::splitOnWhitespace("\u2003/a  1\t2.5\u00A0\"x\" ");
    ASSERT_EQ(pieces.size(), 4u);
    EXPECT_EQ(pieces[0], "/a");
    EXPECT_EQ(pieces[1], "1");
    EXPECT_EQ(pieces[2], "2.5");
    EXPECT_EQ(pieces[3], "\"x\"");
}

TEST(Text, SplitsLinesDroppingEmptyOnes)
{
    // Both CRLF and a lone LF end a line. The blank line that closes an HTTP header disappears, so
    // the result does not show where it stood.
    auto const lines = text::splitLines("GET / HTTP/1.1\r\n\r\nHost: a\nOrigin: b\r\n");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "GET / HTTP/1.1");
    EXPECT_EQ(lines[1], "Host: a");
    EXPECT_EQ(lines[2], "Origin: b");
}

TEST(Text, ParsesDecimalIntegers)
{
    struct Case {
        std::string_view input;
        std::optional<std::int64_t> expected;
    };
    // The smallest value has no positive counterpart in 64 bits, so reading the digits first and
    // negating afterwards would fail on it.
    Case const cases[] = {
        { "5000", 5000 },
        { "+5000", 5000 },
        { "05000", 5000 },
        { "-1", -1 },
        { "9223372036854775807", INT64_MAX },
        { "-9223372036854775808", INT64_MIN },
        { "9223372036854775808", std::nullopt },
        { "", std::nullopt },
        { "+", std::nullopt },
        { "+-1", std::nullopt },
        { "5000.0", std::nullopt },
        { "50 00", std::nullopt },
        { " 1", std::nullopt },
        { "abc", std::nullopt },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(text::parseDecimalInteger(row.input), row.expected);
    }
}

TEST(Text, ValidatesUTF8)
{
    EXPECT_TRUE(text::isValidUTF8("plain ascii"));
    EXPECT_TRUE(text::isValidUTF8("caf\xC3\xA9 \xF0\x9F\x8E\xAC"));
    EXPECT_FALSE(text::isValidUTF8("\xFF"));
    // C3 announces a two-byte character, but the text ends there.
    EXPECT_FALSE(text::isValidUTF8("\xC3"));
    EXPECT_FALSE(text::isValidUTF8("\xC0\xAF")); // overlong
    EXPECT_FALSE(text::isValidUTF8("\xED\xA0\x80")); // surrogate
}

TEST(Text, LowerCasesAsUnicode)
{
    EXPECT_EQ(text::lowercased("ORIGIN: X"), "origin: x");
    // É takes two bytes in UTF-8, so lowering only the ASCII letters would leave it unchanged.
    EXPECT_EQ(text::lowercased("ÉCRAN"), "écran");
}
