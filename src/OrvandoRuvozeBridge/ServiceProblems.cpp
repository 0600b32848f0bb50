/*
 * Turns the outcome of starting the services into text: log lines that name the setting to change,
 * the window's status line and the line below it. The functions keep no state and read the same
 * report, so log and window agree on which port failed and why.
 */
#include "ServiceProblems.h"

#include "SettingKeys.h"

namespace bridge {

namespace {

std::string servedAddress(ServiceSettings const& settings)
{
    return "http://" + settings.interfaceHost + ":" + std::to_string(settings.studioPort);
}

// The Studio port that could not be bound: the one refused when the services went back, else the one in force.
std::uint16_t unboundStudioPort(ServicesReport const& report)
{
    // If 9000 was refused and the services went back to 8000, this gives 9000, while servedAddress
    // builds its address from the settings, which then hold 8000.
    return report.refused ? report.refused->studioPort : report.studioPort;
}

std::string feedbackReason(ServicesReport const& report)
{
    return report.feedbackError ? report.feedbackError.message() : std::string("unknown");
}

} // namespace

std::vector<std::string> serviceProblems(
    ServicesReport const& report, ServiceSettings const& settings, std::string const& settingsLocation)
{
    std::vector<std::string> lines;
    if (report.studioError) {
        auto const stillServed = report.refused ? "; still serving on " + servedAddress(settings) : std::string();
        lines.push_back("cannot serve the Studio on " + settings.interfaceHost + ":"
            + std::to_string(unboundStudioPort(report)) + ": " + report.studioError.message() + stillServed
            + "; choose another interface or change " + kStudioPortKey + " in " + settingsLocation);
    }
    // Checked apart from the Studio error: after a fallback the Studio can have failed on the new
    // port and still be serving, and then both lines appear.
    if (report.serving && !report.feedbackListening) {
        lines.push_back("cannot listen for OSC feedback on 127.0.0.1:" + std::to_string(settings.oscFeedbackPort) + ": "
            + feedbackReason(report) + "; change " + kOSCFeedbackPortKey + " in " + settingsLocation);
    }
    return lines;
}

std::string studioStatusText(ServicesReport const& report, NetworkInterfaceChoice const& chosen)
{
    // An error decides the wording even if the services went back and still serve; bindProblemText
    // adds where.
    return report.studioError ? "Could not use " + chosen.name + " \u2014 " + chosen.address
                              : "Offline Studio ready on " + chosen.name;
}

std::string bindProblemText(ServicesReport const& report, ServiceSettings const& settings)
{
    std::string text;
    if (report.studioError) {
        text = "Studio port " + std::to_string(unboundStudioPort(report)) + ": " + report.studioError.message();
        if (report.refused)
            text += ". Still serving on " + servedAddress(settings);
    }
    if (report.serving && !report.feedbackListening) {
        // The line break is added only when a Studio line stands before it.
        text += text.empty() ? "" : "\n";
        text += "OSC feedback port " + std::to_string(settings.oscFeedbackPort) + ": " + feedbackReason(report);
    }
    return text;
}

std::optional<std::string> webRootProblem(std::optional<std::filesystem::path> const& webRoot)
{
    std::error_code error;
    // Passing the error code keeps is_directory from throwing; a folder that cannot be examined
    // counts as missing.
    if (!webRoot || std::filesystem::is_directory(*webRoot, error))
        return std::nullopt;
    return "the offline Studio folder " + webRoot->string()
        + " is missing; the Studio pages answer that it is not installed";
}

} // namespace bridge
