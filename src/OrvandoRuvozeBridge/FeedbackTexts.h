#pragma once

#include "osc/FeedbackTypes.h"

#include <optional>
#include <string>

namespace bridge {

/// "12 packet(s) · /orvando/board/launchedcolumn", or "unparsed OSC" in place of an address that is absent;
/// absent before the first packet, so that the window keeps what it shows.
std::optional<std::string> feedbackActivityText(OrvandoOSCFeedbackDiagnostics const& diagnostics);

struct ColumnTexts {
    std::string current;
    std::string next;

    friend bool operator==(ColumnTexts const&, ColumnTexts const&) = default;
};

/// The current and next column's names, with the texts that stand in for absent names; absent before the first
/// column report, so that the window keeps what it shows.
std::optional<ColumnTexts> columnTexts(std::optional<OrvandoColumnFeedback> const& column);

} // namespace bridge
