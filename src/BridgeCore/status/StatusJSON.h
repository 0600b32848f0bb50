#pragma once

#include "Models.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace bridge {

// JSON forms of the status records. nlohmann's default object keeps keys sorted ascending, as the
// documents require; absent optionals are left out, never written as null.
void to_json(nlohmann::json& object, BridgeSource const& source);
void from_json(nlohmann::json const& object, BridgeSource& source);
void to_json(nlohmann::json& object, RuvozeStudioCueEvent const& event);
void from_json(nlohmann::json const& object, RuvozeStudioCueEvent& event);
void to_json(nlohmann::json& object, RuvozeStudioCueState const& state);
void from_json(nlohmann::json const& object, RuvozeStudioCueState& state);
void to_json(nlohmann::json& object, RuvozeRoomLightingState const& state);
void from_json(nlohmann::json const& object, RuvozeRoomLightingState& state);
void to_json(nlohmann::json& object, BridgeStatus const& status);
void from_json(nlohmann::json const& object, BridgeStatus& status);
void to_json(nlohmann::json& object, ColumnFeedbackStatus const& status);
void from_json(nlohmann::json const& object, ColumnFeedbackStatus& status);
void to_json(nlohmann::json& object, ExternalDisplayStatus const& status);
void from_json(nlohmann::json const& object, ExternalDisplayStatus& status);

/// Compact text of a document, or nullopt when it holds a number JSON cannot represent (NaN, infinity).
std::optional<std::string> encodeDocument(nlohmann::json const& document);

/// Reads a record back from its JSON text; nullopt when the text is not such a record.
template<typename Record> std::optional<Record> decodeDocument(std::string_view text)
{
    auto const json = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    try {
        return json.get<Record>();
    } catch (nlohmann::json::exception const&) {
        return std::nullopt;
    }
}

} // namespace bridge
