#include "ServiceProblems.h"

#include "SettingKeys.h"

namespace bridge {

std::vector<std::string> serviceProblems(
    ServicesReport const& report, ServiceSettings const& settings, std::string const& settingsLocation)
{
    if (!report.serving) {
        return { "cannot serve the Studio on " + settings.interfaceHost + ":" + std::to_string(report.studioPort) + ": "
            + report.studioError.message() + "; choose another interface or change " + kStudioPortKey + " in "
            + settingsLocation };
    }
    if (!report.feedbackListening) {
        auto const reason = report.feedbackError ? report.feedbackError.message() : std::string("unknown");
        return { "cannot listen for OSC feedback on 127.0.0.1:" + std::to_string(settings.oscFeedbackPort) + ": "
            + reason + "; change " + kOSCFeedbackPortKey + " in " + settingsLocation };
    }
    return {};
}

std::string studioStatusText(ServicesReport const& report, NetworkInterfaceChoice const& chosen)
{
    return report.serving ? "Offline Studio ready on " + chosen.name
                          : "Could not use " + chosen.name + " \u2014 " + chosen.address;
}

std::optional<std::string> webRootProblem(std::optional<std::filesystem::path> const& webRoot)
{
    std::error_code error;
    if (!webRoot || std::filesystem::is_directory(*webRoot, error))
        return std::nullopt;
    return "the offline Studio folder " + webRoot->string()
        + " is missing; the Studio pages answer that it is not installed";
}

} // namespace bridge
