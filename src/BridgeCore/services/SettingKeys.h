#pragma once

namespace bridge {

// The names under which the user's settings are stored; the core names them in the messages that say what to change.
inline constexpr char kStudioPortKey[] = "OrvandoRuvozeStudioPort";
inline constexpr char kOSCControlPortKey[] = "OrvandoRuvozeOSCControlPort";
inline constexpr char kOSCFeedbackPortKey[] = "OrvandoRuvozeOSCFeedbackPort";
inline constexpr char kNetworkInterfaceKey[] = "OrvandoRuvozeNetworkInterface";
inline constexpr char kPlaybackLayerKey[] = "OrvandoRuvozePlaybackLayer";
inline constexpr char kSuppressViewerWarningKey[] = "OrvandoRuvozeSuppressVectorworksViewerWarning";
inline constexpr char kHostedStudioOriginKey[] = "OrvandoRuvozeHostedStudioOrigin";
inline constexpr char kRequestBudgetBytesKey[] = "OrvandoRuvozeRequestBudgetBytes";

} // namespace bridge
