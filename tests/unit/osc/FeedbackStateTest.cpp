/*
 * Feeds lists of decoded messages to applyFeedbackDatagram and checks what one FeedbackState holds
 * afterwards. One applyAll call stands for one datagram, so the grouping of messages into calls
 * decides the packet count and when the cue list is trimmed. State carries over between calls
 * within a test, so later expectations build on earlier calls. The cue helpers rely on a numbering
 * in which "/cue/N" gets revision N.
 */
#include "osc/FeedbackState.h"

#include "OSCTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

using namespace bridge;
using namespace bridge::testing;
using namespace std::string_literals;

namespace {

void applyAll(FeedbackState& state, std::vector<OSCMessage> const& messages, double nowMillis = 0)
{
    applyFeedbackDatagram(state, messages, nowMillis);
}

std::vector<OSCMessage> cueMessages(int first, int last)
{
    std::vector<OSCMessage> messages;
    for (int i = first; i <= last; ++i)
        messages.push_back(message("/cue/" + std::to_string(i)));
    return messages;
}

// Fits only cues numbered from 1 on a fresh state, because it rebuilds the addresses from the
// revisions. lastRevision must be at least the limit, or the unsigned subtraction below wraps.
void expectNewestCues(RuvozeStudioCueState const& cues, std::uint64_t lastRevision)
{
    ASSERT_EQ(cues.events.size(), kStudioCueEventLimit);
    for (std::size_t i = 0; i < cues.events.size(); ++i) {
        // For lastRevision 70 and a limit of 64, the first entry is 70 - 64 + 1 + 0 = 7 and the
        // last is 7 + 63 = 70.
        auto const revision = lastRevision - kStudioCueEventLimit + 1 + i;
        EXPECT_EQ(cues.events[i], (RuvozeStudioCueEvent { "/cue/" + std::to_string(revision), revision }));
    }
    EXPECT_EQ(cues.revision, lastRevision);
    EXPECT_EQ(cues.address, "/cue/" + std::to_string(lastRevision));
}

} // namespace

TEST(FeedbackState, CountsEveryDatagramAndTakesTheLastAddress)
{
    FeedbackState state;
    // A datagram without messages still counts as a packet and leaves the last address unset.
    applyAll(state, {});
    EXPECT_EQ(state.diagnostics, (OrvandoOSCFeedbackDiagnostics { 1, 0, std::nullopt }));

    // The info message is recorded under its string argument with a slash in front, hence "/Third"
    // and not "/orvando/info".
    applyAll(state, { message("/a"), message("/b"), message("/orvando/info", { "Third"s }) });
    EXPECT_EQ(state.diagnostics, (OrvandoOSCFeedbackDiagnostics { 2, 3, "/Third" }));

    applyAll(state, {});
    EXPECT_EQ(state.diagnostics, (OrvandoOSCFeedbackDiagnostics { 3, 3, "/Third" }));
}

TEST(FeedbackState, SeventyCueBundleKeepsTheNewestSixtyFour)
{
    std::vector<ByteVector> elements;
    for (auto const& cue : cueMessages(1, 70))
        elements.push_back(encodeMessage(cue));
    auto const messages = parseMessages(encodeBundle(elements));
    ASSERT_EQ(messages.size(), 70u);

    FeedbackState state;
    applyAll(state, messages);
    expectNewestCues(state.cues, 70);
    EXPECT_EQ(state.diagnostics.messagesParsed, 70);
}

TEST(FeedbackState, CueListIsTrimmedAfterEachDatagram)
{
    FeedbackState state;
    applyAll(state, cueMessages(1, 60));
    EXPECT_EQ(state.cues.events.size(), 60u);
    applyAll(state, cueMessages(61, 70));
    expectNewestCues(state.cues, 70);
    // These 230 messages exceed the limit within a single call; revisions 237 to 300 remain.
    applyAll(state, cueMessages(71, 300));
    expectNewestCues(state.cues, 300);
}

