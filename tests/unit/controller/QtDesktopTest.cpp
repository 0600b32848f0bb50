/*
 * Checks how the desktop starts browsers, using small shell scripts in place of real programs. The
 * fixture supplies the Qt application, the scripts and outcome, which turns a callback into a
 * value by running the event loop. Two plain tests cover the pure helpers, which choose the
 * browser's platform switch and the path of its log.
 */
#include "QtDesktop.h"

#include "StudioBrowser.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

using namespace bridge;

namespace {

class QtDesktopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Static because QGuiApplication keeps references to argc and argv for as long as it
        // lives.
        static int argc = 1;
        static char name[] = "controller_tests";
        static char* argv[] = { name, nullptr };
        // Qt allows one application object per process, so one that already exists is used.
        if (!QCoreApplication::instance()) {
            // Must be set before the application is built, which is when Qt picks its platform.
            // The object is not deleted and lasts until the process ends.
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            new QGuiApplication(argc, argv);
        }
    }

    std::filesystem::path script(std::string const& name, std::string const& body) const
    {
        auto const path = std::filesystem::path(m_folder.path().toStdString()) / name;
        // The temporary stream closes the file here; Linux refuses to execute a file that is still
        // open for writing.
        std::ofstream(path) << "#!/bin/sh\n" << body;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }

    // What the desktop reported, once it has.
    static std::optional<bool> outcome(std::function<void(std::function<void(bool)>)> const& start)
    {
        // Shared with the callback, so a report that comes after the wait has timed out still has
        // somewhere to write.
        auto reported = std::make_shared<std::optional<bool>>();
        start([reported](bool started) { *reported = started; });
        // Processes events while waiting, for up to 20 seconds. The result is not needed: on a
        // timeout the returned value is empty, which equals neither true nor false.
        [[maybe_unused]] auto const decided = QTest::qWaitFor([&] { return reported->has_value(); }, 20000);
        return *reported;
    }

    QTemporaryDir m_folder;
};

std::string fileText(std::filesystem::path const& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace

TEST(StudioBrowserPlatform, WaylandIsNamedOnlyWhenTheBridgeItselfRunsThere)
{
    struct Case {
        bool waylandDisplaySet;
        char const* qtPlatform;
        QStringList expected;
    };
    QStringList const wayland { QStringLiteral("--ozone-platform=wayland") };
    // The switch needs both the display variable and a Qt platform that is Wayland, of which
    // "wayland-egl" is one.
    Case const cases[] = {
        { true, "wayland", wayland },
        { true, "wayland-egl", wayland },
        { true, "xcb", {} }, // an X11 bridge beside a Wayland display: the browser goes where the bridge is
        { false, "wayland", {} },
        { false, "xcb", {} },
        { true, "offscreen", {} },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(std::string(row.qtPlatform) + (row.waylandDisplaySet ? " with" : " without") + " WAYLAND_DISPLAY");
        EXPECT_EQ(
            studioBrowserPlatformArguments(row.waylandDisplaySet, QString::fromLatin1(row.qtPlatform)), row.expected);
    }
}

TEST(StudioBrowserLog, LivesInTheProfileFolderTheSwitchesName)
{
    EXPECT_EQ(studioBrowserLogFile({ QStringLiteral("--app=http://127.0.0.1:4777/studio"),
                  QStringLiteral("--user-data-dir=/home/op/Profile") }),
        QStringLiteral("/home/op/Profile/browser-output.log"));
    // An empty folder gives no path at all, rather than "/browser-output.log" in the root.
    EXPECT_EQ(studioBrowserLogFile({ QStringLiteral("--user-data-dir=") }), QString());
    EXPECT_EQ(studioBrowserLogFile({ QStringLiteral("--new-window") }), QString());
}

TEST_F(QtDesktopTest, TheBrowsersMessagesGoToItsLogNotToTheBridgesOutput)
{
    auto const profile = std::filesystem::path(m_folder.path().toStdString()) / "profile";
    std::filesystem::create_directories(profile);
    auto const browser = script("browser", "echo 'said on stdout'\necho 'said on stderr' >&2\n");
    QtDesktop desktop;
    auto const started = outcome([&](auto report) {
        desktop.startBrowser(QString::fromStdString(browser.string()),
            { QStringLiteral("--user-data-dir=") + QString::fromStdString(profile.string()) }, report);
    });
    EXPECT_EQ(started, true);
    // Read with no further wait, so both lines must be in the log by the time the start is
    // reported.
    auto const log = fileText(profile / "browser-output.log");
    EXPECT_NE(log.find("said on stdout"), std::string::npos) << log;
    EXPECT_NE(log.find("said on stderr"), std::string::npos) << log;
}

TEST_F(QtDesktopTest, TheDefaultBrowserCountsAsOpenedOnlyWhenXdgOpenSaysSo)
{
    // Copied into a string, because the pointer from getenv may not survive the setenv calls
    // below.
    auto const path = std::getenv("PATH") ? std::string(std::getenv("PATH")) : std::string();
    struct Case {
        char const* name;
        char const* body;
        bool opened;
    };
    Case const cases[] = {
        { "xdg-open found a browser", "exit 0\n", true },
        { "no program for the URL (status 3)", "echo 'no method available' >&2\nexit 3\n", false },
        { "the browser it ran failed (status 4)", "exit 4\n", false },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.name);
        // The script writes its first argument to a file named after itself plus ".url", which
        // shows later that the URL was passed on. The row's body then sets the exit status.
        auto const opener = script("xdg-open", std::string("echo \"$1\" > \"$0.url\"\n") + row.body);
        // The test folder comes first, so this xdg-open is found before an installed one.
        setenv("PATH", (m_folder.path().toStdString() + ":" + path).c_str(), 1);
        QtDesktop desktop;
        auto const opened = outcome([&](auto report) {
            desktop.openInDefaultBrowser(QUrl(QStringLiteral("http://127.0.0.1:4777/studio")), report);
        });
        // Restored before the checks, so later tests look programs up in the usual folders.
        setenv("PATH", path.c_str(), 1);
        EXPECT_EQ(opened, row.opened);
        // The newline comes from echo, not from the URL.
        EXPECT_EQ(fileText(opener.string() + ".url"), "http://127.0.0.1:4777/studio\n");
    }
}
