#pragma once

#include "platform/Workspace.h"

#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <string_view>

namespace bridge {

/// The browsers that can show the Studio as an app window of its own, most preferred first.
inline constexpr std::string_view kStudioBrowserIdentifiers[]
    = { "com.google.Chrome", "com.microsoft.edgemac", "org.chromium.Chromium" };

/// The executable table with Chromium added, the browser that Debian itself ships.
ExecutableTable studioExecutableTable();

/// How to start one Studio browser: the program and the arguments that come before the Studio's own switches.
struct StudioBrowserCommand {
    QString program;
    QStringList leadingArguments;
    friend bool operator==(StudioBrowserCommand const&, StudioBrowserCommand const&) = default;
};

/// The first browser of `kStudioBrowserIdentifiers` that the workspace has, its program on PATH before its Flatpak.
/// A Flatpak runs through `flatpak run` with the profile folder opened to its sandbox, which hides the folder
/// otherwise.
std::optional<StudioBrowserCommand> findStudioBrowser(Workspace const& workspace, QString const& profileFolder);

/// A 1920 x 1080 stage plus 600 x 100 of controls, scaled evenly to fit the available area (never enlarged).
QSize studioWindowSize(std::optional<QRect> availableGeometry);

/// The browser switches for the Studio's app window, in the order the browser reads them.
QStringList studioBrowserArguments(QUrl const& studioURL, QSize windowSize, QString const& profileFolder);

/// The profile folder below the user's data folder, apart from the user's everyday browser profile.
QString studioProfileFolder(QString const& userDataFolder);

/// The switch that has the browser draw on the Wayland display the bridge itself is on; none elsewhere. Left to
/// itself Chromium takes X11, which a Wayland session may not have ("Missing X server").
QStringList studioBrowserPlatformArguments(bool waylandDisplaySet, QString const& qtPlatformName);

/// Where the browser's own messages go: a file in the profile folder its switches name, so they stay out of the
/// bridge's output and can still be read; empty when the switches name no profile folder.
QString studioBrowserLogFile(QStringList const& arguments);

} // namespace bridge
