#pragma once

#include "services/SettingKeys.h"

#include <QSettings>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <utility>
#include <vector>

namespace bridge {

/// What start-up reads from the user's settings, with every unusable value already replaced by its default.
struct BridgeSettings {
    std::uint16_t studioPort = 4777;
    std::uint16_t oscControlPort = 5000;
    std::uint16_t oscFeedbackPort = 8000;
    QString networkInterfaceID;
    QString playbackLayerName = QStringLiteral("Playback");
    bool suppressVectorworksViewerWarning = false;
    /// Empty: the server's default origin.
    QString hostedStudioOrigin;
    /// 0: the server's default budget.
    std::uint64_t requestBudgetBytes = 0;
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
