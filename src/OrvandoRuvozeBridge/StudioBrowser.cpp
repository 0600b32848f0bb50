/*
 * Works out how to show the Studio in a browser window: which program to run, how large the window
 * is, and which switches and folders it gets. The functions keep no state and start nothing.
 * launchStudio() combines them, putting the leading arguments of the found command before the
 * Studio's switches.
 */
#include "StudioBrowser.h"

#include <QDir>

#include <algorithm>
#include <cmath>

namespace bridge {

ExecutableTable studioExecutableTable()
{
    auto table = linuxExecutableTable();
    table.emplace("org.chromium.Chromium", std::vector<std::string> { "chromium", "chromium-browser" });
    return table;
}

std::optional<StudioBrowserCommand> findStudioBrowser(Workspace const& workspace, QString const& profileFolder)
{
    // Both forms of one browser are tried before the next identifier, so a Flatpak of Chrome wins
    // over a Chromium on PATH.
    for (auto const identifier : kStudioBrowserIdentifiers) {
        if (auto const program = workspace.applicationLocation(identifier))
            return StudioBrowserCommand { QString::fromStdString(program->string()), {} };
        if (auto const flatpak = workspace.flatpakApplication(identifier)) {
            // The application ID comes last because flatpak hands whatever follows it to the
            // browser, and the Studio's switches are appended there.
            return StudioBrowserCommand { QString::fromStdString(flatpak->flatpak.string()),
                { QStringLiteral("run"), QStringLiteral("--filesystem=") + profileFolder,
                    QString::fromStdString(flatpak->appID) } };
        }
    }
    return std::nullopt;
}

QSize studioWindowSize(std::optional<QRect> availableGeometry)
{
    // An unknown screen counts as 2520 x 1180, which gives scale 1.
    double const width = availableGeometry ? availableGeometry->width() : 2520;
    double const height = availableGeometry ? availableGeometry->height() : 1180;
    // The tighter side decides: 1920 x 1080 gives min(0.907, 0.6875), so the window is 1920 x 842.
    // The lower bound of 0.1 keeps the size at 792 x 208 or more, even where the subtraction goes
    // negative.
    auto const scale = std::clamp(std::min((height - 100) / 1080, (width - 600) / 1920), 0.1, 1.0);
    return QSize(static_cast<int>(std::floor(scale * 1920 + 600)), static_cast<int>(std::floor(scale * 1080 + 100)));
}

QStringList studioBrowserArguments(QUrl const& studioURL, QSize windowSize, QString const& profileFolder)
{
    return {
        QStringLiteral("--app=") + studioURL.toString(QUrl::FullyEncoded),
        QStringLiteral("--new-window"),
        QStringLiteral("--window-size=%1,%2").arg(windowSize.width()).arg(windowSize.height()),
        QStringLiteral("--user-data-dir=") + profileFolder,
        QStringLiteral("--no-first-run"),
        QStringLiteral("--no-default-browser-check"),
        QStringLiteral("--disable-background-mode"),
    };
}

QString studioProfileFolder(QString const& userDataFolder)
{
    return QDir(userDataFolder).filePath(QStringLiteral("Orvando Derera Studio/BrowserProfile"));
}

QStringList studioBrowserPlatformArguments(bool waylandDisplaySet, QString const& qtPlatformName)
{
    // Both must hold: under XWayland the display variable can be set while Qt itself runs on xcb.
    if (waylandDisplaySet && qtPlatformName.startsWith(QLatin1String("wayland")))
        return { QStringLiteral("--ozone-platform=wayland") };
    return {};
}

QString studioBrowserLogFile(QStringList const& arguments)
{
    auto const profileSwitch = QStringLiteral("--user-data-dir=");
    for (auto const& argument : arguments) {
        if (argument.startsWith(profileSwitch) && argument.size() > profileSwitch.size())
            return QDir(argument.mid(profileSwitch.size())).filePath(QStringLiteral("browser-output.log"));
    }
    return {};
}

} // namespace bridge
