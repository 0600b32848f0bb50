#include "http/RequestBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

using namespace bridge;

namespace {

void append(RequestBuffer& buffer, std::string_view bytes)
{
    auto const room = buffer.room(bytes.size());
    ASSERT_TRUE(room);
    std::memcpy(room->data(), bytes.data(), bytes.size());
    buffer.fill(bytes.size());
}

} // namespace

TEST(RequestBuffer, GrowsAroundTheBytesItHolds)
{
    RequestBuffer buffer;
    std::string expected;
    for (int i = 0; i < 20; ++i) {
        auto const piece = std::string(static_cast<std::size_t>(1) << i % 12, static_cast<char>('a' + i));
        append(buffer, piece);
        expected += piece;
    }
    EXPECT_EQ(buffer.bytes(), expected);
    buffer.release();
    EXPECT_TRUE(buffer.bytes().empty());
}

// Room the system cannot give is refused as a value, which the connection turns into a reply; what was received
// so far stays readable.
TEST(RequestBuffer, RoomWithoutMemoryIsRefusedAndKeepsTheBytes)
{
    RequestBuffer buffer;
    append(buffer, "GET / HTTP/1.1\r\n");
    for (auto const count : { SIZE_MAX, SIZE_MAX - 8, SIZE_MAX / 2 })
        EXPECT_FALSE(buffer.room(count)) << count;
    EXPECT_EQ(buffer.bytes(), "GET / HTTP/1.1\r\n");
    append(buffer, "\r\n");
    EXPECT_EQ(buffer.bytes(), "GET / HTTP/1.1\r\n\r\n");
}
