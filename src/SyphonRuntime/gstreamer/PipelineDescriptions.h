#pragma once

#include "CaptureDeviceMonitor.h"

#include <optional>
#include <string>
#include <vector>

#include <gst/gst.h>

namespace bridge {

/// The queue before the sink, which keeps only the newest frame once its source is known to be live.
inline constexpr char kNewestFrameQueueName[] = "bridgenewest";
/// The sink every capture pipeline ends in; its frames are encoded on its streaming thread.
inline constexpr char kFrameSinkName[] = "bridgesink";

/// What a source of raw video ends in: the formats the encoder reads as they come (anything else converted to the
/// nearest of them, alpha kept), the newest-frame queue and the sink.
std::string rawVideoEnding();
/// What a source of JPEG ends in, with the caps it must have. A caps filter element, not a bare caps string:
/// GStreamer's parser refuses two caps strings in a row, which a description that itself ends in `! image/jpeg`
/// would make, and a bin that begins with one.
std::string jpegEnding(std::string const& caps = "image/jpeg");

/// The user's description with each ending it parses with, the more likely one first: the JPEG ending for a
/// description that ends in `image/jpeg` (a demuxer's output is known only once it runs), else the raw one. Empty
/// when neither parses; `problem` then holds GStreamer's reason.
std::vector<std::string> configuredPipelineDescriptions(std::string const& userDescription, std::string& problem);

/// Whether the description parses into a pipeline; the parse error's text when it does not. Parsing makes the
/// elements but starts nothing: no thread runs and no device opens before PAUSED.
std::optional<std::string> parseProblem(std::string const& description);

/// A pipeline that captures the device: in its MJPEG mode when that gives its largest size faster, else raw, or JPEG
/// as it comes when raw does not link. Null with `problem` set when the device is gone or nothing links.
GstElement* makeDevicePipeline(CaptureDeviceMonitor& monitor, std::string const& sourceID, std::string& problem);

} // namespace bridge
