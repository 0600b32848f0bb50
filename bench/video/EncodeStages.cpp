/*
 * Loads a raw YUY2 file into memory, prepares the buffers and encoders up front, then times a
 * table of named callables and prints each median beside that of the first. The separate passes
 * are chained through shared planes: the conversion fills the full-size I420 buffer, the scalers
 * read it and write the 1600x900 one, and the correction and the plane compressors are given that
 * smaller one. Their order in the table therefore matters. The clock counts the calling thread's
 * CPU time, so waits and work done on other threads do not show in the figures.
 */
#include "EncodeStages.h"

#include "video/FrameJPEGEncoder.h"
#include "video/JPEGEncoder.h"
#include "video/SourceManager.h"
#include "video/YUVToJPEGPlanes.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>
#include <time.h>

namespace bridge {

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kTargetWidth = 1600;
constexpr int kTargetHeight = 900;
constexpr int kRounds = 5;

// Readings can be subtracted only when both come from the same thread, since each thread has its
// own count.
double threadSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

/// CPU seconds per call of `work`, called with 0, 1, 2, … until `seconds` have passed; a failed call gives 0.
double secondsPerCall(std::function<bool(std::size_t)> const& work, double seconds)
{
    auto const started = threadSeconds();
    std::size_t calls = 0;
    while (threadSeconds() - started < seconds) {
        if (!work(calls))
            return 0;
        ++calls;
    }
    // The clock is read again because the last call may run past the budget: with 0.1 s and calls
    // of 30 ms, four calls start, and 0.12 / 4 still gives 30 ms.
    return (threadSeconds() - started) / static_cast<double>(calls);
}

struct Stage {
    std::string name;
    std::function<bool(std::size_t)> work;
};

// Takes a copy, so sorting leaves the caller's round order alone. Five values give the one at
// index 2; an even count gives the upper of the middle two.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The frame borrows its pixels from `bytes`, which must outlive it, and `index` must be below the
// number of whole frames. A packed YUY2 row is 3840 bytes, so frame 2 starts at 2 * 4,147,200 =
// 8,294,400.
VideoFrame yuy2Frame(std::vector<std::uint8_t> const& bytes, std::size_t index)
{
    VideoFrame frame;
    frame.layout = FrameLayout::YUY2;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.planes[0] = bytes.data() + index * kWidth * 2 * kHeight;
    frame.strides[0] = kWidth * 2;
    frame.matrix = YUVMatrix::BT709;
    return frame;
}

} // namespace

