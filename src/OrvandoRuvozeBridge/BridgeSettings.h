#pragma once

#include "SettingKeys.h"
#include "services/BridgeServices.h"

#include <QSettings>
#include <QString>
#include <QVariant>

#include <string>
#include <utility>
#include <vector>

namespace bridge {

/// The user's settings: what the services run with, and what only the window adds. The defaults are the services'
/// own; start-up has replaced every unusable stored value by its default.
struct BridgeSettings {
    /// The interface host and the web root are not stored: the presenter fills them in from the chosen interface and
    /// the program's resources.
    ServiceSettings services;
    /// The interface to serve on; empty or unknown ids give Localhost.
    std::string networkInterfaceID;
    bool suppressVectorworksViewerWarning = false;

    friend bool operator==(BridgeSettings const&, BridgeSettings const&) = default;
};

BridgeSettings readBridgeSettings(QSettings const& settings);

using SettingValues = std::vector<std::pair<char const*, QVariant>>;

/// Where accepted changes are written, at once: the application's QSettings; a test may keep them elsewhere.
class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    /// Writes the values together and flushes them, so that a value that then fails to bind is still what the next
    /// start-up reads.
    virtual void store(SettingValues const& values) = 0;
    /// Where the settings live, for the messages that say what to change.
    virtual QString location() const = 0;
};

/// The application's settings file (organisation and application names as `main` sets them).
class QSettingsStore : public SettingsStore {
public:
    void store(SettingValues const& values) override;
    QString location() const override;
};

} // namespace bridge
