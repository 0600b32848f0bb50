/*
 * Checks room lighting in two stages: OSC messages are parsed into commands, and commands are
 * applied to a stored state that is then read at a given time. Every time is passed in as a number
 * of milliseconds, so fades are tested without a clock or a wait. The stored state holds only the
 * two ends of a fade, its start, its length and a revision; the level in between is worked out on
 * reading. Both the parser and the apply step limit their values, because a command can be built
 * without a message.
 */
#include "osc/RoomLighting.h"

#include "OSCTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

using namespace bridge;
using namespace bridge::testing;
using namespace std::string_literals;

namespace {

// Returns the common command type rather than the fade struct, so that the result fits the
// optional in the tables and the apply call alike. The duration is in seconds here, while the
// stored state counts milliseconds.
RuvozeRoomLightingCommand fade(double level, double seconds)
{
    return RuvozeRoomLightingFade { level, seconds };
}

} // namespace

// An expected nullopt means that the message gives no lighting command at all, either because its
// address is another one or because its values cannot be used. Addresses match in any letter case.
TEST(RoomLighting, CommandsFromMessages)
{
    struct Case {
        std::string_view name;
        OSCMessage message;
        std::optional<RuvozeRoomLightingCommand> expected;
    };
    RuvozeRoomLightingCommand const blackout = RuvozeRoomLightingBlackout {};
    RuvozeRoomLightingCommand const reset = RuvozeRoomLightingReset {};
    // A fade needs a usable level: missing, null, a plain word or NaN gives no command. The
    // duration is more lenient, since null or a word such as "slowly" counts as 0, and only NaN
    // refuses the whole fade. An envelope message carries the real address as its first argument,
    // with or without the leading slash, and the remaining arguments move up:
    // "/Ruvoze/Lights/Fade", 0.25, 4.0 becomes a fade to 0.25 over 4 seconds.
    Case const cases[] = {
        { "LightsUp", message("/lightsup", { "ignored"s }), fade(1.0, 1.2) },
        { "LightsUpAnyCase", message("/LightsUP"), fade(1.0, 1.2) },
        { "LightsDown", message("/lightsdown"), fade(0.25, 1.2) },
        { "Blackout", message("/ruvoze/lights/blackout"), blackout },
        { "BlackoutTruthy", message("/ruvoze/lights/blackout", { "yes"s }), blackout },
        { "BlackoutFalsyResets", message("/ruvoze/lights/blackout", { std::int32_t { 0 } }), reset },
        { "Reset", message("/ruvoze/lights/reset"), reset },
        { "ResetTruthy", message("/Ruvoze/Lights/Reset", { 1.0f }), reset },
        { "ResetFalsyIsNothing", message("/ruvoze/lights/reset", { false }), std::nullopt },
        { "FadeWithoutArguments", message("/ruvoze/lights/fade"), std::nullopt },
        { "FadeLevelOnly", message("/ruvoze/lights/fade", { 0.5 }), fade(0.5, 0) },
        { "FadeLevelAndDuration", message("/ruvoze/lights/fade", { 0.5f, std::int32_t { 2 } }), fade(0.5, 2) },
        { "FadeNumericStringAndWord", message("/ruvoze/lights/fade", { "0.5"s, "slowly"s }), fade(0.5, 0) },
        { "FadeWordIsNothing", message("/ruvoze/lights/fade", { "dim"s }), std::nullopt },
        { "FadeNullIsNothing", message("/ruvoze/lights/fade", { OSCNull {}, 2.0 }), std::nullopt },
        { "FadeBoolDuration", message("/ruvoze/lights/fade", { std::int32_t { 0 }, true }), fade(0, 1) },
        { "FadeNullDuration", message("/ruvoze/lights/fade", { std::int32_t { 0 }, OSCNull {} }), fade(0, 0) },
        { "FadeClampsHigh", message("/ruvoze/lights/fade", { std::int32_t { 2 } }), fade(1, 0) },
        { "FadeClampsLow", message("/ruvoze/lights/fade", { -0.5, -3.0 }), fade(0, 0) },
        { "FadeClampsDuration", message("/ruvoze/lights/fade", { 0.5, 7200.0 }), fade(0.5, 3600) },
        { "FadeNaNLevelIsNothing", message("/ruvoze/lights/fade", { kNaN, 1.0 }), std::nullopt },
        { "FadeInfiniteLevelClampsHigh", message("/ruvoze/lights/fade", { kInfinity }), fade(1, 0) },
        { "FadeInfiniteWordClampsHigh", message("/ruvoze/lights/fade", { "inf"s }), fade(1, 0) },
        { "FadeMinusInfinityClampsLow", message("/ruvoze/lights/fade", { -kInfinity }), fade(0, 0) },
        { "FadeNaNWordIsNothing", message("/ruvoze/lights/fade", { "nan"s }), std::nullopt },
        { "FadeInfiniteDurationIsTheLongest", message("/ruvoze/lights/fade", { 0.5f, kInfinity }), fade(0.5, 3600) },
        { "FadeMinusInfiniteDurationIsNone", message("/ruvoze/lights/fade", { 0.5, -kInfinity }), fade(0.5, 0) },
        { "FadeNaNDurationIsNothing", message("/ruvoze/lights/fade", { 0.5, "nan"s }), std::nullopt },
        { "EnvelopeBlackout", message("/orvando/info", { "ruvoze/lights/blackout"s }), blackout },
        { "EnvelopeArguments", message("/ORVANDO/INFO", { "/Ruvoze/Lights/Fade"s, 0.25, 4.0 }), fade(0.25, 4) },
        { "EnvelopeGetsNoOrvandoPrefix", message("/orvando/info", { "orvando/lightsup"s }), std::nullopt },
        { "Other", message("/ruvoze/lights"), std::nullopt },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(roomLightingCommand(row.message), row.expected);
    }
}

