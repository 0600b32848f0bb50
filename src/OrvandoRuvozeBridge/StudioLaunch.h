#pragma once

#include "ControllerServices.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace bridge {

/// Opens the Studio in a browser window of its own (app mode, the bridge's own profile, sized to the primary
/// screen) when a Studio browser is found, else in the default browser. `showStatus` gets the outcome once, on the
/// main thread, perhaps after this returns.
void launchStudio(std::shared_ptr<Desktop> const& desktop, Workspace const& workspace, QUrl const& studioURL,
    std::function<void(QString const&)> showStatus);

} // namespace bridge
