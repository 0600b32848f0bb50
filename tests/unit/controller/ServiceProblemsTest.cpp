#include "ServiceProblems.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

using namespace bridge;

TEST(ServiceProblems, NameTheAddressTheReasonAndWhatToChange)
{
    ServiceSettings settings;
    settings.interfaceHost = "192.168.1.20";
    settings.oscFeedbackPort = 8000;
    auto const inUse = std::make_error_code(std::errc::address_in_use);
    struct Case {
        char const* name;
        ServicesReport report;
        std::vector<std::string> lines;
    };
    Case const cases[] = {
        { "all well", { true, {}, 4777, true, {} }, {} },
        { "studio port taken", { false, inUse, 4777, false, {} },
            { "cannot serve the Studio on 192.168.1.20:4777: " + inUse.message()
                + "; choose another interface or change OrvandoRuvozeStudioPort in /home/u/settings.conf" } },
        { "feedback port taken", { true, {}, 4777, false, inUse },
            { "cannot listen for OSC feedback on 127.0.0.1:8000: " + inUse.message()
                + "; change OrvandoRuvozeOSCFeedbackPort in /home/u/settings.conf" } },
        { "feedback without a reason", { true, {}, 4777, false, {} },
            { "cannot listen for OSC feedback on 127.0.0.1:8000: unknown; change OrvandoRuvozeOSCFeedbackPort in "
              "/home/u/settings.conf" } },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(serviceProblems(row.report, settings, "/home/u/settings.conf"), row.lines);
    }

    auto const here = std::filesystem::temp_directory_path();
    EXPECT_EQ(webRootProblem(std::nullopt), std::nullopt);
    EXPECT_EQ(webRootProblem(here), std::nullopt);
    EXPECT_EQ(webRootProblem(here / "no-such-StudioWeb"),
        "the offline Studio folder " + (here / "no-such-StudioWeb").string()
            + " is missing; the Studio pages answer that it is not installed");
}
