/*
 * Checks the rules that turn OSC messages into cue addresses, truth values, numbers, column
 * feedback and playback state. An info envelope carries the real address in its first argument,
 * and the cue, column and playback rules each unwrap it, with differences that the tables pin
 * down. Column feedback is read from one message and then merged with the previous one. Playback
 * state is changed in place by successive messages, so the order of the calls matters in those
 * tests.
 */
#include "osc/FeedbackRules.h"

#include "OSCTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace bridge;
using namespace bridge::testing;
using namespace std::string_literals;

namespace {

} // namespace

TEST(FeedbackRules, CueAddressUnwrapsInfoEnvelopesInTheirOwnCase)
{
    struct Case {
        std::string_view name;
        OSCMessage message;
        std::string expected;
    };
    // The envelope address matches in any case, but the name inside keeps its own. That name is
    // trimmed and gets a leading slash if it has none: "  Go\n" becomes "/Go". A blank or
    // non-string first argument leaves the envelope's address as the result; a string further
    // along, as in the row with 5 and "go", is not used instead.
    Case const cases[] = {
        { "Plain", message("/Cue/5", { std::int32_t { 1 } }), "/Cue/5" },
        { "Envelope", message("/orvando/info", { "ruvoze/lights/blackout"s }), "/ruvoze/lights/blackout" },
        { "EnvelopeAnyCase", message("/ORVANDO/Info", { "/Go"s, std::int32_t { 1 } }), "/Go" },
        { "EnvelopeTrimmed", message("/orvando/info", { "  Go\n"s }), "/Go" },
        { "EnvelopeEmpty", message("/Orvando/Info", { " "s }), "/Orvando/Info" },
        { "EnvelopeNotString", message("/orvando/info", { std::int32_t { 5 }, "go"s }), "/orvando/info" },
        { "EnvelopeWithoutArguments", message("/orvando/info"), "/orvando/info" },
        { "NotExactlyInfo", message("/orvando/info/x", { "go"s }), "/orvando/info/x" },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(studioCueAddress(row.message), row.expected);
    }
}

TEST(FeedbackRules, StudioCuesExcludeTheMediaServerNamespaces)
{
    // A reserved word alone is not enough to exclude an address: "/orvando" has nothing below it,
    // "/layer" has no colon, and "/lightsup" is simply a longer word.
    for (std::string_view address : { "/go", "/Cue/5", "/ruvoze/lights/fade", "/lightsup", "/orvando", "/layer" })
        EXPECT_TRUE(isStudioCue(address)) << address;
    // "/orvando/info" is on this list, so an envelope whose name could not be read, and which
    // therefore kept its own address, does not count as a cue.
    for (std::string_view address : { "/orvando/board/launchedcolumn", "/Orvando/x", "/layer:Playback/media/time",
             "/LAYER:x", "/board/x", "/Output/1", "/orvando/info" })
        EXPECT_FALSE(isStudioCue(address)) << address;
}

TEST(FeedbackRules, TruthValues)
{
    struct Case {
        OSCArgument argument;
        bool expected;
    };
    // Strings are compared as words, not parsed: "0" is false but "0.0" is true, and " no" is true
    // because nothing is trimmed. NaN is true since it is not equal to zero. The value 1LL << 40
    // has 32 zero low bits, so it would turn false if it were narrowed to 32 bits first.
    Case const cases[] = {
        { std::int32_t { 0 }, false },
        { std::int32_t { -1 }, true },
        { std::int64_t { 0 }, false },
        { std::int64_t { 1LL << 40 }, true },
        { 0.0f, false },
        { -0.0f, false },
        { 0.5f, true },
        { std::numeric_limits<float>::quiet_NaN(), true },
        { 0.0, false },
        { -0.0, false },
        { kNaN, true },
        { ""s, false },
        { "0"s, false },
        { "false"s, false },
        { "OFF"s, false },
        { "No"s, false },
        { " no"s, true },
        { "0.0"s, true },
        { "yes"s, true },
        { true, true },
        { false, false },
        { OSCNull {}, false },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(::testing::PrintToString(message("/", { row.argument })));
        EXPECT_EQ(isTruthy(row.argument), row.expected);
    }
}

