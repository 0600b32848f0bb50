#include "Models.h"

namespace bridge {

namespace {

void fillShared(ColumnFeedbackStatus& document, FeedbackSnapshots const& snapshots)
{
    document.oscFeedbackListening = snapshots.listening;
    document.oscFeedbackPacketsReceived = snapshots.diagnostics.packetsReceived;
    document.oscFeedbackLastAddress = snapshots.diagnostics.lastAddress;
    document.oscStudioCueAddress = snapshots.cues.address;
    document.oscStudioCueRevision = snapshots.cues.revision;
    document.oscStudioCueEvents = snapshots.cues.events;
    if (snapshots.column) {
        document.currentColumnIndex = snapshots.column->index;
        document.currentColumnName = snapshots.column->name;
        document.nextColumnName = snapshots.column->nextName;
    }
    auto const& playback = snapshots.playback;
    document.playbackLayerName = playback.layerName;
    document.playbackMediaName = playback.mediaName;
    document.playbackElapsedSeconds = playback.elapsedSeconds;
    document.playbackDurationSeconds = playback.durationSeconds;
    document.playbackRemainingSeconds = playback.remainingSeconds();
    document.playbackPlaying = playback.playing;
    if (playback.updatedAtMillis > 0)
        document.playbackUpdatedAtMillis = playback.updatedAtMillis;
}

} // namespace

ColumnFeedbackStatus makeColumnFeedbackStatus(FeedbackSnapshots const& snapshots)
{
    ColumnFeedbackStatus status;
    fillShared(status, snapshots);
    return status;
}

void fillFeedbackFields(BridgeStatus& status, FeedbackSnapshots const& snapshots)
{
    fillShared(status, snapshots);
    status.oscFeedbackMessagesParsed = snapshots.diagnostics.messagesParsed;
}

} // namespace bridge
