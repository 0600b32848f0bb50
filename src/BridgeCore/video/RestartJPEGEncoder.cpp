#include "video/RestartJPEGEncoder.h"

#include <csetjmp>
#include <cstdio>
#include <limits>
#include <new>
#include <utility>

#include <jpeglib.h>

namespace bridge {

namespace {

constexpr std::size_t kFirstOutputCapacity = std::size_t { 64 } * 1024;
// TurboJPEG switches to the accurate DCT from this quality on; below it, to the fast one.
constexpr int kAccurateDCTQuality = 96;

} // namespace

/// libjpeg reports errors through a callback that must not return; it jumps back into `compress` instead of the
/// library's default of ending the process. Its messages are dropped: encoding failures are silent.
struct RestartJPEGEncoder::Codec {
    struct ErrorManager {
        jpeg_error_mgr library {};
        std::jmp_buf jump {};
    };

    /// The output goes into one growing buffer, kept between frames so that a frame allocates nothing.
    struct Destination {
        jpeg_destination_mgr library {};
        std::vector<std::uint8_t> bytes;
    };

    jpeg_compress_struct info {};
    ErrorManager error;
    Destination destination;
    std::vector<JSAMPROW> rows;
    bool created = false;
    // The settings stay in the compressor between images; they are set again only when these change.
    std::optional<std::pair<int, Restarts>> configuredFor;

    static Codec& of(j_compress_ptr info) { return *static_cast<Codec*>(info->client_data); }

    [[noreturn]] static void leave(j_common_ptr info)
    {
        std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
    }
    static void dropMessage(j_common_ptr) { }
    static void dropMessage(j_common_ptr, int) { }

    static void startOutput(j_compress_ptr info)
    {
        auto& bytes = of(info).destination.bytes;
        try {
            if (bytes.size() < kFirstOutputCapacity)
                bytes.resize(kFirstOutputCapacity);
        } catch (std::bad_alloc const&) {
            leave(reinterpret_cast<j_common_ptr>(info));
        }
        info->dest->next_output_byte = bytes.data();
        info->dest->free_in_buffer = bytes.size();
    }

    /// libjpeg calls this with the whole buffer full.
    static boolean growOutput(j_compress_ptr info)
    {
        auto& bytes = of(info).destination.bytes;
        auto const used = bytes.size();
        try {
            bytes.resize(used * 2);
        } catch (std::bad_alloc const&) {
            leave(reinterpret_cast<j_common_ptr>(info));
        }
        info->dest->next_output_byte = bytes.data() + used;
        info->dest->free_in_buffer = bytes.size() - used;
        return TRUE;
    }

    static void finishOutput(j_compress_ptr) { }

    std::size_t outputSize() const { return destination.bytes.size() - info.dest->free_in_buffer; }
};

RestartJPEGEncoder::RestartJPEGEncoder()
    : m_codec(std::make_unique<Codec>())
{
    auto& codec = *m_codec;
    codec.info.err = jpeg_std_error(&codec.error.library);
    codec.error.library.error_exit = Codec::leave;
    codec.error.library.output_message = Codec::dropMessage;
    codec.error.library.emit_message = Codec::dropMessage;
    if (setjmp(codec.error.jump))
        return;
    jpeg_create_compress(&codec.info);
    codec.info.client_data = &codec;
    codec.destination.library.init_destination = Codec::startOutput;
    codec.destination.library.empty_output_buffer = Codec::growOutput;
    codec.destination.library.term_destination = Codec::finishOutput;
    codec.info.dest = &codec.destination.library;
    codec.created = true;
}

RestartJPEGEncoder::~RestartJPEGEncoder()
{
    if (m_codec->created)
        jpeg_destroy_compress(&m_codec->info);
}

std::optional<std::vector<std::uint8_t>> RestartJPEGEncoder::encode(
    std::uint8_t const* pixels, int width, std::size_t bytesPerRow, int height, int quality, Restarts restarts)
{
    if (!m_codec->created || !pixels || width <= 0 || height <= 0 || quality < 1 || quality > 100
        || bytesPerRow < static_cast<std::size_t>(width) * 4 || width > static_cast<int>(JPEG_MAX_DIMENSION)
        || height > static_cast<int>(JPEG_MAX_DIMENSION))
        return std::nullopt;
    m_codec->rows.resize(static_cast<std::size_t>(height));
    for (std::size_t row = 0; row < m_codec->rows.size(); ++row)
        m_codec->rows[row] = const_cast<JSAMPROW>(pixels + row * bytesPerRow); // libjpeg only reads them
    if (!compress(width, height, quality, restarts))
        return std::nullopt;
    auto const& bytes = m_codec->destination.bytes;
    return std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(m_codec->outputSize()));
}

void RestartJPEGEncoder::configure(int quality, Restarts restarts)
{
    auto* info = &m_codec->info;
    info->input_components = 4;
    info->in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(info);
    jpeg_set_quality(info, quality, TRUE);
    info->dct_method = quality >= kAccurateDCTQuality ? JDCT_ISLOW : JDCT_FASTEST;
    jpeg_set_colorspace(info, JCS_YCbCr);
    info->comp_info[0].h_samp_factor = 2;
    info->comp_info[0].v_samp_factor = 2;
    for (int component = 1; component < 3; ++component) {
        info->comp_info[component].h_samp_factor = 1;
        info->comp_info[component].v_samp_factor = 1;
    }
    info->restart_in_rows = restarts == Restarts::EveryMCURow ? 1 : 0;
    m_codec->configuredFor = std::pair(quality, restarts);
}

// Nothing with a destructor may live in this frame: an error jumps out of libjpeg back to the setjmp below.
bool RestartJPEGEncoder::compress(int width, int height, int quality, Restarts restarts)
{
    auto& codec = *m_codec;
    auto* info = &codec.info;
    if (setjmp(codec.error.jump)) {
        jpeg_abort_compress(info);
        codec.configuredFor.reset();
        return false;
    }
    info->image_width = static_cast<JDIMENSION>(width);
    info->image_height = static_cast<JDIMENSION>(height);
    if (codec.configuredFor != std::pair(quality, restarts))
        configure(quality, restarts);
    jpeg_start_compress(info, TRUE);
    while (info->next_scanline < info->image_height) {
        auto const done = info->next_scanline;
        jpeg_write_scanlines(info, codec.rows.data() + done, info->image_height - done);
    }
    jpeg_finish_compress(info);
    return true;
}

} // namespace bridge
