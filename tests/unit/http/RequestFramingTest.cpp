/*
 * Checks how a buffer of received bytes is judged: complete, incomplete or too large. One table of
 * requests serves two tests, first judged whole and then, for the complete ones, cut at each
 * earlier byte. A separate test fixes the order of the size check and the completeness check.
 */
#include "http/RequestFraming.h"

#include <gtest/gtest.h>

#include <string>

using namespace bridge;

namespace {

struct FramingCase {
    char const* name;
    std::string_view bytes;
    Framing expected;
};

// The longest row meant to be complete, LastLineWins, has 59 bytes and so stays within the 64.
constexpr FramingLimits kSmallLimits { 64, 16 };

// A length that is negative or no number counts as no body, and bytes beyond the announced length
// do not spoil completeness. A finished head that is not UTF-8 is reported as incomplete, not as a
// separate error.
constexpr FramingCase kFramingCases[] = {
    { "HeadOnly", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", Framing::Complete },
    { "HeadUnfinished", "GET / HTTP/1.1\r\nHost: a\r\n", Framing::Incomplete },
    { "BodyComplete", "POST /x HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", Framing::Complete },
    { "BodyShort", "POST /x HTTP/1.1\r\nContent-Length: 3\r\n\r\nab", Framing::Incomplete },
    { "LowerCaseName", "POST /x HTTP/1.1\r\ncontent-length: 2\r\n\r\nab", Framing::Complete },
    { "LowerCaseNameShort", "POST /x HTTP/1.1\r\ncontent-length: 2\r\n\r\na", Framing::Incomplete },
    { "SpaceBeforeColonIsNoHeader", "POST /x HTTP/1.1\r\nContent-Length : 10\r\n\r\n", Framing::Complete },
    { "ValueTrimmed", "POST /x HTTP/1.1\r\nContent-Length:   2  \r\n\r\nab", Framing::Complete },
    { "NotANumberCountsAsZero", "POST /x HTTP/1.1\r\nContent-Length: abc\r\n\r\n", Framing::Complete },
    { "LastLineWins", "POST /x HTTP/1.1\r\nContent-Length: 9\r\nContent-Length: 1\r\n\r\na", Framing::Complete },
    { "NegativeLength", "POST /x HTTP/1.1\r\nContent-Length: -5\r\n\r\n", Framing::Complete },
    { "BodyBeyondAnnounced", "POST /x HTTP/1.1\r\nContent-Length: 1\r\n\r\nabc", Framing::Complete },
    { "HeadNotUTF8", "GET /\xFF HTTP/1.1\r\n\r\n", Framing::Incomplete },
    { "OverTheLimit", "GET /aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa HTTP/1.1\r\n\r\n",
        Framing::TooLarge },
    { "Garbage", "\x01\x02\x03\x04", Framing::Incomplete },
};

class RequestFramingTest : public testing::TestWithParam<FramingCase> { };

} // namespace

TEST_P(RequestFramingTest, ClassifiesWholeBuffer)
{
    EXPECT_EQ(assessRequest(GetParam().bytes, kSmallLimits), GetParam().expected);
}

// The row names become part of the test names, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, RequestFramingTest, testing::ValuesIn(kFramingCases),
    [](auto const& caseInfo) { return std::string(caseInfo.param.name); });

TEST(RequestFraming, SizeTestComesBeforeCompleteness)
{
    std::string const request = "POST /x HTTP/1.1\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'x');
    // The request has 41 bytes of head and 100 of body. At 128 it is too large although complete,
    // and at exactly 141 it passes, so the limit is inclusive.
    EXPECT_EQ(assessRequest(request, FramingLimits { 128, 16 }), Framing::TooLarge);
    EXPECT_EQ(assessRequest(request, FramingLimits { request.size(), 16 }), Framing::Complete);
}

// Whatever pieces a complete request arrives in, it is complete only once its last byte is there.
TEST(RequestFraming, NoStrictPrefixOfACompleteRequestIsComplete)
{
    for (auto const& row : kFramingCases) {
        if (row.expected != Framing::Complete)
            continue;
        SCOPED_TRACE(row.name);
        auto const bytes = row.bytes;
        auto const headLength = bytes.find("\r\n\r\n") + 4;
        // Clamped because the NegativeLength row announces -5, which would turn into a huge number
        // when cast to std::size_t.
        auto const announced = std::max<std::int64_t>(0, announcedContentLength(bytes.substr(0, headLength)));
        // For BodyBeyondAnnounced the head takes 39 bytes and one body byte is announced, so
        // completeness starts at 40 of the 42 bytes. Cuts from 0 to 39 must be incomplete.
        auto const completeAt = std::min(bytes.size(), headLength + static_cast<std::size_t>(announced));
        for (std::size_t cut = 0; cut < completeAt; ++cut) {
            SCOPED_TRACE(cut);
            EXPECT_EQ(assessRequest(bytes.substr(0, cut), kSmallLimits), Framing::Incomplete);
        }
    }
}
