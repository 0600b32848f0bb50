#include "RequestHead.h"

#include "support/Text.h"

#include <strings.h>

namespace bridge {

namespace {

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

/// The next token after `from`, tokens being runs of anything but a space.
std::string_view nextToken(std::string_view line, std::size_t& from)
{
    auto const start = line.find_first_not_of(' ', from);
    if (start == std::string_view::npos) {
        from = line.size();
        return {};
    }
    auto end = line.find(' ', start);
    if (end == std::string_view::npos)
        end = line.size();
    from = end;
    return line.substr(start, end - start);
}

void readRequestLine(std::string_view line, RequestHead& head)
{
    auto const trimmed = text::trimmed(line);
    std::size_t position = 0;
    auto const method = nextToken(trimmed, position);
    auto const target = nextToken(trimmed, position);
    if (method.empty() || target.empty())
        return;
    head.method = std::string(method);
    head.target = std::string(target);
}

/// Calls `use` with each piece of `text` between separators, without a last empty piece after a final separator.
template<typename Use> void forEachPiece(std::string_view text, std::string_view separator, Use&& use)
{
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find(separator, start);
        if (end == std::string_view::npos)
            end = text.size();
        use(text.substr(start, end - start));
        start = end + separator.size();
    }
}

} // namespace

std::optional<std::size_t> findHeadEnd(std::string_view received, std::size_t from)
{
    auto const terminator = received.find(kHeadTerminator, from);
    if (terminator == std::string_view::npos)
        return std::nullopt;
    return terminator + kHeadTerminator.size();
}

std::optional<std::int64_t> contentLengthOfLine(std::string_view line)
{
    // Split at the first colon only; empty pieces are dropped, so "Name:" alone is no header.
    auto const colon = line.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    auto const name = line.substr(0, colon);
    auto const value = line.substr(colon + 1);
    if (name.empty() || value.empty() || !equalsIgnoringASCIICase(name, "Content-Length"))
        return std::nullopt;
    return text::parseDecimalInteger(text::trimmed(value)).value_or(0);
}

std::optional<std::string_view> originOfLine(std::string_view line)
{
    constexpr std::string_view kName = "origin:";
    auto const trimmed = text::trimmed(line);
    // Only ASCII letters lower-case to the letters of "origin", so comparing seven bytes ignoring ASCII case
    // is the same test as lower-casing the whole line, at no cost per line.
    if (trimmed.size() < kName.size() || !equalsIgnoringASCIICase(trimmed.substr(0, kName.size()), kName))
        return std::nullopt;
    return text::trimmed(trimmed.substr(kName.size()));
}

std::optional<RequestHead> parseRequestHead(std::string_view received)
{
    auto const headLength = findHeadEnd(received);
    if (!headLength)
        return std::nullopt;
    auto const text = received.substr(0, *headLength);
    if (!text::isValidUTF8(text))
        return std::nullopt;

    RequestHead head;
    head.length = *headLength;
    bool sawRequestLine = false;
    forEachPiece(text, "\r\n", [&](std::string_view line) {
        if (auto const length = contentLengthOfLine(line))
            head.contentLength = *length;
        // The request line and Origin are read from lines ended by LF as well as CR LF.
        forEachPiece(line, "\n", [&](std::string_view subLine) {
            if (subLine.empty())
                return;
            if (!sawRequestLine) {
                sawRequestLine = true;
                readRequestLine(subLine, head);
            }
            if (!head.origin) {
                if (auto const origin = originOfLine(subLine))
                    head.origin = std::string(*origin);
            }
        });
    });
    return head;
}

} // namespace bridge