TEST(FeedbackRules, NumberAndIntegerCoercions)
{
    struct Case {
        std::string_view name;
        OSCArgument argument;
        std::optional<double> number;
        std::optional<std::int64_t> integer;
    };
    // Numeric strings and booleans have a number but no integer, which is why a column index
    // cannot come from them. Fractions are cut towards zero, so 2.9 gives 2 and -2.9 gives -2. The
    // int64 range is lopsided: -2^63 fits and 2^63 does not. 9223372036854774784 is 2^63 - 1024,
    // the largest double below that limit. Converting a double outside the range would be
    // undefined behaviour, so the limit has to be tested before the cast.
    Case const cases[] = {
        { "Int", std::int32_t { -3 }, -3.0, -3 },
        { "Int64", std::int64_t { 1LL << 53 }, 9007199254740992.0, 1LL << 53 },
        { "Float", 2.9f, double { 2.9f }, 2 },
        { "NegativeDouble", -2.9, -2.9, -2 },
        { "NumericString", "0.5"s, 0.5, std::nullopt },
        { "HexString", "0x10"s, 16.0, std::nullopt },
        { "PaddedString", " 1"s, std::nullopt, std::nullopt },
        { "WordString", "abc"s, std::nullopt, std::nullopt },
        { "True", true, 1.0, std::nullopt },
        { "False", false, 0.0, std::nullopt },
        { "Null", OSCNull {}, std::nullopt, std::nullopt },
        { "Infinity", kInfinity, kInfinity, std::nullopt },
        { "FloatInfinity", std::numeric_limits<float>::infinity(), kInfinity, std::nullopt },
        { "TwoToThe63", 9223372036854775808.0, 9223372036854775808.0, std::nullopt },
        { "MinusTwoToThe63", -9223372036854775808.0, -9223372036854775808.0, std::numeric_limits<std::int64_t>::min() },
        { "BelowInt64", -1e19, -1e19, std::nullopt },
        { "LargestBelow2To63", 9223372036854774784.0, 9223372036854774784.0, 9223372036854774784LL },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(numberValue(row.argument), row.number);
        EXPECT_EQ(integerValue(row.argument), row.integer);
    }
    // NaN does not equal itself, so these values cannot go into the table, where EXPECT_EQ would
    // fail on them.
    EXPECT_TRUE(std::isnan(numberValue(kNaN).value()));
    EXPECT_TRUE(std::isnan(numberValue("nan"s).value()));
    EXPECT_EQ(integerValue(kNaN), std::nullopt);
    EXPECT_EQ(integerValue(std::numeric_limits<float>::quiet_NaN()), std::nullopt);
}