TEST(FeedbackState, OnlyStudioAddressesAreCuesInTheirOwnCase)
{
    FeedbackState state;
    // Four of the ten messages become cues. An info message counts only through a non-empty string
    // argument, and "board/x" and "Output/1" are left out too.
    applyAll(state,
        { message("/orvando/board/launchedcolumn", { std::int32_t { 3 } }),
            message("/orvando/layer:Playback/media/time", { 1.0 }), message("/go"), message("/Cue/5"),
            message("/orvando/info", { ""s }), message("/orvando/info", { "board/x"s }),
            message("/orvando/info", { std::int32_t { 1 } }), message("/orvando/info", { "Output/1"s }),
            message("/orvando/info", { "Stage Cue"s }), message("/LIGHTSUP") });
    EXPECT_EQ(state.cues,
        (RuvozeStudioCueState {
            "/LIGHTSUP", 4, { { "/go", 1 }, { "/Cue/5", 2 }, { "/Stage Cue", 3 }, { "/LIGHTSUP", 4 } } }));
    // The lighting command is a cue and is applied too.
    EXPECT_EQ(state.roomLights.revision, 1u);
    EXPECT_EQ(state.column, (OrvandoColumnFeedback { 3, {}, {} }));
}

TEST(FeedbackState, CueRevisionWraps)
{
    FeedbackState state;
    // The next cue adds one to the maximum, which wraps to 0, and the event is still stored under
    // that revision.
    state.cues.revision = std::numeric_limits<std::uint64_t>::max();
    applyAll(state, { message("/go") });
    EXPECT_EQ(state.cues.revision, 0u);
    EXPECT_EQ(state.cues.events.back(), (RuvozeStudioCueEvent { "/go", 0 }));
}

TEST(FeedbackState, MessagesReachOneInterpreterEach)
{
    FeedbackState state;
    // The info message repeats column 3 without a name, and "Intro" survives it. The time 250
    // reaches both the playback and the room light state.
    applyAll(state,
        { message("/orvando/board/launchedcolumn", { std::int32_t { 3 }, "Intro"s }),
            message("/orvando/info", { "board/launchedcolumn"s, std::int32_t { 3 } }),
            message("/orvando/layer:playback/media/started", { "clip.mov"s, std::int32_t { 120 } }),
            message("/ruvoze/lights/blackout") },
        250);
    EXPECT_EQ(state.column, (OrvandoColumnFeedback { 3, "Intro", {} }));
    EXPECT_EQ(state.playback.mediaName, "clip.mov");
    EXPECT_EQ(state.playback.updatedAtMillis, 250);
    EXPECT_EQ(state.roomLights, (RoomLightsState { 0, 0, 250, 0, 1 }));

    applyAll(state, { message("/orvando/board/launchedcolumn", { std::int32_t { 4 } }) });
    EXPECT_EQ(state.column, (OrvandoColumnFeedback { 4, {}, {} }));
}

TEST(FeedbackState, ColumnMergeAcrossMessages)
{
    FeedbackState state;
    auto const column = [&](std::vector<OSCArgument> arguments) {
        applyAll(state, { message("/orvando/board/launchedcolumn", std::move(arguments)) });
        return state.column;
    };
    // With three strings the first is skipped and the other two become the names; a lone string,
    // as in "Chorus" below, is itself the first name.
    EXPECT_EQ(
        column({ std::int32_t { 3 }, "Board"s, "Intro"s, "Verse"s }), (OrvandoColumnFeedback { 3, "Intro", "Verse" }));
    EXPECT_EQ(column({ std::int32_t { 3 } }), (OrvandoColumnFeedback { 3, "Intro", "Verse" }));
    // Without an integer index the message changes nothing.
    EXPECT_EQ(column({ "only a string"s }), (OrvandoColumnFeedback { 3, "Intro", "Verse" }));
    // A new name under the same index also clears the second name, so "Verse" does not linger
    // beside "Chorus".
    EXPECT_EQ(column({ std::int32_t { 3 }, "Chorus"s }), (OrvandoColumnFeedback { 3, "Chorus", {} }));
    EXPECT_EQ(column({ std::int32_t { 4 } }), (OrvandoColumnFeedback { 4, {}, {} }));
}
