#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace bridge {

/// The output buffer a TurboJPEG compressor writes into with TJFLAG_NOREALLOC: allocated by TurboJPEG, kept at the
/// largest size asked so far, so that a steady stream of frames allocates once.
class TurboJPEGOutput {
public:
    TurboJPEGOutput() = default;
    ~TurboJPEGOutput();
    TurboJPEGOutput(TurboJPEGOutput const&) = delete;
    TurboJPEGOutput& operator=(TurboJPEGOutput const&) = delete;

    /// Room for the worst-case 4:2:0 JPEG of this size; false when TurboJPEG cannot give it.
    [[nodiscard]] bool reserve(int width, int height);

    /// Runs one compression that writes into the buffer (its pointer and size, in and out) and copies the file out.
    template<typename Compress> std::optional<std::vector<std::uint8_t>> compress(Compress&& compressInto)
    {
        auto* output = m_buffer;
        unsigned long size = m_capacity;
        if (!output || compressInto(&output, &size) != 0)
            return std::nullopt;
        return std::vector<std::uint8_t>(output, output + size);
    }

private:
    unsigned char* m_buffer = nullptr;
    unsigned long m_capacity = 0;
};

} // namespace bridge
