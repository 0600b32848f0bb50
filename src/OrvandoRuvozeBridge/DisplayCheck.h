#pragma once

#include <functional>
#include <optional>
#include <string>

namespace bridge {

/// The environment variables that decide where Qt shows windows, as read at start-up (empty when unset).
struct DisplayEnvironment {
    std::string qtPlatform;
    std::string x11Display;
    std::string waylandDisplay;
    std::string runtimeFolder;
};

/// The platform to give Qt, and why the bridge runs headless when it does.
struct DisplayChoice {
    /// The value for QT_QPA_PLATFORM; absent to leave Qt's own choice alone.
    std::optional<std::string> platform;
    /// One line for standard error when the bridge runs without a display; empty otherwise.
    std::string headlessReason;
    friend bool operator==(DisplayChoice const&, DisplayChoice const&) = default;
};

struct DisplayProbes {
    std::function<bool(std::string const& display)> canOpenX11;
    std::function<bool(std::string const& display, std::string const& runtimeFolder)> canReachWayland;
};

/// Qt aborts when the display it is told to use is gone, so the displays are tried first: an explicit xcb or
/// wayland platform without its display, or no display at all, becomes the offscreen platform (headless); with
/// only one of two named displays alive, that one is chosen. Other explicit platforms are left alone.
DisplayChoice chooseDisplayPlatform(DisplayEnvironment const& environment, DisplayProbes const& probes);

/// Connects to the X server as Qt would (authorisation included) and disconnects at once.
bool canOpenX11Display(std::string const& display);

/// Connects to the compositor's socket: WAYLAND_DISPLAY is a path, or a name in the runtime folder.
bool canReachWaylandDisplay(std::string const& display, std::string const& runtimeFolder);

/// Reads the environment, tries the displays, sets QT_QPA_PLATFORM when needed and says on standard error when
/// the bridge runs headless. Call before the application object exists.
void prepareDisplayPlatform();

} // namespace bridge
