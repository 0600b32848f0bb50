#pragma once

#include <QSettings>
#include <QString>

#include <cstdint>

namespace bridge {

inline constexpr char kStudioPortKey[] = "OrvandoRuvozeStudioPort";
inline constexpr char kOSCControlPortKey[] = "OrvandoRuvozeOSCControlPort";
inline constexpr char kOSCFeedbackPortKey[] = "OrvandoRuvozeOSCFeedbackPort";
inline constexpr char kNetworkInterfaceKey[] = "OrvandoRuvozeNetworkInterface";
inline constexpr char kPlaybackLayerKey[] = "OrvandoRuvozePlaybackLayer";
inline constexpr char kSuppressViewerWarningKey[] = "OrvandoRuvozeSuppressVectorworksViewerWarning";
inline constexpr char kHostedStudioOriginKey[] = "OrvandoRuvozeHostedStudioOrigin";
inline constexpr char kRequestBudgetBytesKey[] = "OrvandoRuvozeRequestBudgetBytes";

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

} // namespace bridge
