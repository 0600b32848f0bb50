/*
 * Prepares the texts that make a viewer application extract a drawing, and checks what comes back.
 * The extraction script gets its output path filled in, window bounds are worked out from the main
 * screen's frames, and both the script's path and the bounds go into an AppleScript that opens the
 * drawing and runs the script. The resulting document is then either accepted as it stands or
 * turned into a failure. The functions keep no state between calls.
 */
#include "vwx/VWXImportSteps.h"

#include "support/Text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <random>

namespace bridge {

MainScreenFrames mainScreenFramesFromTopLeft(ScreenFrame geometry, ScreenFrame availableGeometry)
{
    // The main screen's bottom edge becomes y = 0.
    auto const bottom = geometry.y + geometry.height;
    // Flips y: on a 1080 high screen at y = 0, an area at y = 25 with height 975 ends at 1000 and
    // gets y = 80.
    auto const flipped = [&](ScreenFrame r) {
        return ScreenFrame { r.x, bottom - (r.y + r.height), r.width, r.height };
    };
    return { flipped(geometry), flipped(availableGeometry) };
}

} // namespace bridge

namespace bridge::vwx {

std::string escapedForQuotedString(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        if (c == '\\' || c == '"')
            result.push_back('\\');
        result.push_back(c);
    }
    return result;
}

std::string filledExtractionScript(std::string_view script, std::string_view outputPath)
{
    constexpr std::string_view kPlaceholder = "__OUTPUT_PATH__";
    auto const escaped = escapedForQuotedString(outputPath);
    std::string result;
    std::size_t start = 0;
    // The search runs over the script and not the result, so a placeholder inside the output path
    // is not replaced again.
    while (true) {
        auto const found = script.find(kPlaceholder, start);
        if (found == std::string_view::npos)
            break;
        result.append(script.substr(start, found - start));
        result.append(escaped);
        start = found + kPlaceholder.size();
    }
    result.append(script.substr(start));
    return result;
}

namespace {

bool isUsable(ScreenFrame const& r)
{
    // Converting a double outside the integer's range is undefined, so NaN, infinities and huge
    // values must be refused before truncated() sees them.
    constexpr double kLimit = 1e9;
    for (double v : { r.x, r.y, r.width, r.height }) {
        if (!std::isfinite(v) || std::fabs(v) > kLimit)
            return false;
    }
    return true;
}

std::int64_t truncated(double value)
{
    return static_cast<std::int64_t>(std::trunc(value));
}

} // namespace

std::string windowBoundsText(std::optional<MainScreenFrames> const& mainScreen)
{
    ScreenFrame frame { 0, 0, 1920, 1080 };
    ScreenFrame visible = frame;
    // The top edge combines both frames, so one unusable frame discards the pair.
    if (mainScreen && isUsable(mainScreen->frame) && isUsable(mainScreen->visibleFrame)) {
        frame = mainScreen->frame;
        visible = mainScreen->visibleFrame;
    }
    auto const width = std::min<std::int64_t>(truncated(visible.width * 0.46), 720);
    auto const height = std::min<std::int64_t>(truncated(visible.height * 0.48), 480);
    auto const left = truncated(visible.x + visible.width / 2) - width / 2;
    // Turns the bottom-up centre back into a distance from the top. The default 1920 by 1080
    // screen gives "{600, 300, 1320, 780}": left, top, right, bottom.
    auto const top = truncated((frame.y + frame.height) - (visible.y + visible.height / 2)) - height / 2;
    return "{" + std::to_string(left) + ", " + std::to_string(top) + ", " + std::to_string(left + width) + ", "
        + std::to_string(top + height) + "}";
}

std::string appleScriptText(std::filesystem::path const& scriptPath, std::filesystem::path const& drawingPath,
    std::string_view bundleIdentifier, std::string_view boundsText)
{
    std::string text;
    text += "set pySource to read POSIX file \"";
    text += escapedForQuotedString(scriptPath.native());
    text += "\"\nset drawingFile to POSIX file \"";
    text += escapedForQuotedString(drawingPath.native());
    text += "\"\nwith timeout of 900 seconds\n    tell application id \"";
    text += bundleIdentifier;
    // The bounds are set before and after opening, each in its own try, so that a missing window
    // does not stop the extraction.
    text += "\"\n        try\n            set bounds of window 1 to ";
    text += boundsText;
    text += "\n        end try\n        open drawingFile without notification of file conversion\n        try\n"
            "            set bounds of window 1 to ";
    text += boundsText;
    text += "\n        end try\n        run Python script pySource\n        quit\n    end tell\nend timeout";
    return text;
}

std::string workFolderName(std::array<std::uint8_t, 16> bytes)
{
    // Sets the version 4 and variant bits of a random UUID: 0xAB becomes 0x4B here, and 0xFF
    // becomes 0xBF in byte 8.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    constexpr char kDigits[] = "0123456789ABCDEF";
    std::string name = "OrvandoRuvozeVWX-";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            name.push_back('-');
        name.push_back(kDigits[bytes[i] >> 4]);
        name.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return name;
}

std::string newWorkFolderName()
{
    std::random_device source;
    std::array<std::uint8_t, 16> bytes {};
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        auto const word = source();
        for (std::size_t j = 0; j < 4; ++j)
            bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
    }
    return workFolderName(bytes);
}

std::filesystem::path temporaryFolder(char const* tmpdirValue)
{
    // A null, empty or relative value falls through to /tmp.
    if (tmpdirValue && tmpdirValue[0] == '/')
        return std::filesystem::path(tmpdirValue);
    return "/tmp";
}

std::string decodedTrimmedText(std::string_view bytes)
{
    std::string decoded;
    decoded.reserve(bytes.size());
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        auto const start = offset;
        if (text::decodeCodePoint(bytes, offset)) {
            decoded.append(bytes.substr(start, offset - start));
        } else {
            decoded.append("\xEF\xBF\xBD");
            // Resumes one byte after the failed start, wherever the decoder left the offset, so
            // later valid text is kept.
            offset = start + 1;
        }
    }
    return std::string(text::trimmed(decoded));
}

VWXInspectResult validatedViewerResult(std::optional<std::vector<std::uint8_t>> const& document)
{
    if (document) {
        // With exceptions turned off, malformed JSON comes back as a discarded value.
        auto const parsed = nlohmann::json::parse(document->begin(), document->end(), nullptr, false);
        if (!parsed.is_discarded() && parsed.is_object()) {
            auto const ok = parsed.find("ok");
            auto const objects = parsed.find("objects");
            // An empty objects array is accepted; a single element that is not an object rejects
            // the document.
            bool const accepted = ok != parsed.end() && ok->is_boolean() && ok->get<bool>() && objects != parsed.end()
                && objects->is_array()
                && std::all_of(objects->begin(), objects->end(), [](auto const& o) { return o.is_object(); });
            if (accepted)
                return *document;
            // Also reached when ok is true but objects is malformed; without an error string the
            // result is InvalidViewerResponse.
            auto const error = parsed.find("error");
            if (error != parsed.end() && error->is_string())
                return VWXViewerExtractorFailure { VWXViewerExtractorError::ViewerFailed, error->get<std::string>() };
        }
    }
    return VWXViewerExtractorFailure { VWXViewerExtractorError::InvalidViewerResponse, {} };
}

} // namespace bridge::vwx
