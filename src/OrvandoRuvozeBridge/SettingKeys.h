#pragma once

namespace bridge {

// The names under which the user's settings are stored, all of them; the messages that say what to change name them
// too.
inline constexpr char kStudioPortKey[] = "OrvandoRuvozeStudioPort";
inline constexpr char kOSCControlPortKey[] = "OrvandoRuvozeOSCControlPort";
inline constexpr char kOSCFeedbackPortKey[] = "OrvandoRuvozeOSCFeedbackPort";
inline constexpr char kNetworkInterfaceKey[] = "OrvandoRuvozeNetworkInterface";
inline constexpr char kPlaybackLayerKey[] = "OrvandoRuvozePlaybackLayer";
inline constexpr char kSuppressViewerWarningKey[] = "OrvandoRuvozeSuppressVectorworksViewerWarning";
inline constexpr char kHostedStudioOriginKey[] = "OrvandoRuvozeHostedStudioOrigin";
inline constexpr char kRequestBudgetBytesKey[] = "OrvandoRuvozeRequestBudgetBytes";
/// An array of entries with the keys "name" and "pipeline".
inline constexpr char kVideoPipelinesKey[] = "OrvandoRuvozeVideoPipelines";

} // namespace bridge
