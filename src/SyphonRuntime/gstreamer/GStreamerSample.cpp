/*
 * Turns one GStreamer sample into a VideoFrame that borrows the sample's memory, and returns what
 * the encoder makes of it. The caps choose the path: a JPEG buffer is mapped whole, while a raw
 * one passes through the layout lookup, the mapping and the plane pointers. The mapping objects
 * live in the same scope as the encode call, so the pointers hold until it returns, and their
 * destructors unmap on each way out. A step that fails returns nothing before the encoder is
 * called.
 */
#include "GStreamerSample.h"

#include <cstdint>
#include <span>

namespace bridge {

namespace {

/// A video frame mapped for reading while one encode looks at it. Unmaps only what was mapped: GStreamer's unmap
/// does not accept a frame that never was.
class MappedVideoFrame {
public:
    MappedVideoFrame(GstVideoInfo& info, GstBuffer* buffer)
    {
        m_mapped = gst_video_frame_map(&m_frame, &info, buffer, GST_MAP_READ) != FALSE;
    }
    // A copy would unmap the same mapping a second time.
    MappedVideoFrame(MappedVideoFrame const&) = delete;
    MappedVideoFrame& operator=(MappedVideoFrame const&) = delete;
    ~MappedVideoFrame()
    {
        if (m_mapped)
            gst_video_frame_unmap(&m_frame);
    }
    bool isMapped() const { return m_mapped; }
    GstVideoFrame const& frame() const { return m_frame; }

private:
    GstVideoFrame m_frame {};
    bool m_mapped = false;
};

/// A buffer mapped for reading while one encode looks at it.
class MappedBuffer {
public:
    explicit MappedBuffer(GstBuffer* buffer)
        : m_buffer(buffer)
    {
        // GStreamer merges a buffer of several memory blocks for this mapping, so the bytes form
        // one contiguous span.
        m_mapped = buffer && gst_buffer_map(buffer, &m_info, GST_MAP_READ);
    }
    MappedBuffer(MappedBuffer const&) = delete;
    MappedBuffer& operator=(MappedBuffer const&) = delete;
    ~MappedBuffer()
    {
        if (m_mapped)
            gst_buffer_unmap(m_buffer, &m_info);
    }
    // Nothing means the mapping failed; an empty buffer that did map gives an empty span, which is
    // left to the encoder.
    std::optional<std::span<std::uint8_t const>> bytes() const
    {
        if (!m_mapped)
            return std::nullopt;
        return std::span<std::uint8_t const>(static_cast<std::uint8_t const*>(m_info.data), m_info.size);
    }

private:
    GstBuffer* m_buffer = nullptr;
    GstMapInfo m_info {};
    bool m_mapped = false;
};

std::optional<EncodedFrame> encodeJPEGSample(GstBuffer* buffer, FrameEncoder& encoder)
{
    MappedBuffer mapped(buffer);
    auto const bytes = mapped.bytes();
    if (!bytes)
        return std::nullopt;
    VideoFrame frame;
    frame.layout = FrameLayout::JPEG;
    frame.bytes = *bytes;
    return encoder.encode(frame);
}

/// Points the frame's planes at the mapped video frame's; false when a stride makes no sense.
bool fillPlanes(VideoFrame& frame, GstVideoFrame const& video)
{
    bool const byComponent = frame.layout == FrameLayout::I420;
    auto const count = byComponent ? 3u : GST_VIDEO_FRAME_N_PLANES(&video);
    for (guint index = 0; index < count && index < 3; ++index) {
        // I420 and YV12 differ only in where the planes lie: read them by component.
        auto const plane = byComponent ? GST_VIDEO_FRAME_COMP_PLANE(&video, index) : index;
        // In YV12 the planes lie as Y, V, U, so component 1 (U) is in plane 2: planes[1] and
        // strides[1] are both taken from there, and the encoder sees I420 order.
        auto const stride = GST_VIDEO_FRAME_PLANE_STRIDE(&video, plane);
        // GStreamer strides are signed; a negative one would wrap to a huge value in the cast to
        // size_t below.
        if (stride <= 0)
            return false;
        frame.planes[index] = byComponent ? static_cast<std::uint8_t const*>(GST_VIDEO_FRAME_COMP_DATA(&video, index))
                                          : static_cast<std::uint8_t const*>(GST_VIDEO_FRAME_PLANE_DATA(&video, plane));
        frame.strides[index] = static_cast<std::size_t>(stride);
    }
    return true;
}

} // namespace

std::optional<FrameLayout> frameLayout(GstVideoFormat format)
{
    switch (format) {
    case GST_VIDEO_FORMAT_I420:
    case GST_VIDEO_FORMAT_YV12:
        return FrameLayout::I420;
    case GST_VIDEO_FORMAT_NV12:
        return FrameLayout::NV12;
    case GST_VIDEO_FORMAT_NV21:
        return FrameLayout::NV21;
    case GST_VIDEO_FORMAT_YUY2:
        return FrameLayout::YUY2;
    case GST_VIDEO_FORMAT_UYVY:
        return FrameLayout::UYVY;
    case GST_VIDEO_FORMAT_P010_10LE:
        return FrameLayout::P010;
    case GST_VIDEO_FORMAT_BGRx:
        return FrameLayout::BGRX;
    case GST_VIDEO_FORMAT_BGRA:
        return FrameLayout::BGRA;
    default:
        return std::nullopt;
    }
}

YUVMatrix frameMatrix(GstVideoColorMatrix matrix)
{
    switch (matrix) {
    case GST_VIDEO_COLOR_MATRIX_BT709:
        return YUVMatrix::BT709;
    case GST_VIDEO_COLOR_MATRIX_BT2020:
        return YUVMatrix::BT2020;
    case GST_VIDEO_COLOR_MATRIX_SMPTE240M:
        return YUVMatrix::SMPTE240M;
    // Besides BT.601 itself, this takes an unknown matrix and the RGB one.
    default:
        return YUVMatrix::BT601;
    }
}

std::optional<EncodedFrame> encodeSample(GstSample* sample, FrameEncoder& encoder)
{
    auto* caps = gst_sample_get_caps(sample);
    auto* buffer = gst_sample_get_buffer(sample);
    // Reading structure 0 below needs caps that hold at least one.
    if (!caps || !buffer || gst_caps_is_empty(caps))
        return std::nullopt;
    // This comes before the raw path because frameLayout has no entry for an encoded format and
    // would turn the sample away.
    if (gst_structure_has_name(gst_caps_get_structure(caps, 0), "image/jpeg"))
        return encodeJPEGSample(buffer, encoder);
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, caps))
        return std::nullopt;
    auto const layout = frameLayout(GST_VIDEO_INFO_FORMAT(&info));
    if (!layout)
        return std::nullopt;
    MappedVideoFrame mapped(info, buffer);
    if (!mapped.isMapped())
        return std::nullopt;
    auto const& video = mapped.frame();
    VideoFrame frame;
    frame.layout = *layout;
    auto const& colorimetry = GST_VIDEO_INFO_COLORIMETRY(&info);
    // A range the caps leave unknown counts as video range.
    frame.fullRange = colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255;
    frame.matrix = frameMatrix(colorimetry.matrix);
    // The size is the mapped frame's, since video metadata on the buffer overrides what the caps
    // say when it is mapped.
    frame.width = GST_VIDEO_FRAME_WIDTH(&video);
    frame.height = GST_VIDEO_FRAME_HEIGHT(&video);
    if (!fillPlanes(frame, video))
        return std::nullopt;
    return encoder.encode(frame);
}

} // namespace bridge
