/*
 * Checks how the outcome of starting the services is put into words. A table of outcomes is copied
 * row by row into a ServicesReport, and the same report then goes through serviceProblems() for
 * lines that name the settings file, bindProblemText() for a shorter text without it, and
 * studioStatusText() for a single status sentence. The last part checks webRootProblem() against
 * folders on disk.
 */
#include "ServiceProblems.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

using namespace bridge;

TEST(ServiceProblems, NameTheAddressTheReasonWhatToChangeAndWhereTheStudioIsStillServed)
{
    ServiceSettings settings;
    settings.interfaceHost = "192.168.1.20";
    settings.oscFeedbackPort = 8000;
    auto const inUse = std::make_error_code(std::errc::address_in_use);
    // Copied after the host and the feedback port are set, so the refused settings differ from the
    // current ones in the Studio port alone.
    auto refused = settings;
    refused.studioPort = 4778;
    // The reports are built from plain fields: GCC 12 misreads optional fields in a constant array.
    struct Case {
        char const* name;
        bool serving;
        std::error_code studioError;
        bool feedbackListening;
        std::error_code feedbackError;
        bool wentBack;
        std::vector<std::string> lines;
        std::string window;
    };
    // The row "studio port taken" has feedback off without an error and expects no feedback line,
    // while "feedback without a reason" has the same feedback fields beside a served Studio and
    // expects "unknown". Missing feedback is thus reported when the Studio is up, and left out
    // when the Studio itself failed.
    Case const cases[] = {
        { "all well", true, {}, true, {}, false, {}, "" },
        { "studio port taken", false, inUse, false, {}, false,
            { "cannot serve the Studio on 192.168.1.20:4777: " + inUse.message()
                + "; choose another interface or change OrvandoRuvozeStudioPort in /home/u/settings.conf" },
            "Studio port 4777: " + inUse.message() },
        { "a new studio port taken, the one before served again", true, inUse, true, {}, true,
            { "cannot serve the Studio on 192.168.1.20:4778: " + inUse.message()
                + "; still serving on http://192.168.1.20:4777; choose another interface or change "
                  "OrvandoRuvozeStudioPort in /home/u/settings.conf" },
            "Studio port 4778: " + inUse.message() + ". Still serving on http://192.168.1.20:4777" },
        { "feedback port taken", true, {}, false, inUse, false,
            { "cannot listen for OSC feedback on 127.0.0.1:8000: " + inUse.message()
                + "; change OrvandoRuvozeOSCFeedbackPort in /home/u/settings.conf" },
            "OSC feedback port 8000: " + inUse.message() },
        { "feedback without a reason", true, {}, false, {}, false,
            { "cannot listen for OSC feedback on 127.0.0.1:8000: unknown; change OrvandoRuvozeOSCFeedbackPort in "
              "/home/u/settings.conf" },
            "OSC feedback port 8000: unknown" },
        { "both, after going back", true, inUse, false, inUse, true,
            { "cannot serve the Studio on 192.168.1.20:4778: " + inUse.message()
                    + "; still serving on http://192.168.1.20:4777; choose another interface or change "
                      "OrvandoRuvozeStudioPort in /home/u/settings.conf",
                "cannot listen for OSC feedback on 127.0.0.1:8000: " + inUse.message()
                    + "; change OrvandoRuvozeOSCFeedbackPort in /home/u/settings.conf" },
            "Studio port 4778: " + inUse.message()
                + ". Still serving on http://192.168.1.20:4777\nOSC feedback port 8000: " + inUse.message() },
    };
    NetworkInterfaceChoice const eth { "eth0:192.168.1.20", "eth0", "192.168.1.20" };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.name);
        ServicesReport report;
        report.serving = row.serving;
        report.studioError = row.studioError;
        report.studioPort = 4777;
        report.feedbackListening = row.feedbackListening;
        report.feedbackError = row.feedbackError;
        // Stays empty unless the row went back. When it is set, the texts name port 4778 as the
        // one that failed and 4777 as the one still served.
        if (row.wentBack)
            report.refused = refused;
        EXPECT_EQ(serviceProblems(report, settings, "/home/u/settings.conf"), row.lines);
        EXPECT_EQ(bindProblemText(report, settings), row.window);
        // The sentence follows studioError and not serving: the rows that went back are serving,
        // yet still expect "Could not use".
        EXPECT_EQ(studioStatusText(report, eth),
            report.studioError ? "Could not use eth0 \u2014 192.168.1.20" : "Offline Studio ready on eth0");
    }

    // The temporary directory exists, so it stands for a folder that is present, and a child that
    // is not there for a missing one. Having no folder at all is not reported as a problem.
    auto const here = std::filesystem::temp_directory_path();
    EXPECT_EQ(webRootProblem(std::nullopt), std::nullopt);
    EXPECT_EQ(webRootProblem(here), std::nullopt);
    EXPECT_EQ(webRootProblem(here / "no-such-StudioWeb"),
        "the offline Studio folder " + (here / "no-such-StudioWeb").string()
            + " is missing; the Studio pages answer that it is not installed");
}
