#include "RequestHead.h"

#include "support/Text.h"

#include <cstring>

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

TextPlace placeIn(std::string_view received, std::string_view piece)
{
    return TextPlace { static_cast<std::size_t>(piece.data() - received.data()), piece.size() };
}

void readRequestLine(std::string_view received, std::string_view line, RequestHead& head)
{
    auto const trimmed = text::trimmed(line);
    std::size_t position = 0;
    auto const method = nextToken(trimmed, position);
    auto const target = nextToken(trimmed, position);
    if (method.empty() || target.empty())
        return;
    head.method = placeIn(received, method);
    head.target = placeIn(received, target);
}

} // namespace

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

void RequestHeadReader::readLine(std::string_view received, std::string_view line)
{
    if (line.empty())
        return;
    if (++m_linesRead == 1)
        readRequestLine(received, line, m_head);
    // Trimming only shortens a line and only removes white space, so a line shorter than "origin:", or one that
    // begins with an ASCII byte that is neither white space nor "o", is no Origin line.
    auto const first = static_cast<unsigned char>(line.front());
    bool const mayBeOrigin
        = first >= 0x80 || first == 'o' || first == 'O' || first == ' ' || (first >= 0x09 && first <= 0x0D);
    if (!m_head.origin && line.size() >= 7 && mayBeOrigin) {
        if (auto const origin = originOfLine(line))
            m_head.origin = placeIn(received, *origin);
    }
}

void RequestHeadReader::readHeaderLine(std::string_view line)
{
    constexpr std::string_view kName = "content-length:";
    if (line.size() < kName.size() || !equalsIgnoringASCIICase(line.substr(0, kName.size()), kName))
        return;
    if (auto const length = contentLengthOfLine(line))
        m_head.contentLength = *length;
}

// A head split just before a byte that starts a character is UTF-8 exactly when both pieces are, so each piece is
// checked once, as it arrives; only a character still unfinished at the end waits for the next piece.
void RequestHeadReader::checkUTF8(std::string_view received, std::size_t upTo)
{
    auto const isContinuation
        = [&](std::size_t at) { return (static_cast<unsigned char>(received[at]) & 0xC0) == 0x80; };
    auto end = upTo;
    if (end == received.size() && end > m_checkedUTF8) {
        auto start = end - 1;
        while (start > m_checkedUTF8 && end - start < 4 && isContinuation(start))
            --start;
        if (static_cast<unsigned char>(received[start]) >= 0x80 && !(end - start == 4 && isContinuation(start)))
            end = start;
    }
    if (end <= m_checkedUTF8)
        return;
    if (!text::isValidUTF8(received.substr(m_checkedUTF8, end - m_checkedUTF8)))
        m_progress = Progress::NotUTF8;
    m_checkedUTF8 = end;
}

RequestHeadReader::Progress RequestHeadReader::read(std::string_view received)
{
    if (m_progress != Progress::Reading)
        return m_progress;
    auto const* const bytes = received.data();
    std::optional<std::size_t> headEnd;
    // Lines end at LF; a line ended by CR LF is also a header line. The request line and Origin are read from the
    // first, Content-Length from the second.
    while (m_scanned < received.size()) {
        auto const* const found
            = static_cast<char const*>(std::memchr(bytes + m_scanned, '\n', received.size() - m_scanned));
        if (!found) {
            m_scanned = received.size();
            break;
        }
        auto const at = static_cast<std::size_t>(found - bytes);
        m_scanned = at + 1;
        bool const crlf = at > 0 && bytes[at - 1] == '\r';
        auto const lineEnd = crlf ? at - 1 : at;
        readLine(received, received.substr(m_lineStart, lineEnd - m_lineStart));
        m_lineStart = at + 1;
        if (!crlf)
            continue;
        readHeaderLine(received.substr(m_headerLineStart, lineEnd - m_headerLineStart));
        m_headerLineStart = at + 1;
        if (at >= 3 && bytes[at - 3] == '\r' && bytes[at - 2] == '\n') {
            headEnd = at + 1;
            break;
        }
    }
    checkUTF8(received, headEnd.value_or(received.size()));
    if (m_progress == Progress::Reading && headEnd) {
        m_head.length = *headEnd;
        m_progress = Progress::Complete;
    }
    return m_progress;
}

std::optional<RequestHead> parseRequestHead(std::string_view received)
{
    RequestHeadReader reader;
    if (reader.read(received) != RequestHeadReader::Progress::Complete)
        return std::nullopt;
    return reader.head();
}

} // namespace bridge
