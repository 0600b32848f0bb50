/*
 * Copies a feedback snapshot into the two status documents. Both public functions go through
 * fillShared, which works on the base type, so the fields the documents have in common are filled
 * in one place.
 */
#include "Models.h"

namespace bridge {

namespace {

void fillShared(ColumnFeedbackStatus& document, FeedbackSnapshot const& snapshot)
{
    document.oscFeedbackListening = snapshot.listening;
    document.oscFeedbackPacketsReceived = snapshot.diagnostics.packetsReceived;
    document.oscFeedbackLastAddress = snapshot.diagnostics.lastAddress;
    document.oscStudioCueAddress = snapshot.cues.address;
    document.oscStudioCueRevision = snapshot.cues.revision;
    document.oscStudioCueEvents = snapshot.cues.events;
    // Without a column these three fields keep what the document held, so they come out absent
    // only if the caller passes a fresh document.
    if (snapshot.column) {
        document.currentColumnIndex = snapshot.column->index;
        document.currentColumnName = snapshot.column->name;
        document.nextColumnName = snapshot.column->nextName;
    }
    auto const& playback = snapshot.playback;
    document.playbackLayerName = playback.layerName;
    document.playbackMediaName = playback.mediaName;
    document.playbackElapsedSeconds = playback.elapsedSeconds;
    document.playbackDurationSeconds = playback.durationSeconds;
    // Computed by the playback state when the document is filled, not stored in the snapshot.
    document.playbackRemainingSeconds = playback.remainingSeconds();
    document.playbackPlaying = playback.playing;
    // A time of 0 means no update yet and leaves the field absent.
    if (playback.updatedAtMillis > 0)
        document.playbackUpdatedAtMillis = playback.updatedAtMillis;
}

} // namespace

ColumnFeedbackStatus makeColumnFeedbackStatus(FeedbackSnapshot const& snapshot)
{
    ColumnFeedbackStatus status;
    fillShared(status, snapshot);
    return status;
}

void fillFeedbackFields(BridgeStatus& status, FeedbackSnapshot const& snapshot)
{
    fillShared(status, snapshot);
    status.oscFeedbackMessagesParsed = snapshot.diagnostics.messagesParsed;
    status.roomLightsBlackout = snapshot.roomLighting.blackout;
    status.roomLightsRevision = snapshot.roomLighting.revision;
}

} // namespace bridge
