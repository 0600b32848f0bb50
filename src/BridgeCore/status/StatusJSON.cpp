/*
 * Converts the status and feedback types to and from JSON, and turns a finished document into
 * text. The to_json and from_json overloads stand in the types' own namespace, where
 * nlohmann::json finds them by argument-dependent lookup, also for the elements of vectors. The
 * two feedback helpers hold the fields shared by both status documents. Optional values are left
 * out when absent, while the other fields must be present when read back. Text is produced only by
 * encodeDocument, which first checks the numbers.
 */
#include "StatusJSON.h"

#include <cmath>

namespace bridge {

using nlohmann::json;

namespace {

// An absent value writes no key at all, rather than a null.
template<typename T> void putOptional(json& object, char const* key, std::optional<T> const& value)
{
    if (value)
        object[key] = *value;
}

// Accepts a missing key and an explicit null alike. The reset matters when the target already
// holds a value, which would otherwise survive the reading. A value of the wrong type still
// throws.
template<typename T> void getOptional(json const& object, char const* key, std::optional<T>& value)
{
    auto const found = object.find(key);
    if (found == object.end() || found->is_null())
        value.reset();
    else
        value = found->get<T>();
}

// JSON has no notation for NaN or infinity. The check descends through arrays and objects, so one
// such number at any depth makes the whole document fail; strings, booleans, integers and empty
// containers pass.
bool isRepresentable(json const& value)
{
    if (value.is_number_float())
        return std::isfinite(value.get<double>());
    if (value.is_structured()) {
        for (auto const& element : value) {
            if (!isRepresentable(element))
                return false;
        }
    }
    return true;
}

// Adds to the object without clearing it, so the callers empty it first. The key names here must
// match those in getFeedbackFields.
void putFeedbackFields(json& object, ColumnFeedbackStatus const& status)
{
    putOptional(object, "currentColumnIndex", status.currentColumnIndex);
    putOptional(object, "currentColumnName", status.currentColumnName);
    putOptional(object, "nextColumnName", status.nextColumnName);
    putOptional(object, "oscFeedbackLastAddress", status.oscFeedbackLastAddress);
    object["oscFeedbackListening"] = status.oscFeedbackListening;
    object["oscFeedbackPacketsReceived"] = status.oscFeedbackPacketsReceived;
    putOptional(object, "oscStudioCueAddress", status.oscStudioCueAddress);
    object["oscStudioCueEvents"] = status.oscStudioCueEvents;
    object["oscStudioCueRevision"] = status.oscStudioCueRevision;
    putOptional(object, "playbackDurationSeconds", status.playbackDurationSeconds);
    putOptional(object, "playbackElapsedSeconds", status.playbackElapsedSeconds);
    object["playbackLayerName"] = status.playbackLayerName;
    putOptional(object, "playbackMediaName", status.playbackMediaName);
    object["playbackPlaying"] = status.playbackPlaying;
    putOptional(object, "playbackRemainingSeconds", status.playbackRemainingSeconds);
    putOptional(object, "playbackUpdatedAtMillis", status.playbackUpdatedAtMillis);
}

// Fields read with at() are required: a missing key throws, as does a value of an unfitting type.
// Fields read before the throw keep their new values, so a status whose reading failed is partly
// filled.
void getFeedbackFields(json const& object, ColumnFeedbackStatus& status)
{
    getOptional(object, "currentColumnIndex", status.currentColumnIndex);
    getOptional(object, "currentColumnName", status.currentColumnName);
    getOptional(object, "nextColumnName", status.nextColumnName);
    getOptional(object, "oscFeedbackLastAddress", status.oscFeedbackLastAddress);
    object.at("oscFeedbackListening").get_to(status.oscFeedbackListening);
    object.at("oscFeedbackPacketsReceived").get_to(status.oscFeedbackPacketsReceived);
    getOptional(object, "oscStudioCueAddress", status.oscStudioCueAddress);
    object.at("oscStudioCueEvents").get_to(status.oscStudioCueEvents);
    object.at("oscStudioCueRevision").get_to(status.oscStudioCueRevision);
    getOptional(object, "playbackDurationSeconds", status.playbackDurationSeconds);
    getOptional(object, "playbackElapsedSeconds", status.playbackElapsedSeconds);
    object.at("playbackLayerName").get_to(status.playbackLayerName);
    getOptional(object, "playbackMediaName", status.playbackMediaName);
    object.at("playbackPlaying").get_to(status.playbackPlaying);
    getOptional(object, "playbackRemainingSeconds", status.playbackRemainingSeconds);
    getOptional(object, "playbackUpdatedAtMillis", status.playbackUpdatedAtMillis);
}

} // namespace

// Also used for each entry of the "sources" array in the status document.
void to_json(json& object, BridgeSource const& source)
{
    object = json::object();
    object["appName"] = source.appName;
    object["connected"] = source.connected;
    object["fps"] = source.fps;
    object["height"] = source.height;
    object["id"] = source.id;
    object["kind"] = source.kind;
    object["name"] = source.name;
    object["streamURL"] = source.streamURL;
    object["width"] = source.width;
}

// All nine keys are required. A whole number is accepted for fps, so 30 reads as 30.0.
void from_json(json const& object, BridgeSource& source)
{
    object.at("appName").get_to(source.appName);
    object.at("connected").get_to(source.connected);
    object.at("fps").get_to(source.fps);
    object.at("height").get_to(source.height);
    object.at("id").get_to(source.id);
    object.at("kind").get_to(source.kind);
    object.at("name").get_to(source.name);
    object.at("streamURL").get_to(source.streamURL);
    object.at("width").get_to(source.width);
}

void to_json(json& object, RuvozeStudioCueEvent const& event)
{
    // A braced list of pairs that each begin with a string becomes an object, not an array.
    object = json { { "address", event.address }, { "revision", event.revision } };
}

void from_json(json const& object, RuvozeStudioCueEvent& event)
{
    object.at("address").get_to(event.address);
    object.at("revision").get_to(event.revision);
}

void to_json(json& object, RuvozeStudioCueState const& state)
{
    // Starting from an empty object drops old keys; a state without an address would otherwise
    // leave an earlier "address" standing.
    object = json::object();
    putOptional(object, "address", state.address);
    object["events"] = state.events;
    object["revision"] = state.revision;
}

// Only the address may be missing; a state without events still needs an empty "events" array.
void from_json(json const& object, RuvozeStudioCueState& state)
{
    getOptional(object, "address", state.address);
    object.at("events").get_to(state.events);
    object.at("revision").get_to(state.revision);
}

void to_json(json& object, RuvozeRoomLightingState const& state)
{
    object = json::object();
    object["blackout"] = state.blackout;
    object["durationMillis"] = state.durationMillis;
    object["fromLevel"] = state.fromLevel;
    object["level"] = state.level;
    object["revision"] = state.revision;
    object["startedAtMillis"] = state.startedAtMillis;
    object["targetLevel"] = state.targetLevel;
}

// Takes the levels and times as they come, without checking ranges or how they relate to each
// other.
void from_json(json const& object, RuvozeRoomLightingState& state)
{
    object.at("blackout").get_to(state.blackout);
    object.at("durationMillis").get_to(state.durationMillis);
    object.at("fromLevel").get_to(state.fromLevel);
    object.at("level").get_to(state.level);
    object.at("revision").get_to(state.revision);
    object.at("startedAtMillis").get_to(state.startedAtMillis);
    object.at("targetLevel").get_to(state.targetLevel);
}

// This overload is needed beside the one for ColumnFeedbackStatus: a BridgeStatus would also
// convert to its base, and the document would then lose the bridge's own fields.
void to_json(json& object, BridgeStatus const& status)
{
    object = json::object();
    putFeedbackFields(object, status);
    object["frameworkPath"] = status.frameworkPath;
    object["name"] = status.name;
    object["oscFeedbackMessagesParsed"] = status.oscFeedbackMessagesParsed;
    object["oscFeedbackPort"] = status.oscFeedbackPort;
    object["oscPort"] = status.oscPort;
    object["roomLightsBlackout"] = status.roomLightsBlackout;
    object["roomLightsRevision"] = status.roomLightsRevision;
    object["running"] = status.running;
    // Written from its own field, not from the length of the list, so whoever fills the status
    // keeps the two in step.
    object["sourceCount"] = status.sourceCount;
    object["sources"] = status.sources;
    object["syphonAvailable"] = status.syphonAvailable;
    object["version"] = status.version;
}

// The shared fields are read through the base type. The count is taken as given and not compared
// with the number of sources read.
void from_json(json const& object, BridgeStatus& status)
{
    getFeedbackFields(object, status);
    object.at("frameworkPath").get_to(status.frameworkPath);
    object.at("name").get_to(status.name);
    object.at("oscFeedbackMessagesParsed").get_to(status.oscFeedbackMessagesParsed);
    object.at("oscFeedbackPort").get_to(status.oscFeedbackPort);
    object.at("oscPort").get_to(status.oscPort);
    object.at("roomLightsBlackout").get_to(status.roomLightsBlackout);
    object.at("roomLightsRevision").get_to(status.roomLightsRevision);
    object.at("running").get_to(status.running);
    object.at("sourceCount").get_to(status.sourceCount);
    object.at("sources").get_to(status.sources);
    object.at("syphonAvailable").get_to(status.syphonAvailable);
    object.at("version").get_to(status.version);
}

void to_json(json& object, ColumnFeedbackStatus const& status)
{
    // Clears the target first, because putFeedbackFields writes nothing for absent values and old
    // keys would remain.
    object = json::object();
    putFeedbackFields(object, status);
}

void from_json(json const& object, ColumnFeedbackStatus& status)
{
    getFeedbackFields(object, status);
}

void to_json(json& object, ExternalDisplayStatus const& status)
{
    object = json { { "active", status.active }, { "available", status.available } };
}

void from_json(json const& object, ExternalDisplayStatus& status)
{
    object.at("active").get_to(status.active);
    object.at("available").get_to(status.available);
}

// Gives the document as compact text on one line, or nothing when it holds a number JSON cannot
// express. An elapsed time of NaN in a status, for example, yields no text for the entire status.
std::optional<std::string> encodeDocument(json const& document)
{
    // Checked beforehand because dump raises no error for such numbers; it writes null in their
    // place, and a reader could not tell that from an absent value.
    if (!isRepresentable(document))
        return std::nullopt;
    // Text from outside that is not UTF-8 is replaced rather than making the whole document unwritable.
    return document.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace bridge
