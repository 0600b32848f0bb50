#pragma once

#include "VideoFrame.h"

#include <optional>

#include <gst/gst.h>
#include <gst/video/video.h>

namespace bridge {

/// The layout a raw video format is read in; nothing for a format the encoder does not take.
std::optional<FrameLayout> frameLayout(GstVideoFormat format);

/// The matrix a frame of these colorimetry values was made with; BT.601 for one that names none of the four.
YUVMatrix frameMatrix(GstVideoColorMatrix matrix);

/// Encodes the sample, a raw frame in one of the encoder's layouts or a JPEG, with the encoder; the sample stays the
/// caller's and is mapped only for the length of the encode.
std::optional<EncodedFrame> encodeSample(GstSample* sample, FrameEncoder& encoder);

} // namespace bridge
