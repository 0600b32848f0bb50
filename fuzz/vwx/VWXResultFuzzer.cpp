// The document the extraction script writes, and the Viewer's output, as arbitrary bytes: an accepted document is
// handed on byte for byte and really is what the Studio expects, a refusal carries a message that can go into a
// reply, and the texts built for the Viewer keep quoted strings closed.
#include "support/Text.h"
#include "vwx/VWXImportSteps.h"
#include "vwx/VWXViewerExtractorError.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

bool isExtraction(nlohmann::json const& document)
{
    if (!document.is_object())
        return false;
    auto const ok = document.find("ok");
    auto const objects = document.find("objects");
    return ok != document.end() && *ok == true && objects != document.end() && objects->is_array()
        && std::all_of(objects->begin(), objects->end(), [](auto const& object) { return object.is_object(); });
}

void checkResult(std::vector<std::uint8_t> const& bytes)
{
    auto const result = bridge::vwx::validatedViewerResult(bytes);
    auto const parsed = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (auto const* accepted = std::get_if<std::vector<std::uint8_t>>(&result)) {
        require(*accepted == bytes);
        require(!parsed.is_discarded() && isExtraction(parsed));
        return;
    }
    auto const& failure = std::get<bridge::VWXViewerExtractorFailure>(result);
    require(parsed.is_discarded() || !isExtraction(parsed));
    require(failure.error == bridge::VWXViewerExtractorError::ViewerFailed
        || failure.error == bridge::VWXViewerExtractorError::InvalidViewerResponse);
    auto const text = bridge::message(failure);
    require(!text.empty() && bridge::text::isValidUTF8(text));
}

void checkViewerOutput(std::string_view bytes)
{
    auto const decoded = bridge::vwx::decodedTrimmedText(bytes);
    require(bridge::text::isValidUTF8(decoded));
    require(bridge::text::trimmed(decoded) == decoded);
    if (bridge::text::isValidUTF8(bytes))
        require(decoded == bridge::text::trimmed(bytes));
}

void checkEscaping(std::string_view bytes)
{
    auto const escaped = bridge::vwx::escapedForQuotedString(bytes);
    std::string unescaped;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        // Inside double quotes a bare quote would end the string early.
        require(escaped[i] != '"');
        if (escaped[i] == '\\') {
            require(i + 1 < escaped.size() && (escaped[i + 1] == '\\' || escaped[i + 1] == '"'));
            ++i;
        }
        unescaped.push_back(escaped[i]);
    }
    require(unescaped == bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::vector<std::uint8_t> const bytes(data, data + size);
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    checkResult(bytes);
    checkViewerOutput(text);
    checkEscaping(text);
    return 0;
}
