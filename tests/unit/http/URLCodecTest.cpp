/*
 * Checks percent decoding on its own and then together with the path encoder. Malformed input must
 * give no value rather than a partial result, and an encoded id must survive two decodings.
 */
#include "support/URLCodec.h"

#include <gtest/gtest.h>

using namespace bridge;

TEST(URLCodec, StrictDecoding)
{
    struct Case {
        std::string_view encoded;
        std::optional<std::string_view> decoded;
    };
    // %FF and %C3 are well-formed escapes, but their bytes are not complete UTF-8, so they are
    // refused too. Decoding makes a single pass: %2525 becomes %25, not a bare percent sign.
    Case const cases[] = {
        { "", "" },
        { "plain", "plain" },
        { "a%2Fb", "a/b" },
        { "caf%C3%A9", "café" },
        { "%41%62", "Ab" },
        { "100%", std::nullopt },
        { "%4", std::nullopt },
        { "%zz", std::nullopt },
        { "%4G", std::nullopt },
        { "%FF", std::nullopt },
        { "%C3", std::nullopt },
        { "%2525", "%25" },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.encoded);
        EXPECT_EQ(percentDecoded(row.encoded), row.decoded);
    }
}

// A stream URL the source manager publishes leads the router back to the same source id: the path is decoded,
// then the id once more.
TEST(URLCodec, EncodedPathsDecodeTwiceToTheSameId)
{
    std::string_view const ids[] = { "bridge-test-pattern", "Main Output", "a/b", "100%", "Rate 50%", "%41", "%%",
        "Résumé ✓", "q?x#y", "-._~!$&'()*+,=:@", "tab\there" };
    for (auto const id : ids) {
        SCOPED_TRACE(id);
        auto const encoded = percentEncodedURLPath(id);
        // The encoded form must be printable ASCII without spaces, even for ids with accents or
        // tabs.
        for (char const c : encoded)
            EXPECT_TRUE(static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F);
        auto const once = percentDecoded(encoded);
        ASSERT_TRUE(once);
        EXPECT_EQ(percentDecoded(*once), std::string(id));
    }
    // Only the percent sign is escaped twice. The first decoding gives "a b%25", the second "a
    // b%".
    EXPECT_EQ(percentEncodedURLPath("a b%"), "a%20b%2525");
    EXPECT_EQ(percentEncodedURLPath("Main Output"), "Main%20Output") << "without a %, the URL is as before";
}
