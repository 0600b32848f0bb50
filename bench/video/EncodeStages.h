#pragma once

#include <filesystem>

namespace bridge {

/// Prints what each stage of a capture card's frame (YUY2 1920 x 1080, HD matrix, video levels) to a 1600 x 900 JPEG
/// costs on this thread, as a ratio to a bare TurboJPEG encode of the 1600 x 900 output measured in the same run:
/// the stages as separate passes (convert, scale with each of libyuv's filters, level and matrix correction,
/// compress), the fused pass the encoder takes, and the encoder's whole frame. `yuy2File` holds whole frames.
/// False when the file holds no frame or an encode fails.
bool reportEncodeStages(std::filesystem::path const& yuy2File, double secondsPerStage);

} // namespace bridge
