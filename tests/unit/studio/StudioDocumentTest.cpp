/*
 * Turns request text into JSON with parseStudioDocument and takes the scene's revision from the
 * result with sceneRevision. The two fail separately: text that is not JSON, or nests too deep,
 * gives no document at all, while an unusable revision leaves a good document whose revision is
 * empty. Numbers too large for a double get the most attention, because they are correct JSON and
 * must not cost the sender the document.
 */
#include "studio/StudioDocument.h"

#include <gtest/gtest.h>

using namespace bridge;

TEST(StudioDocument, RevisionsOfScenes)
{
    // A 1 with 400 zeros exceeds the range of a double, about 1.8e308, without an exponent to show
    // it. The string has its own variable because the table's string_view does not keep its
    // characters alive.
    auto const beyondDoubleByDigits = R"({"revision":5,"x":1)" + std::string(400, '0') + "}";
    struct Case {
        char const* name;
        std::string_view body;
        std::optional<std::uint64_t> revision;
    };
    // Fractions are cut towards zero before the sign counts: 12.9 gives 12 and -0.5 gives 0, but
    // -3 gives nothing. The largest value, 2^64 - 1, must come through exactly, which rules out a
    // detour through double, where it would round to 2^64.
    Case const cases[] = {
        { "Integer", R"({"revision":7,"objects":[]})", 7 },
        { "FractionDropped", R"({"revision":12.9})", 12 },
        { "Largest", R"({"revision":18446744073709551615})", 18446744073709551615ull },
        { "OneBeyondTheLargest", R"({"revision":18446744073709551616})", std::nullopt },
        { "Negative", R"({"revision":-3})", std::nullopt },
        { "NegativeFraction", R"({"revision":-0.5})", 0 },
        { "NegativeZero", R"({"revision":-0})", 0 },
        { "NegativeZeroFraction", R"({"revision":-0.0})", 0 },
        { "NegativeZeroExponent", R"({"revision":-0e5})", 0 },
        { "Text", R"({"revision":"7"})", std::nullopt },
        { "Missing", R"({"objects":[]})", std::nullopt },
        { "Huge", R"({"revision":1e30})", std::nullopt },
        { "BeyondDouble", R"({"revision":1e400})", std::nullopt },
        { "NegativeBeyondDouble", R"({"revision":-1.5E+400})", std::nullopt },
        { "BelowTheSmallestDouble", R"({"revision":1e-400})", 0 },
        { "BeyondDoubleElsewhere", R"({"revision":4,"scale":[1e400,2]})", 4 },
        { "BeyondDoubleByDigits", beyondDoubleByDigits, 5 },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.name);
        auto const scene = parseStudioDocument(row.body);
        ASSERT_TRUE(scene);
        ASSERT_TRUE(scene->is_object());
        EXPECT_EQ(sceneRevision(*scene), row.revision);
    }
}

TEST(StudioDocument, NotJSONStaysRefused)
{
    // Tolerance for 1e400 must not loosen the grammar around it, hence the trailing comma, leading
    // zero, double sign and second exponent. The bodies containing a NUL state their length, since
    // a string_view made from the bare literal would end at that NUL.
    std::string_view const bodies[] = {
        "",
        "{",
        R"({"revision":1e400,})",
        R"({"revision":01e400})",
        R"({"revision":1e400 1e400})",
        R"({"revision":--1e400})",
        R"({"revision":1e400e5})",
        R"({"a":"\"1e400})",
        "1e400 x",
        // The parser would stop at the NUL and keep what stands before it.
        std::string_view("{\"revision\":9}\0 not JSON", 24),
        std::string_view("[1]\0", 4),
        std::string_view("{\"a\":\"\0\"}", 9),
    };
    for (auto const body : bodies) {
        SCOPED_TRACE(body);
        EXPECT_FALSE(parseStudioDocument(body));
    }
    // A number inside a string is text, whatever it says.
    auto const text = parseStudioDocument(R"({"a":"1e400","b":"\"","revision":1e400})");
    ASSERT_TRUE(text);
    // Only the bare 1e400 becomes null. The escaped quote in "b" must not upset the tracking of
    // where strings begin and end, or the number after it would be taken for text.
    EXPECT_EQ((*text)["a"], "1e400");
    EXPECT_TRUE((*text)["revision"].is_null());
}

// Nesting up to the limit is a document like any other; one level more is refused as not JSON, before the parser
// builds anything.
TEST(StudioDocument, NestingBeyondTheLimitIsRefused)
{
    auto const nested
        = [](std::size_t depth, char open, char close) { return std::string(depth, open) + std::string(depth, close); };
    // The object's own brace is one level, so a scene at the limit has room for one array level
    // fewer than a bare array.
    auto const inScene = [](std::string const& value) { return R"({"revision":2,"a":)" + value + "}"; };
    struct Case {
        std::string name;
        std::string body;
        bool accepted;
    };
    // Brackets inside a string do not count, even after an escaped quote. Five million levels
    // would exhaust the stack of any code that recursed once per level.
    Case const cases[] = {
        { "ArraysAtTheLimit", nested(kMaxStudioDocumentDepth, '[', ']'), true },
        { "ArraysBeyond", nested(kMaxStudioDocumentDepth + 1, '[', ']'), false },
        { "SceneAtTheLimit", inScene(nested(kMaxStudioDocumentDepth - 1, '[', ']')), true },
        { "SceneBeyond", inScene(nested(kMaxStudioDocumentDepth, '[', ']')), false },
        { "BracketsInStrings", inScene(R"(")" + std::string(2000, '[') + R"(\"{")"), true },
        { "FiveMillionDeep", nested(5'000'000, '[', ']'), false },
        { "UnclosedAndDeep", std::string(600, '['), false },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(parseStudioDocument(row.body).has_value(), row.accepted);
    }
    auto const scene = parseStudioDocument(inScene(nested(kMaxStudioDocumentDepth - 1, '[', ']')));
    ASSERT_TRUE(scene);
    EXPECT_EQ(sceneRevision(*scene), 2u);
}
