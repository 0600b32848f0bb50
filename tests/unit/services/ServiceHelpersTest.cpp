/*
 * Checks the helpers that turn the state of the services into texts and choices for the user:
 * feedback lines, the verdict on typed ports, descriptions of what failed and the selection of a
 * network interface. They work on the values handed to them, so tables of inputs and expected
 * results are enough and no service is started.
 */
#include "services/FeedbackTexts.h"
#include "services/InterfaceChoice.h"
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
    // Without packets there is no text, even if an address is present. Packets without an address
    // are reported as unparsed, for example 3 packets and no address.
    Case const cases[] = {
        { 0, nullptr, nullptr },
        { 0, "/never", nullptr },
        { 3, nullptr, "3 packet(s) \u00B7 unparsed OSC" },
        { 12, "/orvando/board/launchedcolumn", "12 packet(s) \u00B7 /orvando/board/launchedcolumn" },
    };
    // Turns the null pointers of the tables into absent values, for the inputs and the expected
    // texts alike.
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
    // Without a reported column there are no texts at all. Once a column is reported both texts
    // are present, and each missing name has a wording of its own.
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
    // The ports are listed as Studio, OSC control and OSC feedback, the order used throughout this
    // test.
    NetworkPorts const inForce { 4777, 5000, 8000 };
    struct Case {
        char const* name;
        std::string_view studio, control, feedback;
        bool serving;
        PortChangeVerdict verdict;
    };
    // Spaces around a number, a plus sign and leading zeros are accepted, but a space inside or a
    // fraction is not. The comparison is made on the numbers: " 4777 ", "+5000" and "08000" are
    // the ports in force, while "08001" makes a change. Ports must differ even between TCP and
    // UDP, where the system would allow the same number twice. Asking for the ports in force is
    // refused only while they are served; otherwise it counts as a retry.
    Case const cases[] = {
        { "new ports", "4778", "5001", "8001", true, PortChangeVerdict::Apply },
        { "one changed, typed loosely", " 4777\n", "+5000", "08001", true, PortChangeVerdict::Apply },
        { "below 1024", "1023", "5000", "8000", true, PortChangeVerdict::NotWholeNumbers },
        { "above 65535", "4777", "65536", "8000", true, PortChangeVerdict::NotWholeNumbers },
        { "negative", "-1", "5000", "8000", true, PortChangeVerdict::NotWholeNumbers },
        { "empty", "", "5000", "8000", true, PortChangeVerdict::NotWholeNumbers },
        { "a fraction", "4777", "5000", "8000.0", true, PortChangeVerdict::NotWholeNumbers },
        { "inner space", "47 77", "5000", "8000", true, PortChangeVerdict::NotWholeNumbers },
        { "invalid while not served", "1023", "5000", "8000", false, PortChangeVerdict::NotWholeNumbers },
        { "studio equals control across protocols", "5001", "5001", "8000", true, PortChangeVerdict::NotDistinct },
        { "control equals feedback", "4777", "8000", "8000", true, PortChangeVerdict::NotDistinct },
        { "the ports in force", " 4777 ", "+5000", "08000", true, PortChangeVerdict::AlreadyActive },
        { "the ports in force, not served: a retry", "4777", "5000", "8000", false, PortChangeVerdict::Apply },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(assessPortChange(row.studio, row.control, row.feedback, inForce, row.serving).verdict, row.verdict);
    }
    // The verdict comes with the parsed numbers, so the caller need not read the texts a second
    // time.
    EXPECT_EQ(assessPortChange("4778", "5001", "8001", inForce, true).ports, (NetworkPorts { 4778, 5001, 8001 }));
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
    // The expected lines take the reason from the same error code, so the test does not depend on
    // how the system words it.
    auto const inUse = std::make_error_code(std::errc::address_in_use);
    struct Case {
        char const* name;
        ServicesReport report;
        std::vector<std::string> lines;
    };
    // The report lists whether the Studio is served, its error, its port, whether feedback is
    // listened for and that error. If the Studio is not served, only that is reported, even though
    // feedback is down as well. Feedback is named with the loopback address whatever interface is
    // chosen, and a failure without an error code gives "unknown" as its reason.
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
    // Having no folder set is not a problem, and neither is one that exists; only a folder that is
    // set but missing gives a text.
    EXPECT_EQ(webRootProblem(std::nullopt), std::nullopt);
    EXPECT_EQ(webRootProblem(here), std::nullopt);
    EXPECT_EQ(webRootProblem(here / "no-such-StudioWeb"),
        "the offline Studio folder " + (here / "no-such-StudioWeb").string()
            + " is missing; the Studio pages answer that it is not installed");
}

