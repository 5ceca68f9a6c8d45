#pragma once
// Undoes a reply's content coding (gzip or deflate) with zlib, piece by
// piece as the coded bytes arrive, into whatever room the caller gives, so
// that a decoded body lands where a plain one would, in one copy.

#include <cstddef>
#include <memory>
#include <span>

#include "shared/reply_head.h"

namespace tavrix {

class BodyDecoder {
public:
    struct Step {
        std::size_t consumed = 0;  // coded bytes taken from the input
        std::size_t produced = 0;  // decoded bytes put at the start of the room
        bool bad = false;          // the coded bytes are no valid stream
    };

    explicit BodyDecoder(ContentCoding coding);
    ~BodyDecoder();
    BodyDecoder(const BodyDecoder&) = delete;
    BodyDecoder& operator=(const BodyDecoder&) = delete;

    // Decodes what it can of `coded` into `room`. Call again with the rest
    // of the input, or with fresh room when `produced` filled it.
    Step Decode(std::span<const char> coded, std::span<char> room);
    // Whether the stream has reached its proper end (its trailer checked).
    bool Ended() const { return ended_; }

private:
    struct Stream;
    bool Start(char first, char second);
    Step Inflate(std::span<const char> coded, std::span<char> room);

    ContentCoding coding_;
    std::unique_ptr<Stream> stream_;
    bool started_ = false;
    bool ended_ = false;
    // The first byte of a deflate body that came alone: the format is told
    // by two.
    char first_ = 0;
    bool holdingFirst_ = false;
};

}  // namespace tavrix
