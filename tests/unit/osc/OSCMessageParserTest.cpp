/*
 * Runs byte arrays through parseMessages and compares the result with the expected message list,
 * where an empty list means the input was rejected. Most tests are tables handed to expectParses,
 * with be32 and concat building binary input piece by piece. The cases cover binary messages,
 * bundles that nest them, and plain text, and they fix which failures drop one message and which
 * end a whole bundle. The remaining tests call the padded string reader and the number reader
 * directly.
 */
#include "osc/OSCMessageParser.h"

#include "OSCTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

using namespace bridge;
using namespace bridge::testing;
using namespace std::string_literals;

namespace {

struct ParseCase {
    std::string_view name;
    ByteVector datagram;
    std::vector<OSCMessage> expected;
};

// The trace adds the row's name to a failure, and EXPECT lets the remaining rows run after a
// mismatch.
void expectParses(std::vector<ParseCase> const& cases)
{
    for (auto const& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(parseMessages(row.datagram), row.expected);
    }
}

ByteVector concat(std::vector<ByteVector> const& parts)
{
    ByteVector out;
    for (auto const& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Gives four bytes with the most significant first, the byte order of OSC numbers. A 64-bit value
// is written as two calls, high half first.
ByteVector be32(std::uint32_t value)
{
    ByteVector out;
    appendBigEndian(out, value, 4);
    return out;
}

} // namespace

TEST(OSCMessageParser, ReadsBinaryMessagesWithEveryTypeTag)
{
    expectParses({
        { "PingWithEmptyTags", bytesOf("/ping\0\0\0,\0\0\0"s), { message("/ping") } },
        { "Int", concat({ bytesOf("/a\0\0,i\0\0"s), be32(0xFFFFFFFE) }), { message("/a", { std::int32_t { -2 } }) } },
        { "Int64", concat({ bytesOf("/a\0\0,h\0\0"s), be32(0x80000000), be32(1) }),
            { message("/a", { std::int64_t { std::numeric_limits<std::int64_t>::min() + 1 } }) } },
        { "Float", concat({ bytesOf("/a\0\0,f\0\0"s), be32(0x40200000) }), { message("/a", { 2.5f }) } },
        { "Double", concat({ bytesOf("/a\0\0,d\0\0"s), be32(0xC0040000), be32(0) }), { message("/a", { -2.5 }) } },
        { "String", bytesOf("/a\0\0,s\0\0clip.mov\0\0\0\0"s), { message("/a", { "clip.mov"s }) } },
        { "EmptyString", bytesOf("/a\0\0,s\0\0\0\0\0\0"s), { message("/a", { ""s }) } },
        { "Flags", bytesOf("/a\0\0,TFNI\0\0\0"s), { message("/a", { true, false, OSCNull {}, OSCNull {} }) } },
        { "BracketsAreFlattened", bytesOf("/a\0\0,T[F]N\0\0"s), { message("/a", { true, false, OSCNull {} }) } },
        { "Mixed",
            concat(
                { bytesOf("/orvando/board/launchedcolumn\0\0\0,iss\0\0\0\0"s), be32(4), bytesOf("A\0\0\0B\0\0\0"s) }),
            { message("/orvando/board/launchedcolumn", { std::int32_t { 4 }, "A"s, "B"s }) } },
        { "LeftoverBytesIgnored", concat({ bytesOf("/a\0\0,i\0\0"s), be32(7), be32(9) }),
            { message("/a", { std::int32_t { 7 } }) } },
        { "UnicodeAddress", bytesOf("/l\xC3\xA9\0\0\0\0,\0\0\0"s), { message("/l\u00e9") } },
    });
}

TEST(OSCMessageParser, RoundTripsEncodedArguments)
{
    // 1LL << 40 needs more than 32 bits, and 0.25f and 1e300 must come back as float and double,
    // since arguments of different types do not compare equal. Infinity can be listed because it
    // equals itself.
    auto const original = message("/x/y",
        { std::int32_t { -7 }, std::int64_t { 1LL << 40 }, 0.25f, 1e300, "text"s, true, false, OSCNull {},
            std::numeric_limits<double>::infinity() });
    EXPECT_EQ(parseMessages(encodeMessage(original)), std::vector { original });
}

TEST(OSCMessageParser, RejectsBrokenBinaryMessages)
{
    // One bad part drops the whole message, not just the argument: in "UnknownTagS" the integer
    // before the unknown tag is readable, yet nothing is returned. The short number cases stop one
    // or more bytes before the width their tag asks for.
    expectParses({
        { "AddressWithoutTypeTags", bytesOf("/ping\0\0\0"s), {} },
        { "UnknownTagS", concat({ bytesOf("/a\0\0,iS\0"s), be32(1), bytesOf("x\0\0\0"s) }), {} },
        { "UnknownTagB", concat({ bytesOf("/a\0\0,b\0\0"s), be32(0) }), {} },
        { "UnknownTagT", concat({ bytesOf("/a\0\0,t\0\0"s), be32(0), be32(0) }), {} },
        { "UnknownTagC", concat({ bytesOf("/a\0\0,c\0\0"s), be32(65) }), {} },
        { "UnknownTagR", concat({ bytesOf("/a\0\0,r\0\0"s), be32(0) }), {} },
        { "UnknownTagM", concat({ bytesOf("/a\0\0,m\0\0"s), be32(0) }), {} },
        { "IntWithThreeBytes", bytesOf("/a\0\0,i\0\0\0\0\0"s), {} },
        { "Int64WithSevenBytes", bytesOf("/a\0\0,h\0\0\0\0\0\0\0\0\0"s), {} },
        { "FloatWithNoBytes", bytesOf("/a\0\0,f\0\0"s), {} },
        { "DoubleWithFourBytes", bytesOf("/a\0\0,d\0\0\0\0\0\0"s), {} },
        { "StringWithoutTerminator", bytesOf("/a\0\0,s\0\0abcd"s), {} },
        { "StringWithInvalidUTF8", bytesOf("/a\0\0,s\0\0\xFF\0\0\0"s), {} },
        { "AddressWithInvalidUTF8", bytesOf("/\xC3\0\0,\0\0\0"s), {} },
        { "AddressWithoutSlash", bytesOf("ping\0\0\0\0,\0\0\0"s), {} },
        { "EmptyAddress", bytesOf("\0\0\0\0,\0\0\0"s), {} },
        { "TypeTagsWithoutComma", bytesOf("/a\0\0i\0\0\0\0\0\0\0"s), {} },
        { "EmptyTypeTagString", bytesOf("/a\0\0\0\0\0\0"s), {} },
        { "NonASCIITag", bytesOf("/a\0\0,\xC3\xA9\0"s), {} },
        { "Empty", {}, {} },
    });
}

TEST(OSCMessageParser, AStringEndingAtThePacketEndNeedsItsPaddingInside)
{
    // A string's end is rounded up to a multiple of four and must not pass the packet's end. In
    // "ArgumentStringUnaligned" the text starts at byte 8 and its zero is byte 10, so the padded
    // end is 12 while the packet has 11 bytes.
    expectParses({
        // The padded end of the last string equals the packet end: accepted.
        { "TagsEndExactlyAtPacketEnd", bytesOf("/abcdef\0,\0\0\0"s), { message("/abcdef") } },
        { "ArgumentStringEndsAtLastByte", bytesOf("/a\0\0,s\0\0abc\0"s), { message("/a", { "abc"s }) } },
        // The zero byte is the packet's last byte but its padded end lies beyond the data.
        { "TagsTerminatorIsLastByteUnaligned", bytesOf("/a\0\0,\0"s), {} },
        { "ArgumentStringUnaligned", bytesOf("/a\0\0,s\0\0ab\0"s), {} },
        { "AddressOnlyUnaligned", bytesOf("/ab\0\0"s), {} },
    });
}

TEST(OSCMessageParser, ReadPaddedStringAdvancesToTheNextMultipleOfFour)
{
    // "ab" and its zero take three bytes and round up to 4; "cdefg" and its zero run from 4 to 10
    // and round up to 12. The third read starts at the end of the data and finds no terminator.
    auto const data = bytesOf("ab\0\0cdefg\0\0\0"s);
    std::size_t offset = 0;
    EXPECT_EQ(OSCMessageParser::readPaddedString(data, offset), "ab");
    EXPECT_EQ(offset, 4u);
    EXPECT_EQ(OSCMessageParser::readPaddedString(data, offset), "cdefg");
    EXPECT_EQ(offset, 12u);
    EXPECT_EQ(OSCMessageParser::readPaddedString(data, offset), std::nullopt);

    // The offset moves past the invalid string although no text is returned, so a null result does
    // not mean the offset stood still.
    auto const invalid = bytesOf("\xFF\0\0\0"s);
    offset = 0;
    EXPECT_EQ(OSCMessageParser::readPaddedString(invalid, offset), std::nullopt);
    EXPECT_EQ(offset, 4u);
}

TEST(OSCMessageParser, ReadsBundlesElementByElement)
{
    auto const ping = OSCMessage { "/ping", {} };
    auto const go = OSCMessage { "/go", { std::int32_t { 1 } } };
    auto const bundle = encodeBundle({ encodeMessage(ping), encodeMessage(go) });
    auto truncated = encodeBundle({ encodeMessage(ping), encodeMessage(go) });
    // The second element now declares one byte more than is left. The first was complete before
    // that point and is still delivered.
    truncated.pop_back();
    auto firstSizeZero = encodeBundle({ encodeMessage(ping) });
    // Bytes 0 to 15 are the header and bytes 16 to 19 the first element's size. That size is below
    // 256, so clearing byte 19 alone makes it zero.
    firstSizeZero[19] = 0;
    auto hugeSize = encodeBundle({ encodeMessage(ping) });
    // The size becomes 0xFFFFFFFF, about 4 billion, which would wrap a 32-bit sum of offset and
    // size.
    std::fill(hugeSize.begin() + 16, hugeSize.begin() + 20, std::uint8_t { 0xFF });
    auto eighthByteIgnored = bundle;
    eighthByteIgnored[7] = 'X';

    // Messages come out depth first in the order they were written. An element that cannot be read
    // is skipped and the next one is tried, while a size of zero or one beyond the packet ends the
    // bundle, as there is no telling where the next element starts. Elements need no alignment:
    // after the ten bytes of "#bundle /x" the next size field begins at offset 30.
    expectParses({
        { "TwoMessages", bundle, { ping, go } },
        { "EighthByteNotExamined", eighthByteIgnored, { ping, go } },
        { "HeaderOnly", encodeBundle({}), {} },
        { "ShorterThanHeader", bytesOf("#bundle\0\0\0\0\0\0\0\0"s), {} },
        { "SixteenToNineteenBytes", bytesOf("#bundle\0\0\0\0\0\0\0\0\0\0\0\0"s), {} },
        { "BundlePrefixWithoutHeader", bytesOf("#bundle"s), {} },
        { "FirstSizeZero", firstSizeZero, {} },
        { "SizeBeyondPacket", hugeSize, {} },
        { "SecondElementTruncated", truncated, { ping } },
        { "UnreadableElementSkipped", encodeBundle({ bytesOf("junk\0\0\0\0"s), encodeMessage(go) }), { go } },
        { "TextElementsAtUnalignedOffsets", encodeBundle({ bytesOf("/t 5"), encodeMessage(go), bytesOf("/u x") }),
            { message("/t", { std::int32_t { 5 } }), go, message("/u", { "x"s }) } },
        { "NestedThreeDeep",
            encodeBundle({ encodeMessage(ping),
                encodeBundle({ encodeBundle({ encodeMessage(go) }), encodeMessage(ping) }), encodeMessage(go) }),
            { ping, go, ping, go } },
        { "NestedHeaderOnlyBundleYieldsNothing", encodeBundle({ bytesOf("#bundle\0\0\0\0\0"s), encodeMessage(go) }),
            { go } },
        // A "#bundle" element is never read as a message.
        { "BundleElementNotReadAsText", encodeBundle({ bytesOf("#bundle /x"), encodeMessage(go) }), { go } },
    });
}

TEST(OSCMessageParser, DeepestNestingThatFitsADatagramParses)
{
    // Each level costs 20 bytes: "#bundle\0", the time tag and the element size.
    auto const innermost = encodeMessage({ "/deep", { std::int32_t { 3 } } });
    // The innermost message has 16 bytes: 8 for the address, 4 for the tags and 4 for the integer.
    // (65535 - 16) / 20 gives 3275 levels, and 16 + 3275 * 20 = 65516 bytes still fit.
    std::size_t const levels = (65535 - innermost.size()) / 20;
    ASSERT_GT(levels, 3200u);
    ByteVector datagram = innermost;
    // Wraps from the inside out, so the last pass adds the outermost bundle.
    for (std::size_t i = 0; i < levels; ++i)
        datagram = encodeBundle({ datagram });
    ASSERT_LE(datagram.size(), 65535u);

    EXPECT_EQ(parseMessages(datagram), (std::vector { message("/deep", { std::int32_t { 3 } }) }));
    // One missing byte makes the outermost element's size too large, so parsing stops at the first
    // level and nothing inside is reached.
    datagram.pop_back();
    EXPECT_EQ(parseMessages(datagram), std::vector<OSCMessage> {});
}

TEST(OSCMessageParser, ReadsPlainTextMessages)
{
    // Words are split at white space first, and quotes are removed from each word afterwards. That
    // is why "hello world" in quotes gives two arguments, and why a quoted 7 still becomes an
    // integer. Nested pairs come off as well, turning "'x'" into x, but a quote in the middle of a
    // word stays. The address keeps its quotes.
    expectParses({
        { "FadeWords", bytesOf("/ruvoze/lights/fade 0.5 2"),
            { message("/ruvoze/lights/fade", { 0.5, std::int32_t { 2 } }) } },
        { "AddressOnly", bytesOf("/go"), { message("/go") } },
        { "TrimmedEnds", bytesOf("   /go 1\r\n"), { message("/go", { std::int32_t { 1 } }) } },
        { "UnicodeWhiteSpace", bytesOf("\u3000/go\u00A0a\u2028b\u2003\u2003c\u0085"),
            { message("/go", { "a"s, "b"s, "c"s }) } },
        { "QuotesStripped", bytesOf("/cue 'go' \"7\" \"'x'\" \"\" 'a\"b'"),
            { message("/cue", { "go"s, std::int32_t { 7 }, "x"s, ""s, "a\"b"s }) } },
        { "QuotesDoNotGroup", bytesOf("/say \"hello world\""), { message("/say", { "hello"s, "world"s }) } },
        { "AddressKeepsQuotesAndCase", bytesOf("/Cue/'5'"), { message("/Cue/'5'") } },
        { "BeginsWithLetter", bytesOf("go /x"), {} },
        { "OnlyWhiteSpace", bytesOf(" \n "), {} },
        { "ContainsZeroByte", bytesOf("/go 1\0"s), {} },
        { "InvalidUTF8", bytesOf("/go \xFF"), {} },
    });
}

TEST(OSCMessageParser, ReadsTextNumbersByTheirRules)
{
    struct Case {
        std::string_view word;
        OSCArgument expected;
    };
    double const infinity = std::numeric_limits<double>::infinity();
    // A word is taken as a 32-bit integer if it is decimal and in range, otherwise as a double,
    // otherwise as a string. So 2147483647 is an integer and 2147483648 a double, and hexadecimal
    // 0x10 is the double 16. 0X1.8P1 is 1.5 * 2 = 3. Overflow gives infinity instead of a string,
    // and a digit outside ASCII stays text.
    Case const cases[] = {
        { "5", std::int32_t { 5 } },
        { "+5", std::int32_t { 5 } },
        { "-0", std::int32_t { 0 } },
        { "007", std::int32_t { 7 } },
        { "2147483647", std::int32_t { 2147483647 } },
        { "-2147483648", std::int32_t { -2147483647 - 1 } },
        { "2147483648", 2147483648.0 },
        { "-2147483649", -2147483649.0 },
        { "99999999999999999999", 1e20 },
        { "0.5", 0.5 },
        { ".5", 0.5 },
        { "-1.5e3", -1500.0 },
        { "1E-2", 0.01 },
        { "0x1p3", 8.0 },
        { "0X1.8P1", 3.0 },
        { "0x10", 16.0 },
        { "inf", infinity },
        { "-Infinity", -infinity },
        { "1e999", infinity },
        { "true", "true"s },
        { "1.5x", "1.5x"s },
        { "0x", "0x"s },
        { "1,5", "1,5"s },
        { "--1", "--1"s },
        { "+-1", "+-1"s },
        { "e5", "e5"s },
        { "ninf", "ninf"s },
        { "\u0661", "\u0661"s },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.word);
        auto const messages = parseMessages(bytesOf("/n " + std::string(row.word)));
        // These two checks must be fatal, because the next line indexes into both vectors.
        ASSERT_EQ(messages.size(), 1u);
        ASSERT_EQ(messages[0].arguments.size(), 1u);
        EXPECT_EQ(messages[0].arguments[0], row.expected);
    }
    // NaN does not equal itself, so these words cannot go in the table above and are checked with
    // isnan.
    for (std::string_view word : { "nan", "NAN", "-nan", "nan(123)", "'nan'" }) {
        SCOPED_TRACE(word);
        auto const messages = parseMessages(bytesOf("/n " + std::string(word)));
        ASSERT_EQ(messages.size(), 1u);
        // The pointer refers into messages, which has to stay alive until the last check.
        auto const* value = std::get_if<double>(&messages[0].arguments.at(0));
        ASSERT_NE(value, nullptr);
        EXPECT_TRUE(std::isnan(*value));
    }
}

TEST(OSCMessageParser, CLocaleNumbersAllowNothingAround)
{
    // The whole input must be the number. The last case has a length of four with a zero byte at
    // the end, which counts as a leftover character just like the space.
    EXPECT_EQ(OSCMessageParser::parseCLocaleDouble("2.5"), 2.5);
    EXPECT_EQ(OSCMessageParser::parseCLocaleDouble(" 2.5"), std::nullopt);
    EXPECT_EQ(OSCMessageParser::parseCLocaleDouble("2.5 "), std::nullopt);
    EXPECT_EQ(OSCMessageParser::parseCLocaleDouble(""), std::nullopt);
    EXPECT_EQ(OSCMessageParser::parseCLocaleDouble("2.5\0"s), std::nullopt);
}