TEST(InterfaceChoice, StartsOnTheStoredInterfaceOrWaitsForIt)
{
    NetworkInterfaceChoice const eth { "eth0:192.168.1.20", "eth0", "192.168.1.20" };
    auto const list = withLoopbackFirst({ eth });
    EXPECT_EQ(list, (std::vector<NetworkInterfaceChoice> { loopbackInterfaceChoice(), eth }));
    // Adding loopback to a list that already begins with it changes nothing, so the function can
    // be applied repeatedly.
    EXPECT_EQ(withLoopbackFirst(list), list);
    EXPECT_EQ(withLoopbackFirst({}), std::vector<NetworkInterfaceChoice> { loopbackInterfaceChoice() });
    struct Case {
        char const* stored;
        InterfaceSelection selection;
    };
    Case const cases[] = {
        { "", { "localhost", "" } },
        { "localhost", { "localhost", "" } },
        { "eth0:192.168.1.20", { "eth0:192.168.1.20", "" } },
        { "eth0:10.0.0.5", { "localhost", "eth0:10.0.0.5" } },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.stored);
        EXPECT_EQ(initialInterfaceSelection(list, row.stored), row.selection);
    }
}

TEST(InterfaceChoice, ReadsTheListAgainAndMovesOnlyToTheAwaitedInterface)
{
    auto const loopback = loopbackInterfaceChoice();
    NetworkInterfaceChoice const eth { "eth0:192.168.1.20", "eth0", "192.168.1.20" };
    NetworkInterfaceChoice const wlan { "wlan0:10.0.0.7", "wlan0", "10.0.0.7" };
    using List = std::vector<NetworkInterfaceChoice>;
    // The system list comes without loopback, which the update puts in front. The field moveTo is
    // set only when the interface in use should change.
    struct Case {
        char const* name;
        List system;
        NetworkInterfaceChoice selected;
        char const* awaited;
        List list;
        std::optional<NetworkInterfaceChoice> moveTo;
    };
    // A move needs the awaited interface to be present and not already selected. An interface that
    // is in use but has vanished from the system stays at the end of the list, so the current
    // selection still has an entry: wlan0 from the system with eth0 in use gives loopback, wlan0,
    // eth0.
    Case const cases[] = {
        { "nothing new", { eth }, loopback, "", { loopback, eth }, std::nullopt },
        { "the awaited one comes up", { wlan, eth }, loopback, "eth0:192.168.1.20", { loopback, wlan, eth }, eth },
        { "the awaited one is still missing", { wlan }, loopback, "eth0:192.168.1.20", { loopback, wlan },
            std::nullopt },
        { "the awaited one is served on already", { eth }, eth, "eth0:192.168.1.20", { loopback, eth }, std::nullopt },
        { "the one served on is gone", { wlan }, eth, "", { loopback, wlan, eth }, std::nullopt },
        { "no network at all", {}, loopback, "", { loopback }, std::nullopt },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.name);
        auto const update = updatedInterfaceList(row.system, row.selected, row.awaited);
        EXPECT_EQ(update.list, row.list);
        EXPECT_EQ(update.moveTo, row.moveTo);
    }
}