TEST(RoomLighting, FadeInterpolatesAndSettlesOnRead)
{
    // The fields are, in order, the level faded from, the level faded to, the start, the duration
    // and the revision.
    RoomLightsState state { 1, 1, 0, 0, 0 };
    double const t = 1'000'000;
    applyRoomLightingCommand(state, fade(0, 2), t);
    EXPECT_EQ(state, (RoomLightsState { 1, 0, t, 2000, 1 }));

    auto const start = settledRoomLighting(state, t);
    // The reading puts the blackout flag and the current level in front of the five stored values.
    EXPECT_EQ(start, (RuvozeRoomLightingState { false, 1, 1, 0, t, 2000, 1 }));
    auto const halfway = settledRoomLighting(state, t + 1000);
    EXPECT_EQ(halfway, (RuvozeRoomLightingState { false, 0.5, 1, 0, t, 2000, 1 }));
    // After 1500 of 2000 ms the fade from 1 to 0 is three quarters done, which leaves 0.25. These
    // fractions are exact in binary, so plain equality works.
    EXPECT_EQ(settledRoomLighting(state, t + 1500).level, 0.25);

    // Time alone changes nothing stored; the first read at or after the end settles.
    EXPECT_EQ(state, (RoomLightsState { 1, 0, t, 2000, 1 }));
    // Settling makes both ends the final level, sets the duration to 0 and moves the start to the
    // end of the fade. The revision stays at 1, because only commands raise it.
    auto const ended = settledRoomLighting(state, t + 2000);
    EXPECT_EQ(ended, (RuvozeRoomLightingState { true, 0, 0, 0, t + 2000, 0, 1 }));
    EXPECT_EQ(settledRoomLighting(state, t + 9000), ended);
}

// The elapsed time is negative here, -1000 of 2000 ms. Without a lower limit the interpolation
// would run backwards past the start and report 1.5.
TEST(RoomLighting, ReadingBeforeTheStartReportsTheFromLevel)
{
    RoomLightsState state;
    applyRoomLightingCommand(state, fade(0, 2), 5000);
    EXPECT_EQ(settledRoomLighting(state, 4000).level, 1);
}

