#pragma once
// What a download showed its observer, to hold against what its buffer holds:
// the pieces in order, and whether each lay where it belongs in the buffer
// (right after the bytes shown before it).

#include <cstddef>
#include <span>
#include <string>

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

}  // namespace tavrix::test
