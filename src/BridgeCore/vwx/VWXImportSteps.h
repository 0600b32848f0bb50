#pragma once

#include "vwx/VWXViewerExtractorError.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace bridge {

/// A screen rectangle in points, origin at the bottom left of the main screen, y growing upwards.
struct ScreenFrame {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    friend bool operator==(ScreenFrame const&, ScreenFrame const&) = default;
};

/// The main screen: its whole frame and the part not covered by the menu bar and the dock.
struct MainScreenFrames {
    ScreenFrame frame;
    ScreenFrame visibleFrame;

    friend bool operator==(MainScreenFrames const&, MainScreenFrames const&) = default;
};

/// Called on the import thread, so it must be safe to call from any thread; nullopt when there is no main screen.
using MainScreenFramesProvider = std::function<std::optional<MainScreenFrames>()>;

/// Converts the main screen's geometry and available geometry, given with the origin at the top left and y
/// growing downwards (as Qt's QScreen reports them), into bottom-left-origin frames.
MainScreenFrames mainScreenFramesFromTopLeft(ScreenFrame geometry, ScreenFrame availableGeometry);

using VWXInspectResult = std::variant<std::vector<std::uint8_t>, VWXViewerExtractorFailure>;

} // namespace bridge

namespace bridge::vwx {

/// Backslashes doubled, then double quotes preceded by a backslash: the text is then safe between double quotes
/// in both Python and AppleScript.
std::string escapedForQuotedString(std::string_view text);

/// The extraction script with every "__OUTPUT_PATH__" replaced by the escaped output path.
std::string filledExtractionScript(std::string_view script, std::string_view outputPath);

/// "{left, top, right, bottom}" of a window of at most 720 x 480 points centred on the main screen's usable area,
/// in top-left-origin coordinates; a 1920 x 1080 screen is assumed when there is none.
std::string windowBoundsText(std::optional<MainScreenFrames> const& mainScreen);

/// The AppleScript that has the Viewer open the drawing and run the script (paths unescaped; escaped here).
std::string appleScriptText(std::filesystem::path const& scriptPath, std::filesystem::path const& drawingPath,
    std::string_view bundleIdentifier, std::string_view boundsText);

/// "OrvandoRuvozeVWX-" and a version-4 UUID in upper-case canonical form, from 16 random bytes.
std::string workFolderName(std::array<std::uint8_t, 16> randomBytes);
std::string newWorkFolderName();

/// The per-user temporary folder: the value of TMPDIR when it is an absolute path, otherwise /tmp.
std::filesystem::path temporaryFolder(char const* tmpdirValue);

/// Program output as UTF-8, invalid sequences replaced by U+FFFD, trimmed of white space and line breaks.
std::string decodedTrimmedText(std::string_view bytes);

/// Judges the document the script wrote (nullopt: it could not be read). Accepted: an object whose "ok" is true
/// and whose "objects" is an array of objects, returned byte for byte.
VWXInspectResult validatedViewerResult(std::optional<std::vector<std::uint8_t>> const& document);

} // namespace bridge::vwx