// A new fade must begin where the running one has got to, or the lights would jump. One second
// into a four-second fade from 1 to 0 the level is 0.75, which becomes the new start; halfway from
// there to 1 is 0.875.
TEST(RoomLighting, FadeStartsFromTheLevelReached)
{
    RoomLightsState state;
    applyRoomLightingCommand(state, fade(0, 4), 0);
    applyRoomLightingCommand(state, fade(1, 1), 1000);
    EXPECT_EQ(state, (RoomLightsState { 0.75, 1, 1000, 1000, 2 }));
    EXPECT_EQ(settledRoomLighting(state, 1500).level, 0.875);
}

TEST(RoomLighting, CommandsSetTheTableValuesAndRaiseTheRevisionOnce)
{
    struct Case {
        std::string_view name;
        RuvozeRoomLightingCommand command;
        RoomLightsState expected;
    };
    // At time 600 this fade is 500 of 1000 ms along, so its level is 0.5. Each fade row below must
    // therefore start from 0.5, while blackout and reset set both ends outright.
    RoomLightsState const fading { 0.25, 0.75, 100, 1000, 41 };
    Case const cases[] = {
        { "Blackout", RuvozeRoomLightingBlackout {}, { 0, 0, 600, 0, 42 } },
        { "Reset", RuvozeRoomLightingReset {}, { 1, 1, 600, 0, 42 } },
        { "FadeNoDuration", fade(0.3, 0), { 0.5, 0.3, 600, 0, 42 } },
        { "FadeNegativeDuration", fade(0.3, -1), { 0.5, 0.3, 600, 0, 42 } },
        { "FadeLongDuration", fade(0.3, 7200), { 0.5, 0.3, 600, 3600 * 1000, 42 } },
        { "FadeLevelClamped", fade(5, 1), { 0.5, 1, 600, 1000, 42 } },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.name);
        // Each row works on a fresh copy, so the revision goes from 41 to 42 every time.
        auto state = fading;
        applyRoomLightingCommand(state, row.command, 600);
        EXPECT_EQ(state, row.expected);
    }
}

// The blackout flag has a small tolerance instead of asking for exactly zero: 0.00005 still counts
// as dark and 0.0002 does not. The revision is unsigned and wraps from its maximum to 0, so a
// reader may test whether it changed but not whether it grew.
TEST(RoomLighting, BlackoutThresholdAndRevisionWrap)
{
    RoomLightsState state;
    state.revision = std::numeric_limits<std::uint64_t>::max();
    applyRoomLightingCommand(state, fade(0.00005, 0), 0);
    EXPECT_EQ(state.revision, 0u);
    EXPECT_TRUE(settledRoomLighting(state, 1).blackout);
    applyRoomLightingCommand(state, fade(0.0002, 1), 0);
    EXPECT_FALSE(settledRoomLighting(state, 5000).blackout);
    EXPECT_EQ(state.revision, 1u);
}

// Infinities have a nearest limit and are clamped to it, to 0 or 1 for the level and 0 or 3600
// seconds for the duration. NaN compares false with any limit, so clamping cannot bring it into
// range and the fade is refused.
TEST(RoomLighting, DirectFadeRefusesOnlyNaN)
{
    EXPECT_EQ(roomLightingFade(0.25, 1.2), (RuvozeRoomLightingFade { 0.25, 1.2 }));
    EXPECT_EQ(roomLightingFade(kNaN, 1), std::nullopt);
    EXPECT_EQ(roomLightingFade(1, kNaN), std::nullopt);
    EXPECT_EQ(roomLightingFade(1, -kInfinity), (RuvozeRoomLightingFade { 1, 0 }));
    EXPECT_EQ(roomLightingFade(kInfinity, kInfinity), (RuvozeRoomLightingFade { 1, 3600 }));
    EXPECT_EQ(roomLightingFade(-1, 1e9), (RuvozeRoomLightingFade { 0, 3600 }));
}
