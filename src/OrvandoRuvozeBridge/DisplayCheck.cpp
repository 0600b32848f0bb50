/*
 * Decides which platform plugin Qt gets by trying the displays that the environment names.
 * prepareDisplayPlatform reads the variables into plain strings and passes them with the two real
 * probes to chooseDisplayPlatform, which itself touches neither the environment nor a display, so
 * other probes can be put in. A chosen platform goes back into QT_QPA_PLATFORM, where Qt reads it,
 * and a headless reason goes to standard error.
 */
#include "DisplayCheck.h"

#include "support/FileDescriptor.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <xcb/xcb.h>

namespace bridge {

namespace {

constexpr char kHeadless[] = "offscreen";
constexpr char kWhatStillWorks[] = "running headless: the Studio, the streams and OSC are served, no window is shown";

std::vector<std::string> platformList(std::string const& value)
{
    std::vector<std::string> names;
    std::size_t start = 0;
    // The last name runs to the end of the string, and start then lands past it, which ends the
    // loop. Empty pieces are dropped: "xcb;;wayland" gives two names, ";" gives none.
    while (start <= value.size()) {
        auto end = value.find(';', start);
        if (end == std::string::npos)
            end = value.size();
        if (end > start)
            names.push_back(value.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

bool isX11(std::string_view platform)
{
    return platform == "xcb";
}

bool isWayland(std::string_view platform)
{
    // A prefix is compared, so that names such as wayland-egl count as well.
    return platform.starts_with("wayland");
}

std::string describe(DisplayEnvironment const& environment)
{
    std::string named;
    if (!environment.x11Display.empty())
        named = "DISPLAY=" + environment.x11Display;
    if (!environment.waylandDisplay.empty())
        named += (named.empty() ? "" : " and ") + std::string("WAYLAND_DISPLAY=") + environment.waylandDisplay;
    return named;
}

DisplayChoice headless(std::string reason)
{
    return { kHeadless, reason + "; " + kWhatStillWorks };
}

// A platform list of the user's own is kept while one of its displays is alive; Qt tries them in order.
DisplayChoice checkExplicitPlatforms(DisplayEnvironment const& environment, DisplayProbes const& probes)
{
    auto const platforms = platformList(environment.qtPlatform);
    bool anyAlive = false;
    for (auto const& platform : platforms) {
        // One platform of another kind, such as eglfs, settles it: the whole list is left as it
        // is, whatever the displays answer.
        if (!isX11(platform) && !isWayland(platform))
            return {};
        if (isX11(platform) && !environment.x11Display.empty())
            anyAlive = anyAlive || probes.canOpenX11(environment.x11Display);
        if (isWayland(platform) && !environment.waylandDisplay.empty())
            anyAlive = anyAlive || probes.canReachWayland(environment.waylandDisplay, environment.runtimeFolder);
    }
    // A value of semicolons alone names no platform and is left to Qt.
    if (anyAlive || platforms.empty())
        return {};
    auto const named = describe(environment);
    return headless("QT_QPA_PLATFORM=" + environment.qtPlatform + " has no display"
        + (named.empty() ? std::string() : " (" + named + " cannot be opened)"));
}

} // namespace

DisplayChoice chooseDisplayPlatform(DisplayEnvironment const& environment, DisplayProbes const& probes)
{
    if (!environment.qtPlatform.empty())
        return checkExplicitPlatforms(environment, probes);
    if (environment.x11Display.empty() && environment.waylandDisplay.empty())
        return headless("no display (neither DISPLAY nor WAYLAND_DISPLAY is set)");
    // A display is tried only when its variable is set. With DISPLAY=:0 dead and
    // WAYLAND_DISPLAY=wayland-0 alive, x11 is false, wayland is true, and the choice is
    // "wayland;offscreen".
    bool const x11 = !environment.x11Display.empty() && probes.canOpenX11(environment.x11Display);
    bool const wayland = !environment.waylandDisplay.empty()
        && probes.canReachWayland(environment.waylandDisplay, environment.runtimeFolder);
    if (x11 && wayland)
        return {};
    if (x11)
        return { "xcb", {} };
    // Without Qt's Wayland plugin installed, offscreen is the only platform left.
    if (wayland)
        return { "wayland;offscreen", {} };
    return headless("the display cannot be opened (" + describe(environment) + ")");
}

bool canOpenX11Display(std::string const& display)
{
    // xcb_connect hands back a connection object even when it fails, so the error state tells the
    // outcome, and a failed connection has to be released by xcb_disconnect as well.
    auto* connection = xcb_connect(display.c_str(), nullptr);
    bool const opened = connection && xcb_connection_has_error(connection) == 0;
    if (connection)
        xcb_disconnect(connection);
    return opened;
}

bool canReachWaylandDisplay(std::string const& display, std::string const& runtimeFolder)
{
    auto const path = display.starts_with('/') ? display
        : runtimeFolder.empty()                ? std::string()
                                               : runtimeFolder + "/" + display;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The path needs room for its closing zero, so one that fills sun_path exactly is refused. It
    // is empty when a bare name comes without a runtime folder.
    if (path.empty() || path.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return socket.isOpen()
        && ::connect(socket.get(), reinterpret_cast<sockaddr const*>(&address), sizeof(address)) == 0;
}

void prepareDisplayPlatform()
{
    auto const value = [](char const* name) {
        auto const* text = std::getenv(name);
        return std::string(text ? text : "");
    };
    DisplayEnvironment const environment { value("QT_QPA_PLATFORM"), value("DISPLAY"), value("WAYLAND_DISPLAY"),
        value("XDG_RUNTIME_DIR") };
    auto const choice = chooseDisplayPlatform(environment, { canOpenX11Display, canReachWaylandDisplay });
    // The last argument replaces a value already set, as when QT_QPA_PLATFORM=xcb has a dead
    // display and becomes offscreen.
    if (choice.platform)
        setenv("QT_QPA_PLATFORM", choice.platform->c_str(), 1);
    if (!choice.headlessReason.empty()) {
        std::fprintf(stderr, "orvando-ruvoze-bridge: %s\n", choice.headlessReason.c_str());
        std::fflush(stderr);
    }
}

} // namespace bridge
