/*
 * Checks how a Qt platform is chosen from the environment and from which display servers answer.
 * The first test replaces the probes with fixed answers, so the choice is tested without a
 * display. The second runs the real probes against a display number with no server and a Unix
 * socket it opens itself.
 */
#include "DisplayCheck.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace bridge {
namespace {

TEST(DisplayCheck, ChoosesALiveDisplayOrHeadless)
{
    // The environment's strings are, in order, the Qt platform asked for, DISPLAY, WAYLAND_DISPLAY
    // and the runtime folder.
    struct Case {
        char const* name;
        DisplayEnvironment environment;
        bool x11Alive;
        bool waylandAlive;
        std::optional<std::string> platform;
        bool headless;
    };
    // An absent platform leaves the choice to Qt, as when both displays live or one in the
    // requested list does. A request is not swapped for another display: "wayland" asked with only
    // X alive gives "offscreen". Asking for "offscreen" outright is no fallback, so headless is
    // false there.
    Case const cases[] = {
        { "no display at all", {}, false, false, "offscreen", true },
        { "X alive", { "", ":0", "", "" }, true, false, "xcb", false },
        { "X gone", { "", ":7", "", "" }, false, false, "offscreen", true },
        { "Wayland alive", { "", "", "wayland-0", "/run/user/1" }, false, true, "wayland;offscreen", false },
        { "Wayland gone, X alive", { "", ":0", "wayland-0", "/run/user/1" }, true, false, "xcb", false },
        { "both alive: Qt chooses", { "", ":0", "wayland-0", "/run/user/1" }, true, true, std::nullopt, false },
        { "both gone", { "", ":0", "wayland-0", "/run/user/1" }, false, false, "offscreen", true },
        { "xcb asked, X gone", { "xcb", ":7", "", "" }, false, false, "offscreen", true },
        { "xcb asked without DISPLAY", { "xcb", "", "wayland-0", "/run/user/1" }, false, true, "offscreen", true },
        { "xcb asked, X alive", { "xcb", ":0", "", "" }, true, false, std::nullopt, false },
        { "wayland asked, gone", { "wayland", ":0", "wayland-0", "/run/user/1" }, true, false, "offscreen", true },
        { "a list with one alive", { "wayland;xcb", ":0", "wayland-0", "" }, true, false, std::nullopt, false },
        { "offscreen asked", { "offscreen", "", "", "" }, false, false, std::nullopt, false },
        { "another platform asked", { "vnc", ":7", "", "" }, false, false, std::nullopt, false },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.name);
        // The probes ignore their arguments and hold the row by reference, so they must not
        // outlive this iteration.
        DisplayProbes const probes { [&](std::string const&) { return row.x11Alive; },
            [&](std::string const&, std::string const&) { return row.waylandAlive; } };
        auto const choice = chooseDisplayPlatform(row.environment, probes);
        EXPECT_EQ(choice.platform, row.platform);
        EXPECT_EQ(!choice.headlessReason.empty(), row.headless) << choice.headlessReason;
    }
}

TEST(DisplayCheck, ProbesReachRealSockets)
{
    EXPECT_FALSE(canOpenX11Display(":65000")) << "no X server has that number";
    // The process ID keeps test processes running at the same time out of each other's folder.
    auto const folder = std::filesystem::path(::testing::TempDir()) / ("display-check-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    EXPECT_FALSE(canReachWaylandDisplay("wayland-test", folder.string())) << "no socket yet";
    int const listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    auto const path = (folder / "wayland-test").string();
    // The address was zeroed and the last byte is left alone, so the path stays terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // A Unix socket that is bound but not listening refuses connections. Nothing has to accept
    // them, since the kernel queues them.
    ASSERT_EQ(::listen(listener, 1), 0);
    EXPECT_TRUE(canReachWaylandDisplay("wayland-test", folder.string()));
    EXPECT_TRUE(canReachWaylandDisplay(path, "")) << "an absolute WAYLAND_DISPLAY needs no runtime folder";
    EXPECT_FALSE(canReachWaylandDisplay("wayland-test", "")) << "a name needs the runtime folder";
    ::close(listener);
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace bridge
