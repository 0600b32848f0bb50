#include "StudioLaunch.h"

#include "StudioBrowser.h"

#include <QDir>

#include <utility>

namespace bridge {

void launchStudio(std::shared_ptr<Desktop> const& desktop, Workspace const& workspace, QUrl const& studioURL,
    std::function<void(QString const&)> showStatus)
{
    auto openInDefaultBrowser = [desktop, studioURL, showStatus] {
        desktop->openInDefaultBrowser(studioURL, [showStatus](bool opened) {
            showStatus(opened ? QStringLiteral("Studio opened in the default browser")
                              : QStringLiteral("Could not open the Studio in a browser"));
        });
    };
    auto const size = studioWindowSize(desktop->primaryAvailableGeometry());
    auto const dataFolder = desktop->userDataFolder();
    auto const profile = dataFolder.isEmpty() ? QString() : studioProfileFolder(dataFolder);
    auto const browser = profile.isEmpty() ? std::nullopt : findStudioBrowser(workspace, profile);
    if (!browser || !QDir().mkpath(profile)) {
        openInDefaultBrowser();
        return;
    }
    // A browser can be launched and still refuse to run (Chromium as root without --no-sandbox ends at once), so
    // the window is announced only once the browser is known to have started.
    desktop->startBrowser(browser->program,
        browser->leadingArguments + studioBrowserArguments(studioURL, size, profile),
        [showStatus = std::move(showStatus), openInDefaultBrowser = std::move(openInDefaultBrowser)](bool started) {
            if (started)
                showStatus(QStringLiteral("Opening Studio window…"));
            else
                openInDefaultBrowser();
        });
}

} // namespace bridge