TEST(FeedbackRules, ColumnFeedbackReadsIndexAndNames)
{
    struct Case {
        std::string_view name;
        OSCMessage message;
        std::optional<OrvandoColumnFeedback> expected;
    };
    std::string const launched = "/orvando/board/launchedcolumn";
    // The index is the first argument with an integer value, wherever it stands: NaN, infinity and
    // 1e30 are passed over until 7 is found. Strings are collected separately. With one or two,
    // the first is the column name; with three, the first is skipped and the next two are used. In
    // MixedOrder the strings are "Board", "A", "B" and the numbers 6 and 8, which gives 6, "A",
    // "B". Without an index there is no feedback at all. Unlike a cue name, the address in an
    // envelope is not trimmed here, so a leading space makes it unknown.
    Case const cases[] = {
        { "IndexOnly", message(launched, { std::int32_t { 3 } }), OrvandoColumnFeedback { 3, {}, {} } },
        { "CapitalLetters", message("/Orvando/Board/LaunchedColumn", { std::int32_t { 3 } }),
            OrvandoColumnFeedback { 3, {}, {} } },
        { "OtherSpelling", message("/orvando/board/columnlaunched", { std::int64_t { 9 } }),
            OrvandoColumnFeedback { 9, {}, {} } },
        { "StringOnly", message(launched, { "A"s }), std::nullopt },
        { "NoArguments", message(launched), std::nullopt },
        { "OneOrTwoStrings", message(launched, { std::int32_t { 4 }, "A"s, "B"s }),
            OrvandoColumnFeedback { 4, "A", {} } },
        { "ThreeStrings", message(launched, { std::int32_t { 4 }, "Board"s, "A"s, "B"s }),
            OrvandoColumnFeedback { 4, "A", "B" } },
        { "MixedOrder", message(launched, { "Board"s, "A"s, std::int32_t { 6 }, "B"s, std::int32_t { 8 } }),
            OrvandoColumnFeedback { 6, "A", "B" } },
        { "EmptyNamesAreNone", message(launched, { std::int32_t { 1 }, "Board"s, ""s, ""s }),
            OrvandoColumnFeedback { 1, {}, {} } },
        { "FloatTruncates", message(launched, { 2.9f }), OrvandoColumnFeedback { 2, {}, {} } },
        { "NegativeDoubleTruncates", message(launched, { -2.9 }), OrvandoColumnFeedback { -2, {}, {} } },
        { "NumericStringIsNoIndex", message(launched, { "5"s }), std::nullopt },
        { "BoolIsNoIndex", message(launched, { true }), std::nullopt },
        { "NonFiniteSkipped", message(launched, { kNaN, kInfinity, 1e30, std::int32_t { 7 } }),
            OrvandoColumnFeedback { 7, {}, {} } },
        { "OnlyNonFinite", message(launched, { kNaN }), std::nullopt },
        { "Envelope", message("/orvando/info", { "board/columnLaunched"s, std::int32_t { 5 } }),
            OrvandoColumnFeedback { 5, {}, {} } },
        { "EnvelopeWithSlashAndPrefix", message("/Orvando/Info", { "/ORVANDO/board/launchedcolumn"s, 1.0 }),
            OrvandoColumnFeedback { 1, {}, {} } },
        { "EnvelopeNotTrimmed", message("/orvando/info", { " board/columnLaunched"s, std::int32_t { 5 } }),
            std::nullopt },
        { "EnvelopeKeepsOwnArgumentsOut", message("/orvando/info", { "board/launchedcolumn"s }), std::nullopt },
        { "OtherAddress", message("/orvando/board/launchedcolumnx", { std::int32_t { 3 } }), std::nullopt },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(columnFeedback(row.message), row.expected);
    }
}

TEST(FeedbackRules, ColumnMergeKeepsNamesOnlyForTheSameIndexWithoutNames)
{
    // The old names survive only when the index is the same and the new message brings no name.
    // One new name replaces both: merging { 3, {}, "Bridge" } into this value drops "Intro"
    // instead of keeping it beside "Bridge".
    OrvandoColumnFeedback const verse { 3, "Intro", "Verse" };
    EXPECT_EQ(mergedColumn(std::nullopt, { 3, {}, {} }), (OrvandoColumnFeedback { 3, {}, {} }));
    EXPECT_EQ(mergedColumn(verse, { 3, {}, {} }), verse);
    EXPECT_EQ(mergedColumn(verse, { 3, "Chorus", {} }), (OrvandoColumnFeedback { 3, "Chorus", {} }));
    EXPECT_EQ(mergedColumn(verse, { 3, {}, "Bridge" }), (OrvandoColumnFeedback { 3, {}, "Bridge" }));
    EXPECT_EQ(mergedColumn(verse, { 4, {}, {} }), (OrvandoColumnFeedback { 4, {}, {} }));
}

