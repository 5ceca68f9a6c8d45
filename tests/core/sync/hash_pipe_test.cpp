// The digest taken on the pipe's thread while the bytes are still arriving.
#include "sync/hash_pipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "support/md5_hex.h"

namespace tavrix {
namespace {

std::string Pattern(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed) % 251);
    return bytes;
}

std::string Finished(Md5Digest& md5) {
    std::array<unsigned char, kMd5Size> digest{};
    if (!md5.Finish(digest)) return "failed";
    return test::HexOf(digest);
}

// As a download does: each piece is stored in the buffer, then shown. The
// buffer holds zeros beyond what was shown, so a thread that read ahead of
// the shown bytes would hash zeros.
std::string Received(HashPipe& pipe, std::vector<char>& buffer, const std::string& body, std::size_t piece) {
    std::fill(buffer.begin(), buffer.end(), '\0');
    Md5Digest md5;
    md5.Start();
    EXPECT_TRUE(pipe.Begin(md5, buffer.data()));
    for (std::size_t at = 0; at < body.size(); at += piece) {
        const std::size_t n = std::min(piece, body.size() - at);
        std::memcpy(buffer.data() + at, body.data() + at, n);
        EXPECT_TRUE(pipe.Extend({buffer.data() + at, n}));
    }
    pipe.Finish();
    return Finished(md5);
}

TEST(HashPipeTest, DigestIsTheBodysWhateverItsPieces) {
    struct Case {
        std::size_t size;
        std::size_t piece;
    };
    // Single bytes, the client's usual pieces, pieces around the thread's
    // step and wake sizes, one piece for all.
    const std::vector<Case> cases = {
        {1, 1},
        {4097, 1},
        {3 * 1024 * 1024 + 5, 16 * 1024},
        {3 * 1024 * 1024, 1024 * 1024 + 3},
        {5 * 1024 * 1024 + 1, 64 * 1024 - 1},
        {2 * 1024 * 1024, 2 * 1024 * 1024},
    };
    HashPipe pipe;
    std::vector<char> buffer(6 * 1024 * 1024);
    unsigned seed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes in pieces of " << c.piece);
        const std::string body = Pattern(c.size, ++seed);
        EXPECT_EQ(Received(pipe, buffer, body, c.piece), test::Md5Hex(body));
    }
}

TEST(HashPipeTest, StoppedPipeStartsAgain) {
    HashPipe pipe;
    std::vector<char> buffer(2 * 1024 * 1024);
    for (unsigned round = 0; round < 3; ++round) {
        const std::string body = Pattern(buffer.size() - round, round);
        EXPECT_EQ(Received(pipe, buffer, body, 16 * 1024), test::Md5Hex(body));
        pipe.Stop();
        pipe.Stop();  // a second stop finds nothing to end
    }
}

// A download that fails: once Abandon returns, its buffer is the caller's to
// fill again, and the next download's digest owes nothing to the first. The
// bytes come in pieces, as over a socket, so that the thread is hashing when
// the download fails. (The reads happen inside the crypto library, where no
// sanitizer sees them: that Abandon waits for them is shown below.)
TEST(HashPipeTest, AbandonedDownloadLetsGoOfTheBuffer) {
    HashPipe pipe;
    std::vector<char> buffer(8 * 1024 * 1024);
    constexpr std::size_t kPiece = 16 * 1024;
    for (std::size_t shown : {std::size_t{0}, std::size_t{100}, std::size_t{1024 * 1024}, buffer.size()}) {
        SCOPED_TRACE(testing::Message() << shown << " bytes shown before the failure");
        Md5Digest broken;
        broken.Start();
        ASSERT_TRUE(pipe.Begin(broken, buffer.data()));
        for (std::size_t at = 0; at < shown; at += kPiece) {
            const std::size_t n = std::min(kPiece, shown - at);
            std::fill_n(buffer.begin() + static_cast<std::ptrdiff_t>(at), n, 'x');
            EXPECT_TRUE(pipe.Extend({buffer.data() + at, n}));
        }
        pipe.Abandon();
        std::fill(buffer.begin(), buffer.end(), 'y');

        const std::string body = Pattern(3 * 1024 * 1024, 7);
        EXPECT_EQ(Received(pipe, buffer, body, kPiece), test::Md5Hex(body));
    }
}

// The thread held inside a step: neither ending returns before the step is
// done, for only then has the thread let go of the buffer and the digest.
TEST(HashPipeTest, EndingWaitsForTheStepUnderWay) {
    for (const bool finish : {false, true}) {
        SCOPED_TRACE(finish ? "Finish" : "Abandon");
        std::promise<void> entered;
        std::promise<void> release;
        const std::shared_future<void> released = release.get_future().share();
        bool first = true;  // the thread's own
        HashPipe pipe([&](Md5Digest& digest, std::span<const char> bytes) {
            if (std::exchange(first, false)) {
                entered.set_value();
                released.wait();
            }
            digest.Add(bytes);
        });
        const std::string body(128 * 1024, 'a');
        Md5Digest md5;
        md5.Start();
        ASSERT_TRUE(pipe.Begin(md5, body.data()));
        ASSERT_TRUE(pipe.Extend(body));
        entered.get_future().wait();

        std::future<void> ended = std::async(std::launch::async, [&] { finish ? pipe.Finish() : pipe.Abandon(); });
        // No wait proves a wrong return; a tenth of a second shows one soon enough.
        EXPECT_EQ(ended.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
            << "returned while the thread was reading";
        release.set_value();
        ended.get();
        if (finish) {
            EXPECT_EQ(Finished(md5), test::Md5Hex(body));
        }
    }
}

TEST(HashPipeTest, PiecesThatDoNotFollowOnAreRefused) {
    HashPipe pipe;
    std::vector<char> buffer(1024, 'a');
    // Nothing begun: no piece is taken, and ending waits for nothing.
    EXPECT_FALSE(pipe.Extend({buffer.data(), 10}));
    pipe.Finish();
    pipe.Abandon();

    Md5Digest md5;
    md5.Start();
    ASSERT_TRUE(pipe.Begin(md5, buffer.data()));
    EXPECT_TRUE(pipe.Extend({buffer.data(), 100}));
    EXPECT_FALSE(pipe.Extend({buffer.data(), 100})) << "shown again";
    EXPECT_FALSE(pipe.Extend({buffer.data() + 101, 100})) << "a byte skipped";
    EXPECT_TRUE(pipe.Extend({buffer.data() + 100, 100}));
    pipe.Finish();
    EXPECT_EQ(Finished(md5), test::Md5Hex(std::string(200, 'a')));
}

}  // namespace
}  // namespace tavrix