bool reportEncodeStages(std::filesystem::path const& yuy2File, double secondsPerStage)
{
    std::ifstream file(yuy2File, std::ios::binary);
    std::vector<std::uint8_t> const bytes { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
    // Division drops a partial frame at the end: 10,000,000 bytes give 2 frames. A file that
    // cannot be opened reads as empty and ends in the same early return as one that is too short.
    auto const frameCount = bytes.size() / (kWidth * 2 * kHeight);
    if (frameCount == 0)
        return false;
    auto const quality = *JPEGEncoder::turboJPEGQuality(SourceManager::kJPEGQuality);

    // The same pictures as the bare encode's input: BGRX at the output size.
    std::vector<CPUTexture> bgrx(frameCount);
    // One full-size buffer serves all frames in turn; just the scaled pictures are kept, at
    // 5,760,000 bytes each. This work is done before any timing starts.
    std::vector<std::uint8_t> fullBGRX(kWidth * 4 * kHeight);
    for (std::size_t index = 0; index < frameCount; ++index) {
        auto const frame = yuy2Frame(bytes, index);
        libyuv::YUY2ToARGB(frame.planes[0], kWidth * 2, fullBGRX.data(), kWidth * 4, kWidth, kHeight);
        auto& texture = bgrx[index];
        texture.width = kTargetWidth;
        texture.height = kTargetHeight;
        texture.bytesPerRow = kTargetWidth * 4;
        texture.pixels.resize(texture.bytesPerRow * kTargetHeight);
        libyuv::ARGBScale(fullBGRX.data(), kWidth * 4, kWidth, kHeight, texture.pixels.data(), kTargetWidth * 4,
            kTargetWidth, kTargetHeight, libyuv::kFilterBilinear);
    }

    JPEGEncoder bareEncoder;
    I420Planes full;
    full.resize(kWidth, kHeight);
    // The views are taken after the resize and used by the stages until the end, so the planes
    // must not be resized again.
    auto const fullView = full.view();
    I420Planes scaled;
    scaled.resize(kTargetWidth, kTargetHeight);
    auto const scaledView = scaled.view();
    std::vector<std::int16_t> scratch;
    auto const correction = YUVCorrection::toJPEG(YUVMatrix::BT709, false);
    YUVToJPEGPlanes fused;
    I420Planes fusedOut;
    FrameJPEGEncoder encoder(SourceManager::kJPEGQuality, 1600);
    auto* compressor = tjInitCompress();
    // The worst-case JPEG size for these dimensions, because the compress stages forbid TurboJPEG
    // to grow the buffer.
    std::vector<std::uint8_t> output(tjBufSize(kTargetWidth, kTargetHeight, TJSAMP_420));

    // A frame's plane pointers are const, but the views passed here belong to the local, non-const
    // `full` and `scaled`, which the stages write into.
    auto const mutableY = [](VideoFrame const& frame, int plane) {
        return const_cast<std::uint8_t*>(frame.planes[static_cast<std::size_t>(plane)]);
    };
    auto const stride = [](VideoFrame const& frame, int plane) {
        return static_cast<int>(frame.strides[static_cast<std::size_t>(plane)]);
    };
    auto const scaleWith = [&](libyuv::FilterMode filter) {
        // The filter is captured by value because the parameter is gone by the time the stage
        // runs; the buffers are captured by reference and live in the enclosing function.
        return [&, filter](std::size_t) {
            return libyuv::I420Scale(fullView.planes[0], stride(fullView, 0), fullView.planes[1], stride(fullView, 1),
                       fullView.planes[2], stride(fullView, 2), kWidth, kHeight, mutableY(scaledView, 0),
                       stride(scaledView, 0), mutableY(scaledView, 1), stride(scaledView, 1), mutableY(scaledView, 2),
                       stride(scaledView, 2), kTargetWidth, kTargetHeight, filter)
                == 0;
        };
    };
    auto const compressWith = [&](int flags) {
        return [&, flags](std::size_t) {
            unsigned char const* planes[3] = { scaledView.planes[0], scaledView.planes[1], scaledView.planes[2] };
            int const strides[3] = { stride(scaledView, 0), stride(scaledView, 1), stride(scaledView, 2) };
            // TurboJPEG takes both by address and overwrites the size with the JPEG's length, so
            // each call starts again from the full capacity.
            auto* out = output.data();
            unsigned long size = output.size();
            return tjCompressFromYUVPlanes(compressor, planes, kTargetWidth, strides, kTargetHeight, TJSAMP_420, &out,
                       &size, quality, TJFLAG_NOREALLOC | flags)
                == 0;
        };
    };
    // The bare encode must stay first, as its times are the divisor for the ratios. Conversion
    // must precede the scalers, and these the correction and compression, so that each finds its
    // input planes filled.
    std::vector<Stage> stages {
        { "bare BGRX encode 1600x900",
            [&](std::size_t call) {
                // The call number wraps round the file: with 3 frames, calls 0 to 4 use pictures
                // 0, 1, 2, 0, 1.
                return bareEncoder.encode(bgrx[call % frameCount], SourceManager::kJPEGQuality).has_value();
            } },
        { "convert YUY2 to I420 1920x1080 (libyuv)",
            [&](std::size_t call) {
                auto const frame = yuy2Frame(bytes, call % frameCount);
                return libyuv::YUY2ToI420(frame.planes[0], kWidth * 2, mutableY(fullView, 0), stride(fullView, 0),
                           mutableY(fullView, 1), stride(fullView, 1), mutableY(fullView, 2), stride(fullView, 2),
                           kWidth, kHeight)
                    == 0;
            } },
        { "scale I420 to 1600x900, libyuv bilinear", scaleWith(libyuv::kFilterBilinear) },
        { "scale I420 to 1600x900, libyuv box", scaleWith(libyuv::kFilterBox) },
        { "scale I420 to 1600x900, libyuv linear (across only)", scaleWith(libyuv::kFilterLinear) },
        { "scale I420 to 1600x900, libyuv nearest", scaleWith(libyuv::kFilterNone) },
        { "level and matrix correction 1600x900",
            [&](std::size_t) {
                correctToJPEG(scaledView, correction, scratch);
                return true;
            } },
        { "compress I420 planes 1600x900 (TurboJPEG)", compressWith(0) },

        { "compress I420 planes 1600x900, fast DCT", compressWith(TJFLAG_FASTDCT) },

        { "fused convert + scale + correction to 1600x900",
            [&](std::size_t call) {
                return fused.convert(yuy2Frame(bytes, call % frameCount), kTargetWidth, kTargetHeight, fusedOut);
            } },
        { "the encoder's whole frame (FrameJPEGEncoder)",
            [&](std::size_t call) { return encoder.encode(yuy2Frame(bytes, call % frameCount)).has_value(); } },
    };
    // Rounds of every stage in turn, so that a change in the machine's load moves all of them alike; medians.
    std::vector<std::vector<double>> times(stages.size());
    for (int round = 0; round < kRounds; ++round) {
        for (std::size_t index = 0; index < stages.size(); ++index) {
            auto const& stage = stages[index];
            // The budget is split over the rounds: 5 s per stage means 1 s in each of the 5
            // rounds.
            auto const seconds = secondsPerCall(stage.work, secondsPerStage / kRounds);
            if (seconds <= 0) {
                std::fprintf(stderr, "stage failed: %s\n", stage.name.c_str());
                // The compressor is a raw handle, so this early exit has to release it as the
                // normal path does.
                tjDestroy(compressor);
                return false;
            }
            times[index].push_back(seconds);
        }
    }
    tjDestroy(compressor);
    auto const bare = median(times[0]);
    std::printf("stages of a YUY2 1920x1080 frame (HD matrix, video levels) to a 1600x900 JPEG, CPU per frame, "
                "median of %d rounds:\n",
        kRounds);
    for (std::size_t index = 0; index < stages.size(); ++index) {
        auto const seconds = median(times[index]);
        // Seconds become milliseconds, and the ratio is taken from the unrounded medians: 3 ms
        // against a bare 2 ms prints 1.50.
        std::printf("    %-52s %6.3f ms  %5.2f x bare\n", stages[index].name.c_str(), seconds * 1e3, seconds / bare);
    }
    return true;
}

} // namespace bridge
