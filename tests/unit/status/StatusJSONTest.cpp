/*
 * Compares the JSON text of status records with exact expected strings, reads records back from
 * their own JSON, and spreads one feedback snapshot over the two documents that report it.
 * encodeDocument and decodeDocument both return an optional, empty when a value has no JSON form
 * or a text does not fit the record. The exact strings fix key order and spacing, while the round
 * trips compare whole records, so a set field lost on the way shows up as a difference.
 */
#include "status/StatusJSON.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace bridge;

TEST(StatusJSON, WritesSortedCompactKeysAndLeavesOutAbsentOptionals)
{
    // Unset fields go two ways: an optional such as nextColumnName is missing from the text, while
    // plain flags and counters appear with their defaults, false and 0.
    ColumnFeedbackStatus status;
    status.oscFeedbackListening = true;
    status.currentColumnIndex = 3;
    status.playbackLayerName = "Playback";
    status.playbackElapsedSeconds = 12.5;
    status.oscStudioCueEvents = { { "/cue/a", 1 } };
    EXPECT_EQ(encodeDocument(status),
        R"({"currentColumnIndex":3,"oscFeedbackListening":true,"oscFeedbackPacketsReceived":0,)"
        R"("oscStudioCueEvents":[{"address":"/cue/a","revision":1}],"oscStudioCueRevision":0,)"
        R"("playbackElapsedSeconds":12.5,"playbackLayerName":"Playback","playbackPlaying":false})");
    EXPECT_EQ(encodeDocument(ExternalDisplayStatus { true, false }), R"({"active":true,"available":false})");

    BridgeSource const source { "a b", "Main", "Media", 1920, 1080, 59.9, true, "syphon",
        "http://h:1/stream/a%20b.mjpeg" };
    EXPECT_EQ(encodeDocument(source),
        R"({"appName":"Media","connected":true,"fps":59.9,"height":1080,"id":"a b","kind":"syphon","name":"Main",)"
        R"("streamURL":"http://h:1/stream/a%20b.mjpeg","width":1920})");
}

TEST(StatusJSON, NumbersJSONCannotHoldMakeTheDocumentUnwritable)
{
    RuvozeRoomLightingState lighting;
    EXPECT_TRUE(encodeDocument(lighting));
    lighting.level = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(encodeDocument(lighting));
    // The infinity sits one level down, in an entry of the source list, so the check has to reach
    // nested records too.
    BridgeStatus status;
    BridgeSource source;
    source.fps = std::numeric_limits<double>::infinity();
    status.sources.push_back(source);
    EXPECT_FALSE(encodeDocument(status));
}

TEST(StatusJSON, RecordsReadBackFromTheirOwnJSON)
{
    BridgeStatus status;
    status.syphonAvailable = true;
    status.oscPort = 5000;
    status.oscFeedbackLastAddress = "/x";
    status.playbackLayerName = "Layer";
    status.playbackUpdatedAtMillis = 1.5;
    status.sources = { BridgeSource { "t", "T", "A", 960, 540, 30, true, "test", "http://x" } };
    status.sourceCount = 1;
    EXPECT_EQ(decodeDocument<BridgeStatus>(*encodeDocument(status)), status);

    // The empty first member has to come back empty, not as a zero.
    RuvozeStudioCueState cues { std::nullopt, 7, { { "/a", 6 }, { "/b", 7 } } };
    EXPECT_EQ(decodeDocument<RuvozeStudioCueState>(*encodeDocument(cues)), cues);
    RuvozeRoomLightingState lighting { true, 0, 1, 0, 5, 1200, 3 };
    EXPECT_EQ(decodeDocument<RuvozeRoomLightingState>(*encodeDocument(lighting)), lighting);
    // Well-formed JSON is not enough: the members that are not optional must be present, and are
    // not filled in with defaults.
    EXPECT_FALSE(decodeDocument<BridgeStatus>("{}"));
    EXPECT_FALSE(decodeDocument<BridgeStatus>("not json"));
}

TEST(StatusJSON, AFeedbackSnapshotFillsBothDocumentsAlike)
{
    FeedbackSnapshot snapshot;
    snapshot.column = OrvandoColumnFeedback { 2, "A", std::nullopt };
    // 70 seconds elapsed of 60 would leave -10, which is reported as 0.
    snapshot.playback.elapsedSeconds = 70;
    snapshot.playback.durationSeconds = 60;
    snapshot.diagnostics = { 5, 9, "/y" };
    auto const column = makeColumnFeedbackStatus(snapshot);
    EXPECT_EQ(column.currentColumnName, "A");
    EXPECT_FALSE(column.nextColumnName);
    EXPECT_EQ(column.playbackRemainingSeconds, 0.0);
    EXPECT_FALSE(column.playbackUpdatedAtMillis);
    BridgeStatus status;
    fillFeedbackFields(status, snapshot);
    EXPECT_EQ(status.oscFeedbackMessagesParsed, 9);
    EXPECT_EQ(status.oscFeedbackPacketsReceived, 5);
    EXPECT_EQ(status.currentColumnIndex, 2);
    EXPECT_FALSE(status.roomLightsBlackout);

    // The same status is filled a second time, now with lighting in the snapshot.
    snapshot.roomLighting = { true, 0, 0, 0, 10, 0, 4 };
    fillFeedbackFields(status, snapshot);
    EXPECT_TRUE(status.roomLightsBlackout);
    EXPECT_EQ(status.roomLightsRevision, 4u);
}