TEST(FeedbackRules, PlaybackTimeAnswersDecidePlaying)
{
    OrvandoPlaybackFeedback playback;
    auto const time = [](std::vector<OSCArgument> arguments) {
        return message("/orvando/layer:playback/media/time", std::move(arguments));
    };

    // The first time answer has no earlier position to compare with, so it cannot show that
    // playback is advancing.
    ASSERT_TRUE(applyPlaybackMessage(playback, time({ 10.5, std::int32_t { 60 } }), 1000));
    EXPECT_EQ(playback.elapsedSeconds, 10.5);
    EXPECT_EQ(playback.durationSeconds, 60.0);
    EXPECT_FALSE(playback.playing);
    EXPECT_EQ(playback.updatedAtMillis, 1000);

    // 10.8 is past the stored 10.5, so the clip is playing. A message with a single number leaves
    // the known duration alone. The same position again, in the next call, means that it has
    // stopped advancing.
    ASSERT_TRUE(applyPlaybackMessage(playback, time({ 10.8f }), 1250));
    EXPECT_TRUE(playback.playing);
    EXPECT_EQ(playback.durationSeconds, 60.0);
    ASSERT_TRUE(applyPlaybackMessage(playback, time({ 10.8f }), 1500));
    EXPECT_FALSE(playback.playing);
    // Within a millisecond is not advancing.
    ASSERT_TRUE(applyPlaybackMessage(playback, time({ double { 10.8f } + 0.0009 }), 1750));
    EXPECT_FALSE(playback.playing);

    // Arguments that are not numbers are skipped, and numeric strings count. The -4 therefore
    // becomes the elapsed time, raised to 0, and "70" becomes the duration.
    ASSERT_TRUE(applyPlaybackMessage(playback, time({ "x"s, std::int32_t { -4 }, "70"s }), 2000));
    EXPECT_EQ(playback.elapsedSeconds, 0.0);
    EXPECT_EQ(playback.durationSeconds, 70.0);
    EXPECT_FALSE(playback.playing);

    // A time message without a usable number is refused and must change nothing, not even the
    // update time, so the whole state is compared.
    auto const before = playback;
    EXPECT_FALSE(applyPlaybackMessage(playback, time({ "soon"s }), 3000));
    EXPECT_FALSE(applyPlaybackMessage(playback, time({}), 3000));
    EXPECT_EQ(playback, before);
}

TEST(FeedbackRules, PlaybackStoresNonFiniteTimesAsZero)
{
    OrvandoPlaybackFeedback playback;
    auto const time = [](double elapsed, double duration) {
        return message("/orvando/layer:Playback/media/time", { elapsed, duration });
    };
    // Starting from real values shows that the zeros below were written, not merely left over.
    ASSERT_TRUE(applyPlaybackMessage(playback, time(5, 60), 0));
    ASSERT_TRUE(applyPlaybackMessage(playback, time(kInfinity, kNaN), 0));
    EXPECT_EQ(playback.elapsedSeconds, 0.0);
    EXPECT_EQ(playback.durationSeconds, 0.0);
    EXPECT_FALSE(playback.playing);
    ASSERT_TRUE(applyPlaybackMessage(playback, time(-kInfinity, kInfinity), 0));
    EXPECT_EQ(playback.elapsedSeconds, 0.0);
    EXPECT_EQ(playback.durationSeconds, 0.0);
    // The last number is the duration even when it is infinite; the 9 before it is not used
    // instead. This differs from the column index, which passes over such values.
    ASSERT_TRUE(applyPlaybackMessage(
        playback, message("/orvando/layer:playback/mediastarted", { "clip"s, std::int32_t { 9 }, kInfinity }), 0));
    EXPECT_EQ(playback.durationSeconds, 0.0);
    // A duration of zero is still a known duration, so the remaining time is 0 rather than absent.
    EXPECT_EQ(playback.remainingSeconds(), 0.0);
}

