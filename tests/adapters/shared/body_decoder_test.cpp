// Undoing gzip and deflate, whatever pieces the coded bytes and the room
// come in.
#include "shared/body_decoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

namespace tavrix {
namespace {

// windowBits as zlib takes them: 16 + 15 gzip, 15 zlib, -15 bare deflate.
std::string Compress(std::string_view plain, int windowBits) {
    // One deflate call with Z_FINISH must end the stream, which is why the output buffer is sized
    // for the whole result up front.
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound gives the worst case for these settings. The extra bytes are a margin on top of
    // it.
    std::string out(deflateBound(&z, plain.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // The buffer is cut to the bytes deflate actually wrote.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// What DecodeInPieces saw. bytes is the output produced, bad is the last step's verdict, and ended
// is Decoder::Ended after all input was offered.
struct Decoded {
    std::string bytes;
    bool bad = false;
    bool ended = false;
};

// Feeds `coded` in pieces of `in` bytes into rooms of `room` bytes.
Decoded DecodeInPieces(ContentCoding coding, std::string_view coded, std::size_t in, std::size_t room) {
    // The outer loop cuts the coded bytes into pieces of `in` bytes. The inner loop calls Decode
    // on the rest of a piece until it is used up or decoding stops. Output is appended after each
    // step from the same `room`-byte space.
    BodyDecoder decoder(coding);
    Decoded out;
    std::string space(room, '\0');
    while (!coded.empty() && !out.bad) {
        std::string_view piece = coded.substr(0, in);
        coded.remove_prefix(piece.size());
        while (true) {
            const BodyDecoder::Step step = decoder.Decode(piece, space);
            out.bad = step.bad;
            out.bytes.append(space.data(), step.produced);
            piece.remove_prefix(step.consumed);
            // A room filled to the brim may hide more output even with no input left, so only a
            // room that was not filled ends the piece. With room 3 and an empty piece, 3 bytes
            // produced means another call.
            if (step.bad || (piece.empty() && step.produced < space.size())) break;
            // A step that neither consumes nor produces ends the inner loop, so it cannot spin.
            // The outer loop then moves to the next piece.
            if (step.consumed == 0 && step.produced == 0) break;
        }
    }
    // Read once, after the last piece. A stream cut short leaves it false.
    out.ended = decoder.Ended();
    return out;
}

std::string Plain() {
    // The fixed seed gives the same 200,000 bytes each run. Six letters make text that compresses
    // but not to nothing.
    std::mt19937 random(7);
    std::string text;
    for (int i = 0; i < 200'000; ++i) text += static_cast<char>('a' + random() % 6);
    return text;
}

TEST(BodyDecoder, UndoesEachCodingInAnyPieces) {
    const std::string plain = Plain();
    struct Case {
        const char* name;
        ContentCoding coding;
        int windowBits;
    };
    const Case cases[] = {
        {"gzip", ContentCoding::kGzip, 16 + MAX_WBITS},
        {"deflate as a zlib stream", ContentCoding::kDeflate, MAX_WBITS},
        {"deflate as bare data", ContentCoding::kDeflate, -MAX_WBITS},
    };
    // Each pair is an input piece size and a room size. {1, 1} moves one byte each way. {7, 3}
    // splits headers and trailers at odd places. {1 << 20, 1 << 20} hands everything over in one
    // call, since the plain text fits in that room.
    const std::pair<std::size_t, std::size_t> pieces[] = {{1, 1}, {1, 4096}, {7, 3}, {65536, 1024}, {1 << 20, 1 << 20}};
    for (const Case& c : cases) {
        const std::string coded = Compress(plain, c.windowBits);
        for (const auto& [in, room] : pieces) {
            const Decoded out = DecodeInPieces(c.coding, coded, in, room);
            EXPECT_FALSE(out.bad) << c.name << " in " << in << " room " << room;
            EXPECT_TRUE(out.ended) << c.name << " in " << in << " room " << room;
            // The strings are compared with == so a mismatch does not print two 200,000-byte
            // strings.
            EXPECT_TRUE(out.bytes == plain) << c.name << " in " << in << " room " << room;
        }
    }
}

// Two gzip members back to back decode as one body. The decoder must go on past the first member's
// end and still report Ended after the second.
TEST(BodyDecoder, ConcatenatedGzipMembersAreOneBody) {
    const std::string coded = Compress("first ", 16 + MAX_WBITS) + Compress("second", 16 + MAX_WBITS);
    const Decoded out = DecodeInPieces(ContentCoding::kGzip, coded, 5, 3);
    EXPECT_FALSE(out.bad);
    EXPECT_TRUE(out.ended);
    EXPECT_EQ(out.bytes, "first second");
}

// A body cut short never reaches its end; damaged bytes or trailing bytes
// after a stream are bad: either way the reply is refused, never delivered
// as if whole.
TEST(BodyDecoder, TellsACutOrDamagedStream) {
    const std::string gzip = Compress(Plain(), 16 + MAX_WBITS);
    const std::string zlib = Compress("payload", MAX_WBITS);
    std::string flipped = gzip;
    // The gzip trailer is the CRC32 then the length, four bytes each, so the sixth byte from the
    // end lies in the CRC.
    flipped[flipped.size() - 6] ^= 0x55;  // the CRC of the trailer
    std::string damagedData = gzip;
    damagedData[gzip.size() / 2] ^= 0x55;
    struct Case {
        const char* name;
        ContentCoding coding;
        std::string coded;
        bool bad;
        bool ended;
    };
    // A cut stream is not bad, only not ended. After a zlib stream, trailing bytes leave ended
    // true but set bad. After a gzip member, they leave it not ended as well as bad.
    const Case cases[] = {
        {"gzip cut in its data", ContentCoding::kGzip, gzip.substr(0, gzip.size() / 2), false, false},
        {"gzip without its trailer", ContentCoding::kGzip, gzip.substr(0, gzip.size() - 8), false, false},
        {"gzip with a wrong checksum", ContentCoding::kGzip, flipped, true, false},
        {"gzip with damaged data", ContentCoding::kGzip, damagedData, true, false},
        {"not gzip at all", ContentCoding::kGzip, "plain text, not coded", true, false},
        {"bytes after a deflate stream", ContentCoding::kDeflate, zlib + "tail", true, true},
        {"garbage after a gzip member", ContentCoding::kGzip, Compress("x", 16 + MAX_WBITS) + "tail", true, false},
    };
    for (const Case& c : cases) {
        // Pieces and rooms of 4096 bytes. Every row is judged on bad and ended only, not on the
        // bytes produced.
        const Decoded out = DecodeInPieces(c.coding, c.coded, 4096, 4096);
        EXPECT_EQ(out.bad, c.bad) << c.name;
        EXPECT_EQ(out.ended, c.ended) << c.name;
    }
}

}  // namespace
}  // namespace tavrix
