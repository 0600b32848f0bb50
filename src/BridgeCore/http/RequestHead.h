#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bridge {

inline constexpr std::string_view kHeadTerminator = "\r\n\r\n";

/// Where a piece of text lies in the bytes of a request. A head keeps places, not copies, so that it stays valid
/// while the request's buffer grows and moves, and so that a huge target is never copied.
struct TextPlace {
    std::size_t at = 0;
    std::size_t length = 0;

    std::string_view in(std::string_view received) const { return received.substr(at, length); }
    friend bool operator==(TextPlace const&, TextPlace const&) = default;
};

/// The head of one request, taken apart once: framing reads its Content-Length, routing its method and
/// target, the control-origin rule its Origin value.
struct RequestHead {
    /// Bytes up to and including the first CR LF CR LF.
    std::size_t length = 0;
    /// Both empty when the request line has fewer than two tokens.
    TextPlace method;
    TextPlace target;
    /// The announced body length; only decides when to stop reading.
    std::int64_t contentLength = 0;
    /// The value of the first Origin line, trimmed; none without such a line.
    std::optional<TextPlace> origin;

    bool hasRequestLine() const { return method.length > 0; }
};

/// Reads a head's lines as they arrive and keeps what it found (the request line, the first Origin, the last
/// Content-Length), so that every byte is looked at once: completing a huge head costs no more than its last piece.
class RequestHeadReader {
public:
    enum class Progress {
        Reading,
        /// The CR LF CR LF has arrived; `head()` is the whole head.
        Complete,
        /// A byte of the head is not UTF-8: it never completes, whatever follows.
        NotUTF8,
    };

    /// `received` is every byte so far: what an earlier call saw, followed by what arrived since.
    Progress read(std::string_view received);
    RequestHead& head() { return m_head; }

private:
    void readLine(std::string_view received, std::string_view line);
    void readHeaderLine(std::string_view line);
    void checkUTF8(std::string_view received, std::size_t upTo);

    Progress m_progress = Progress::Reading;
    RequestHead m_head;
    std::size_t m_scanned = 0; // every LF before this has been read
    std::size_t m_lineStart = 0; // the line that LF ends
    std::size_t m_headerLineStart = 0; // the line that CR LF ends, which may hold LF lines
    std::size_t m_checkedUTF8 = 0;
    std::size_t m_linesRead = 0; // lines that are not empty; the first is the request line
};

/// The head of the bytes received so far; nullopt while there is no CR LF CR LF or when the head is not UTF-8.
std::optional<RequestHead> parseRequestHead(std::string_view received);

/// The Content-Length of one header line ended by CR LF: the name is compared ignoring case and not trimmed
/// (a space before the colon makes it another header), the value trimmed; not an integer counts as 0.
std::optional<std::int64_t> contentLengthOfLine(std::string_view line);

/// The Origin value of one line (lines end at CR LF or LF): the line trimmed, its first seven characters
/// "origin:" in any case, the rest trimmed. The line must be UTF-8.
std::optional<std::string_view> originOfLine(std::string_view line);

} // namespace bridge
