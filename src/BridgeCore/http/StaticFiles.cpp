/*
 * Answers a request for a Studio file by resolving its path under the web root, reading the file
 * whole into memory and labelling it by its extension. Each step that fails ends in a 404 reply,
 * so callers get a Reply in either case. Nothing is cached here: every call that reaches the read
 * opens the file again.
 */
#include "StaticFiles.h"

#include "support/FileDescriptor.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bridge {

// Expects the extension without its dot. The result views a string literal, so it stays valid
// after the call.
std::string_view contentTypeForExtension(std::string_view extension)
{
    std::string lower(extension);
    std::transform(lower.begin(), lower.end(), lower.begin(),
        [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    if (lower == "html")
        return "text/html; charset=utf-8";
    if (lower == "js")
        return "text/javascript; charset=utf-8";
    if (lower == "css")
        return "text/css; charset=utf-8";
    if (lower == "png")
        return "image/png";
    if (lower == "jpg" || lower == "jpeg")
        return "image/jpeg";
    if (lower == "svg")
        return "image/svg+xml";
    if (lower == "obj")
        return "text/plain; charset=utf-8";
    if (lower == "stl")
        return "model/stl";
    return "application/octet-stream";
}

std::optional<std::filesystem::path> resolveStudioFile(
    std::filesystem::path const& webRoot, std::string_view relativePath)
{
    // A NUL would cut the name short when the file is opened, serving another file than the one named.
    if (relativePath.find('\0') != std::string_view::npos)
        return std::nullopt;
    // Normalising works on the text alone and follows no symbolic links. With root "/srv/web",
    // "a/../../x" becomes "/srv/x" and fails the prefix test below; an absolute path replaces the
    // root in the join and must pass the same test.
    auto const root = webRoot.lexically_normal();
    auto const file = (root / std::filesystem::path(relativePath)).lexically_normal();
    auto rootPrefix = root.string();
    // The closing slash keeps "/srv/web2/a" from counting as inside "/srv/web".
    if (!rootPrefix.ends_with('/'))
        rootPrefix.push_back('/');
    if (!file.string().starts_with(rootPrefix))
        return std::nullopt;
    return file;
}

namespace {

std::optional<std::vector<std::uint8_t>> readRegularFile(std::filesystem::path const& path)
{
    FileDescriptor const file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.isOpen())
        return std::nullopt;
    int const descriptor = file.get();
    struct stat status { };
    std::optional<std::vector<std::uint8_t>> contents;
    // The type is asked of the open descriptor, not the path, so it describes the very file that
    // is read. Directories and devices give nullopt.
    if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(status.st_size));
        std::size_t filled = 0;
        bool failed = false;
        while (!failed) {
            // A full buffer must grow first, since a read of zero bytes would look like the end of
            // the file. A 10-byte file fills 10, grows to 65546, reads 0 and is cut back to 10, so
            // a file that grows meanwhile is also read to its end.
            if (filled == bytes.size())
                bytes.resize(bytes.size() + 65536);
            auto const count = ::read(descriptor, bytes.data() + filled, bytes.size() - filled);
            if (count < 0)
                failed = true;
            else if (count == 0)
                break;
            else
                filled += static_cast<std::size_t>(count);
        }
        if (!failed) {
            bytes.resize(filled);
            contents = std::move(bytes);
        }
    }
    return contents;
}

} // namespace

Reply studioFileReply(std::optional<std::filesystem::path> const& webRoot, std::string_view relativePath)
{
    if (!webRoot || relativePath.find("..") != std::string_view::npos)
        return textReply("404 Not Found", "Offline Studio is not installed");
    auto const file = resolveStudioFile(*webRoot, relativePath);
    if (!file)
        return textReply("404 Not Found", "Not found");
    auto contents = readRegularFile(*file);
    if (!contents)
        return textReply("404 Not Found", "Not found");
    // The path's extension starts with a dot, which the lookup does not expect.
    auto extension = file->extension().string();
    if (!extension.empty())
        extension.erase(0, 1);
    return makeReply("200 OK", contentTypeForExtension(extension),
        std::make_shared<const std::vector<std::uint8_t>>(std::move(*contents)));
}

} // namespace bridge
