/*
 * Checks the texts made from OSC feedback: one line for the packets received, and a pair for the
 * current and next column. Both tables use null for an absent string, which optionalText converts
 * before the call and in the expected result.
 */
#include "FeedbackTexts.h"

#include <gtest/gtest.h>

using namespace bridge;

TEST(FeedbackTexts, SayWhatArrivedAndKeepTheLastTextBeforeAnything)
{
    // Plain texts in the table (null for absent): GCC 12 misreads optional strings in a constant array.
    struct Case {
        std::int64_t packets;
        char const* lastAddress;
        char const* text;
    };
    // The count decides first: with 0 packets there is no text even if an address is set. With
    // packets but no address the text says "unparsed OSC".
    Case const cases[] = {
        { 0, nullptr, nullptr },
        { 0, "/never", nullptr },
        { 3, nullptr, "3 packet(s) \u00B7 unparsed OSC" },
        { 12, "/orvando/board/launchedcolumn", "12 packet(s) \u00B7 /orvando/board/launchedcolumn" },
    };
    auto const optionalText = [](char const* text) { return text ? std::optional<std::string>(text) : std::nullopt; };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.packets);
        OrvandoOSCFeedbackDiagnostics const diagnostics { row.packets, 0, optionalText(row.lastAddress) };
        EXPECT_EQ(feedbackActivityText(diagnostics), optionalText(row.text));
    }

    struct ColumnCase {
        bool reported;
        char const* name;
        char const* nextName;
        char const* current;
        char const* next;
    };
    // Each missing name gets its own placeholder, so a column without a name still shows "Verse"
    // as next.
    ColumnCase const columns[] = {
        { false, nullptr, nullptr, nullptr, nullptr },
        { true, "Intro", nullptr, "Intro", "Waiting for next column name" },
        { true, nullptr, "Verse", "Unnamed column", "Verse" },
        { true, "A", "B", "A", "B" },
    };
    for (auto const& row : columns) {
        SCOPED_TRACE(row.current ? row.current : "none");
        auto const column = row.reported
            ? std::optional(OrvandoColumnFeedback { 4, optionalText(row.name), optionalText(row.nextName) })
            : std::nullopt;
        // The null texts of the unreported row must not reach ColumnTexts, hence the condition.
        auto const expected = row.reported ? std::optional(ColumnTexts { row.current, row.next }) : std::nullopt;
        EXPECT_EQ(columnTexts(column), expected);
    }
}
