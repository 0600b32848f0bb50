/*
 * Turns OSC feedback into display texts, giving no text at all until there is something to report.
 */
#include "FeedbackTexts.h"

namespace bridge {

std::optional<std::string> feedbackActivityText(OrvandoOSCFeedbackDiagnostics const& diagnostics)
{
    if (diagnostics.packetsReceived < 1)
        return std::nullopt;
    return std::to_string(diagnostics.packetsReceived) + " packet(s) \u00B7 "
        + diagnostics.lastAddress.value_or("unparsed OSC");
}

std::optional<ColumnTexts> columnTexts(std::optional<OrvandoColumnFeedback> const& column)
{
    if (!column)
        return std::nullopt;
    // Each name falls back on its own, so a known current name can stand beside the waiting text.
    return ColumnTexts { column->name.value_or("Unnamed column"),
        column->nextName.value_or("Waiting for next column name") };
}

} // namespace bridge