TEST(FeedbackRules, PlaybackVerbs)
{
    struct Case {
        std::string_view name;
        OSCMessage message;
        bool handled;
        OrvandoPlaybackFeedback expected;
    };
    OrvandoPlaybackFeedback running;
    running.mediaName = "old.mov";
    running.elapsedSeconds = 12;
    running.durationSeconds = 30;
    running.playing = true;
    // Builds the expected state from the running one, so a row names only the fields its message
    // affects. The 500 matches the time passed to the call below, since a handled message also
    // stamps the state.
    auto const after = [&](auto change) {
        auto state = running;
        change(state);
        state.updatedAtMillis = 500;
        return state;
    };
    // A started message takes its last string as the name and its last number as the duration, so
    // "a", 5.0, "7", -1 gives the name "7" and a duration of 0, as negative values are raised to
    // zero. Without arguments, the old name and duration are cleared rather than kept. Pausing
    // keeps the position and stopping resets it, but both keep the name and duration. The time row
    // reports playing because 20 is past the 12 already stored. Refused rows expect the untouched
    // state, without the new time stamp.
    Case const cases[] = {
        { "Started", message("/orvando/layer:Playback/media/started", { "clip.mov"s, std::int32_t { 120 } }), true,
            after([](auto& s) {
                s.mediaName = "clip.mov";
                s.elapsedSeconds = 0.0;
                s.durationSeconds = 120.0;
                s.playing = true;
            }) },
        { "StartedLastStringAndNumber",
            message("/ORVANDO/LAYER:PLAYBACK/MEDIASTARTED", { "a"s, 5.0, "7"s, std::int32_t { -1 } }), true,
            after([](auto& s) {
                s.mediaName = "7";
                s.elapsedSeconds = 0.0;
                s.durationSeconds = 0.0;
            }) },
        { "StartedWithoutArguments", message("/orvando/layer:playback/media/started"), true, after([](auto& s) {
             s.mediaName.reset();
             s.elapsedSeconds = 0.0;
             s.durationSeconds.reset();
         }) },
        { "Paused", message("/orvando/layer:playback/media/paused", { std::int32_t { 1 } }), true,
            after([](auto& s) { s.playing = false; }) },
        { "PausedOneWord", message("/orvando/layer:playback/mediapaused"), true,
            after([](auto& s) { s.playing = false; }) },
        { "Stopped", message("/orvando/layer:playback/media/stopped"), true, after([](auto& s) {
             s.elapsedSeconds = 0.0;
             s.playing = false;
         }) },
        { "StoppedOneWord", message("/orvando/layer:playback/mediastopped"), true, after([](auto& s) {
             s.elapsedSeconds = 0.0;
             s.playing = false;
         }) },
        { "EnvelopeAddsOrvando", message("/orvando/info", { "layer:Playback/media/paused"s }), true,
            after([](auto& s) { s.playing = false; }) },
        { "EnvelopeArgumentsFollowTheString",
            message("/orvando/info", { "/Orvando/layer:playback/media/time"s, 20.0, std::int32_t { 40 } }), true,
            after([](auto& s) {
                s.elapsedSeconds = 20.0;
                s.durationSeconds = 40.0;
                s.playing = true;
            }) },
        { "OtherLayer", message("/orvando/layer:Other/media/time", { 5.0 }), false, running },
        { "LayerPrefixOnly", message("/orvando/layer:playbackx/media/paused"), false, running },
        { "UnknownVerb", message("/orvando/layer:playback/media/speed", { 1.0 }), false, running },
        { "WithoutOrvando", message("/layer:playback/media/paused"), false, running },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.name);
        // A fresh copy for each row keeps one message's changes out of the next.
        auto state = running;
        EXPECT_EQ(applyPlaybackMessage(state, row.message, 500), row.handled);
        EXPECT_EQ(state, row.expected);
    }
}

TEST(FeedbackRules, PlaybackFollowsTheNamedLayerInAnyCase)
{
    // The given layer name is trimmed but keeps its case, while matching against the address
    // ignores case. Once another layer is named, messages for the default one are refused.
    auto playback = clearedPlayback("  Main Screen\n");
    EXPECT_EQ(playback.layerName, "Main Screen");
    EXPECT_TRUE(applyPlaybackMessage(playback, message("/orvando/layer:MAIN SCREEN/media/paused"), 1));
    EXPECT_FALSE(applyPlaybackMessage(playback, message("/orvando/layer:playback/media/paused"), 1));

    // A blank name falls back to the default layer, which makes the result equal to a newly
    // constructed state.
    auto const cleared = clearedPlayback(" \t ");
    EXPECT_EQ(cleared, OrvandoPlaybackFeedback {});
    EXPECT_EQ(cleared.layerName, "Playback");
    EXPECT_EQ(cleared.remainingSeconds(), std::nullopt);
}

TEST(FeedbackRules, RemainingSecondsIsNeverNegative)
{
    OrvandoPlaybackFeedback playback;
    // Without a duration the remaining time is unknown, however large the elapsed time is. With 60
    // it would be 60 - 90 = -30, which is raised to 0; at 15 elapsed it is 45.
    playback.elapsedSeconds = 90;
    EXPECT_EQ(playback.remainingSeconds(), std::nullopt);
    playback.durationSeconds = 60;
    EXPECT_EQ(playback.remainingSeconds(), 0.0);
    playback.elapsedSeconds = 15;
    EXPECT_EQ(playback.remainingSeconds(), 45.0);
}
