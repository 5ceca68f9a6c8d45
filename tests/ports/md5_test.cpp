#include "ports/md5.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "support/md5_hex.h"

namespace tavrix {
namespace {

struct Vector {
    std::string data;
    const char* md5;
};

// RFC 1321's test suite, bytes that are no text, and (from another tool) an
// input of many 64-byte blocks that ends part way into one.
std::vector<Vector> KnownVectors() {
    std::string blocks(100000, '\0');
    for (std::size_t i = 0; i < blocks.size(); ++i) blocks[i] = static_cast<char>(i * 131 % 251);
    return {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {std::string("a\0b", 3), "70350f6027bce3713f6b76473084309b"},
        {blocks, "254b83a8823de0ccf20fc2e5dcf2af4a"},
    };
}

std::string Finished(Md5Digest& md5) {
    std::array<unsigned char, kMd5Size> digest{};
    return md5.Finish(digest) ? test::HexOf(digest) : "failed";
}

TEST(ComputeMd5, KnownDigests) {
    for (const Vector& v : KnownVectors()) {
        std::array<unsigned char, kMd5Size> digest{};
        ASSERT_EQ(ComputeMd5(v.data.data(), static_cast<std::uint32_t>(v.data.size()), digest), 1);
        EXPECT_EQ(test::HexOf(digest), v.md5) << v.data.substr(0, 20);
    }
}

// Split at every piece size of the table, around the 64-byte block and
// beyond the input, each input comes to its known digest; one digest object
// serves one input after another.
TEST(Md5Digest, PiecesOfEverySizeGiveTheWholeDigest) {
    const std::size_t pieceSizes[] = {1, 2, 3, 7, 55, 56, 63, 64, 65, 127, 128, 4096, 65537, 1 << 20};
    Md5Digest md5;
    for (const Vector& v : KnownVectors()) {
        for (std::size_t piece : pieceSizes) {
            SCOPED_TRACE(v.data.substr(0, 20) + " in pieces of " + std::to_string(piece));
            md5.Start();
            for (std::size_t at = 0; at < v.data.size(); at += piece)
                md5.Add(std::span(v.data).subspan(at, std::min(piece, v.data.size() - at)));
            EXPECT_EQ(Finished(md5), v.md5);
        }
    }
}

TEST(Md5Digest, StartDropsWhatCameBeforeAndFinishEndsTheDigest) {
    const std::string abc = "abc";
    Md5Digest md5;
    EXPECT_EQ(Finished(md5), "failed") << "nothing started";

    md5.Start();
    md5.Add(std::span(abc).first(2));  // an attempt that broke off
    md5.Start();
    md5.Add({});
    md5.Add(abc);
    EXPECT_EQ(Finished(md5), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Finished(md5), "failed") << "finished once already";

    md5.Start();
    EXPECT_EQ(Finished(md5), "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace
}  // namespace tavrix
