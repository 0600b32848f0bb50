#include "services/FeedbackTexts.h"
#include "services/PortChange.h"
#include "services/ServiceProblems.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

using namespace bridge;

TEST(FeedbackTexts, SayWhatArrivedAndKeepTheLastTextBeforeAnything)
{
    // Plain texts in the table (null for absent): GCC 12 misreads optional strings in a constant array.
    struct Case {
        std::int64_t packets;
        char const* lastAddress;
        char const* text;
    };
    Case const cases[] = {
        { 0, nullptr, nullptr },
        { 0, "/never", nullptr },
        { 3, nullptr, "3 packet(s) \u00B7 unparsed OSC" },
        { 12, "/orvando/board/launchedcolumn", "12 packet(s) \u00B7 /orvando/board/launchedcolumn" },
    };
    auto const optionalText = [](char const* text) { return text ? std::optional<std::string>(text) : std::nullopt; };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.packets);
        OrvandoOSCFeedbackDiagnostics const diagnostics { row.packets, 0, optionalText(row.lastAddress) };
        EXPECT_EQ(feedbackActivityText(diagnostics), optionalText(row.text));
    }

    struct ColumnCase {
        bool reported;
        char const* name;
        char const* nextName;
        char const* current;
        char const* next;
    };
    ColumnCase const columns[] = {
        { false, nullptr, nullptr, nullptr, nullptr },
        { true, "Intro", nullptr, "Intro", "Waiting for next column name" },
        { true, nullptr, "Verse", "Unnamed column", "Verse" },
        { true, "A", "B", "A", "B" },
    };
    for (auto const& row : columns) {
        SCOPED_TRACE(row.current ? row.current : "none");
        auto const column = row.reported
            ? std::optional(OrvandoColumnFeedback { 4, optionalText(row.name), optionalText(row.nextName) })
            : std::nullopt;
        auto const expected = row.reported ? std::optional(ColumnTexts { row.current, row.next }) : std::nullopt;
        EXPECT_EQ(columnTexts(column), expected);
    }
}

TEST(PortChange, RefusesWhatCannotBeServedAndWhatIsInForce)
{
    NetworkPorts const inForce { 4777, 5000, 8000 };
    struct Case {
        char const* name;
        std::string_view studio, control, feedback;
        PortChangeVerdict verdict;
    };
    Case const cases[] = {
        { "new ports", "4778", "5001", "8001", PortChangeVerdict::Apply },
        { "one changed, typed loosely", " 4777\n", "+5000", "08001", PortChangeVerdict::Apply },
        { "below 1024", "1023", "5000", "8000", PortChangeVerdict::NotWholeNumbers },
        { "above 65535", "4777", "65536", "8000", PortChangeVerdict::NotWholeNumbers },
        { "empty", "", "5000", "8000", PortChangeVerdict::NotWholeNumbers },
        { "a fraction", "4777", "5000", "8000.0", PortChangeVerdict::NotWholeNumbers },
        { "inner space", "47 77", "5000", "8000", PortChangeVerdict::NotWholeNumbers },
        { "studio equals control across protocols", "5001", "5001", "8000", PortChangeVerdict::NotDistinct },
        { "control equals feedback", "4777", "8000", "8000", PortChangeVerdict::NotDistinct },
        { "the ports in force", " 4777 ", "+5000", "08000", PortChangeVerdict::AlreadyActive },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(assessPortChange(row.studio, row.control, row.feedback, inForce).verdict, row.verdict);
    }
    EXPECT_EQ(assessPortChange("4778", "5001", "8001", inForce).ports, (NetworkPorts { 4778, 5001, 8001 }));
    EXPECT_EQ(portChangeRefusal(PortChangeVerdict::NotWholeNumbers), "Ports must be whole numbers from 1024 to 65535");
    EXPECT_EQ(portChangeRefusal(PortChangeVerdict::NotDistinct),
        "Studio, OSC control and OSC feedback ports must be different");
    EXPECT_EQ(portChangeRefusal(PortChangeVerdict::AlreadyActive), "Network ports are already active");
    EXPECT_EQ(portChangeRefusal(PortChangeVerdict::Apply), "");
}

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
