/*
 * Decodes gzip or deflate response bodies piece by piece with zlib. Decode receives coded bytes
 * and output room, and reports what it consumed, what it produced, and whether the stream is bad.
 * zlib is set up only once the first two bytes are known, because deflate needs them to choose a
 * format. Inflate calls inflate until neither input nor progress remains, and ended_ marks a
 * finished stream. Stream owns the z_stream and ends it only if inflateInit2 succeeded.
 */
#include "shared/body_decoder.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace tavrix {

struct BodyDecoder::Stream {
    z_stream z{};
    bool open = false;
    ~Stream() {
        if (open) inflateEnd(&z);
    }
};

BodyDecoder::BodyDecoder(ContentCoding coding) : coding_(coding), stream_(std::make_unique<Stream>()) {}

BodyDecoder::~BodyDecoder() = default;

// "deflate" means a zlib stream (RFC 9110), yet some servers send the bare
// deflate data: the first two bytes tell which, as browsers and curl judge.
bool BodyDecoder::Start(char first, char second) {
    int windowBits = MAX_WBITS;
    if (coding_ == ContentCoding::kGzip) {
        // 16 + MAX_WBITS makes zlib expect a gzip header and trailer.
        windowBits = 16 + MAX_WBITS;
    } else {
        const unsigned cmf = static_cast<unsigned char>(first);
        const unsigned flg = static_cast<unsigned char>(second);
        // Example: 0x78 0x9C has a low nibble of 8 (Z_DEFLATED), and 0x789C = 30876 = 31 × 996, so
        // it is a zlib header. Any other pair is decoded as raw deflate, with negative window
        // bits.
        const bool zlibHeader = (cmf & 0x0F) == Z_DEFLATED && (cmf * 256 + flg) % 31 == 0;
        if (!zlibHeader) windowBits = -MAX_WBITS;
    }
    stream_->open = inflateInit2(&stream_->z, windowBits) == Z_OK;
    started_ = true;
    return stream_->open;
}

BodyDecoder::Step BodyDecoder::Decode(std::span<const char> coded, std::span<char> room) {
    Step step;
    if (!started_) {
        if (coded.empty()) return step;
        // A single deflate byte cannot decide the format yet, so it is kept, reported as consumed,
        // and joined with the next call's first byte.
        if (!holdingFirst_ && coded.size() == 1 && coding_ == ContentCoding::kDeflate) {
            first_ = coded[0];
            holdingFirst_ = true;
            step.consumed = 1;
            return step;
        }
        const char first = holdingFirst_ ? first_ : coded[0];
        // The '\0' can only reach Start for gzip, which ignores the second byte.
        const char second = holdingFirst_ ? coded[0] : (coded.size() > 1 ? coded[1] : '\0');
        if (!Start(first, second)) {
            step.bad = true;
            return step;
        }
        if (holdingFirst_) {
            holdingFirst_ = false;
            // The held byte was counted as consumed on the earlier call, so only its output is
            // added here.
            const Step held = Inflate(std::span<const char>(&first_, 1), room);
            if (held.bad || held.consumed == 0) {
                step.bad = true;  // one byte that fits nowhere is no stream start
                return step;
            }
            room = room.subspan(held.produced);
            step.produced = held.produced;
        }
    }
    const Step rest = Inflate(coded, room);
    step.consumed += rest.consumed;
    step.produced += rest.produced;
    step.bad = rest.bad;
    return step;
}

BodyDecoder::Step BodyDecoder::Inflate(std::span<const char> coded, std::span<char> room) {
    Step step;
    if (!stream_->open) return step;
    z_stream& z = stream_->z;
    // Looping while room remains, even with no input left, lets zlib hand out output it still
    // holds.
    while (!coded.empty() || (!room.empty() && !ended_)) {
        if (ended_) {
            // Concatenated gzip members are one body; anything else after
            // the end is not part of the stream.
            if (coding_ != ContentCoding::kGzip || inflateReset(&z) != Z_OK) {
                step.bad = true;
                return step;
            }
            ended_ = false;
        }
        // avail_in and avail_out are uInt, so larger spans are fed in UINT_MAX slices over several
        // passes.
        const auto in = static_cast<uInt>(std::min<std::size_t>(coded.size(), UINT_MAX));
        const auto out = static_cast<uInt>(std::min<std::size_t>(room.size(), UINT_MAX));
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(coded.data()));
        z.avail_in = in;
        z.next_out = reinterpret_cast<Bytef*>(room.data());
        z.avail_out = out;
        const int rc = inflate(&z, Z_NO_FLUSH);
        const std::size_t took = in - z.avail_in;
        const std::size_t gave = out - z.avail_out;
        coded = coded.subspan(took);
        room = room.subspan(gave);
        step.consumed += took;
        step.produced += gave;
        if (rc == Z_STREAM_END) {
            ended_ = true;
            continue;
        }
        // Z_BUF_ERROR only means no progress was possible, which the check below turns into a
        // return.
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            step.bad = true;
            return step;
        }
        // No progress means the caller must bring more input or more room; what was done so far is
        // still reported.
        if (took == 0 && gave == 0) break;  // needs more input, or more room
    }
    return step;
}

}  // namespace tavrix
