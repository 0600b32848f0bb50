#include "RequestTarget.h"

#include "support/Text.h"
#include "support/URLCodec.h"

#include <uriparser/Uri.h>

#include <algorithm>
#include <array>
#include <memory>

namespace bridge {

namespace {

std::string textRange(UriTextRangeA const& range)
{
    if (!range.first || !range.afterLast)
        return {};
    return std::string(range.first, static_cast<std::size_t>(range.afterLast - range.first));
}

struct UriDeleter {
    void operator()(UriUriA* uri) const
    {
        uriFreeUriMembersA(uri);
        delete uri;
    }
};

// Items are split at "&" and decoded with their length: a decoded NUL is a byte like any other, so "fps=20%00" is no
// integer and "fps%00x" is no "fps".
std::optional<std::int64_t> firstFPSItem(std::string_view query)
{
    for (;;) {
        auto const end = query.find('&');
        auto const item = query.substr(0, end);
        auto const equals = item.find('=');
        auto const name = item.substr(0, equals);
        // Nothing longer than "%66%70%73" decodes to "fps", so a long item is passed over without decoding it.
        if (name.size() <= 9 && percentDecoded(name) == "fps") {
            if (equals == std::string_view::npos)
                return std::nullopt;
            auto const value = percentDecoded(item.substr(equals + 1));
            return value ? text::parseDecimalInteger(*value) : std::nullopt;
        }
        if (end == std::string_view::npos)
            return std::nullopt;
        query.remove_prefix(end + 1);
    }
}

std::optional<std::int64_t> firstFPSItem(UriUriA const& uri)
{
    if (!uri.query.first || !uri.query.afterLast)
        return std::nullopt;
    return firstFPSItem(
        std::string_view(uri.query.first, static_cast<std::size_t>(uri.query.afterLast - uri.query.first)));
}

using ByteSet = std::array<bool, 256>;

constexpr ByteSet byteSet(std::string_view extra)
{
    ByteSet set {};
    for (int c = 'a'; c <= 'z'; ++c)
        set[static_cast<std::size_t>(c)] = true;
    for (int c = 'A'; c <= 'Z'; ++c)
        set[static_cast<std::size_t>(c)] = true;
    for (int c = '0'; c <= '9'; ++c)
        set[static_cast<std::size_t>(c)] = true;
    for (char const c : std::string_view("-._~!$&'()*+,;=:@/%"))
        set[static_cast<unsigned char>(c)] = true;
    for (char const c : extra)
        set[static_cast<unsigned char>(c)] = true;
    return set;
}

// RFC 3986's pchar and "/" make a path; a query or fragment may hold "?" too. "%" stands for the escapes.
constexpr ByteSet kPathBytes = byteSet({});
constexpr ByteSet kQueryBytes = byteSet("?");

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Only the bytes the URL parser accepts there, and whole escapes: first one pass over every byte, then a look at
// each "%", which keeps a long path to two scans.
bool isWellFormed(std::string_view text, ByteSet const& allowed)
{
    if (!std::all_of(text.begin(), text.end(), [&](char c) { return allowed[static_cast<unsigned char>(c)]; }))
        return false;
    for (auto at = text.find('%'); at != std::string_view::npos; at = text.find('%', at + 3)) {
        if (at + 2 >= text.size() || !isHexDigit(text[at + 1]) || !isHexDigit(text[at + 2]))
            return false;
    }
    return true;
}

// A target too long for the URL parser, read in one pass by the parser's rules for the form a client sends: a path
// from "/" (not "//", which the parser reads as an authority), then an optional query and fragment. Any other form
// is left to the caller.
std::optional<ParsedTarget> longPathTarget(std::string_view target)
{
    if (!target.starts_with('/') || target.starts_with("//"))
        return std::nullopt;
    auto const fragmentAt = target.find('#');
    auto const fragment = fragmentAt == std::string_view::npos ? std::string_view() : target.substr(fragmentAt + 1);
    auto const beforeFragment = target.substr(0, fragmentAt);
    auto const queryAt = beforeFragment.find('?');
    auto const path = beforeFragment.substr(0, queryAt);
    auto const query
        = queryAt == std::string_view::npos ? std::optional<std::string_view>() : beforeFragment.substr(queryAt + 1);
    if (!isWellFormed(path, kPathBytes) || (query && !isWellFormed(*query, kQueryBytes))
        || !isWellFormed(fragment, kQueryBytes))
        return std::nullopt;
    // Without an escape the path is its own decoding, and one copy.
    auto decoded = path.find('%') == std::string_view::npos ? std::string(path)
                                                            : percentDecoded(path).value_or(std::string(path));
    return ParsedTarget { std::move(decoded), {}, query ? firstFPSItem(*query) : std::nullopt };
}

// The path of a target that does not parse: the first non-empty piece between question marks, else "/".
ParsedTarget unparsedTarget(std::string_view target)
{
    auto const start = target.find_first_not_of('?');
    if (start == std::string_view::npos)
        return ParsedTarget { std::nullopt, "/", std::nullopt };
    auto const end = target.find('?', start);
    return ParsedTarget { std::nullopt, target.substr(start, end == std::string_view::npos ? end : end - start),
        std::nullopt };
}

} // namespace

ParsedTarget parseTarget(std::string_view target)
{
    // The URL parser keeps one node per path segment, so its cost grows far faster than a scan of the bytes.
    if (target.size() > kMaxParsedTargetBytes) {
        if (auto parsed = longPathTarget(target))
            return std::move(*parsed);
        return unparsedTarget(target);
    }
    std::unique_ptr<UriUriA, UriDeleter> uri(new UriUriA {});
    char const* errorPosition = nullptr;
    if (uriParseSingleUriExA(uri.get(), target.data(), target.data() + target.size(), &errorPosition) != URI_SUCCESS)
        return unparsedTarget(target);

    std::string rawPath;
    bool const rooted = uri->absolutePath == URI_TRUE || uri->hostText.first != nullptr;
    for (auto* segment = uri->pathHead; segment; segment = segment->next) {
        if (rooted || segment != uri->pathHead)
            rawPath.push_back('/');
        rawPath += textRange(segment->text);
    }
    if (rooted && !uri->pathHead && uri->absolutePath == URI_TRUE)
        rawPath = "/";
    // The parser has already refused malformed escapes, so this decoding only fails on bytes that are not UTF-8.
    auto path = percentDecoded(rawPath).value_or(rawPath);
    return ParsedTarget { std::move(path), {}, firstFPSItem(*uri) };
}

} // namespace bridge
