#pragma once
// What a download showed its observer, to hold against what its buffer holds:
// the pieces in order, and whether each lay where it belongs in the buffer
// (right after the bytes shown before it). Shared by the tests of the HTTP
// clients of both platforms.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "ports/http_port.h"

namespace tavrix::test {

struct ShownPieces {
    explicit ShownPieces(std::span<const char> buffer) : base(buffer.data()) {}

    BodyObserver Observer() {
        return [this](std::span<const char> piece) {
            if (piece.data() != base + bytes.size() || piece.empty()) inPlace = false;
            bytes.append(piece.data(), piece.size());
            ++count;
        };
    }

    const char* base;
    std::string bytes;  // all pieces, in order
    std::size_t count = 0;
    bool inPlace = true;  // no empty piece either
};

// Whatever the outcome of a download into `buffer` (filled with `fill`
// before, a byte no reply holds): the observer saw the stored bytes, in
// order, where they lie, and nothing was stored that it did not see.
inline void ExpectShownIsStored(const ShownPieces& shown, std::span<const char> buffer, char fill) {
    EXPECT_TRUE(shown.inPlace);
    ASSERT_LE(shown.bytes.size(), buffer.size());
    EXPECT_EQ(shown.bytes.find(fill), std::string::npos) << "shown, not stored (no reply holds the fill)";
    EXPECT_EQ(std::string(buffer.data(), shown.bytes.size()), shown.bytes);
    EXPECT_EQ(std::string(buffer.data() + shown.bytes.size(), buffer.size() - shown.bytes.size()),
              std::string(buffer.size() - shown.bytes.size(), fill))
        << "stored, not shown";
}

// A body of a few MiB of varied bytes, and the same body as a chunked reply
// after `chunkedHead`, in chunks of 100,000 bytes.
struct LargeBody {
    std::string body;
    std::string chunked;
};

inline LargeBody MakeLargeBody(const std::string& chunkedHead) {
    LargeBody large{std::string((3 << 20) + 12345, '\0'), chunkedHead + "\r\n"};
    std::string& body = large.body;
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 131 % 251);
    for (std::size_t at = 0; at < body.size(); at += 100'000) {
        const std::string_view chunk = std::string_view(body).substr(at, 100'000);
        std::array<char, 16> hex{};
        const auto end = std::to_chars(hex.data(), hex.data() + hex.size(), chunk.size(), 16).ptr;
        large.chunked += std::string(hex.data(), end) + "\r\n" + std::string(chunk) + "\r\n";
    }
    large.chunked += "0\r\n\r\n";
    return large;
}

// `body` arrived in more than one piece, was shown whole, in order and in
// place, and is what `buffer` holds.
inline void ExpectShownWhole(const ShownPieces& shown, const std::string& body, std::span<const char> buffer) {
    EXPECT_TRUE(shown.inPlace);
    EXPECT_GT(shown.count, 1u);
    EXPECT_EQ(shown.bytes.size(), body.size());
    EXPECT_TRUE(shown.bytes == body) << "shown bytes differ from the body";
    EXPECT_TRUE(std::equal(body.begin(), body.end(), buffer.begin())) << "stored bytes differ from the body";
}

}  // namespace tavrix::test
