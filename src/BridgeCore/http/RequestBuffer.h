#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace bridge {

/// The bytes of one request as they arrive. It grows with realloc, which moves the pages of a large block rather
/// than copying them, so that a request near the size limit never holds the queue while its bytes are copied.
class RequestBuffer {
public:
    RequestBuffer() = default;
    RequestBuffer(RequestBuffer const&) = delete;
    RequestBuffer& operator=(RequestBuffer const&) = delete;
    ~RequestBuffer();

    /// Room for `count` more bytes after those filled; nullopt, with the bytes so far kept, when there is no
    /// memory for it.
    std::optional<std::span<char>> room(std::size_t count);
    /// The first `count` bytes of the room now hold received bytes.
    void fill(std::size_t count) { m_filled += count; }
    std::string_view bytes() const { return std::string_view(m_data, m_filled); }
    /// Gives all of the memory back.
    void release();

private:
    char* m_data = nullptr;
    std::size_t m_filled = 0;
    std::size_t m_capacity = 0;
};

} // namespace bridge
