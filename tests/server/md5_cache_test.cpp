// File digests: correct, computed once per file version, fresh after a change.
#include "server/md5_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "server_fixture.h"
#include "temp_tree.h"

namespace tavrix::server::test {
namespace {

namespace fs = std::filesystem;

// Each call opens a new read-only descriptor that the UniqueFd closes when it goes out of scope; a
// failed open is not checked here.
UniqueFd OpenRead(const fs::path& path) { return UniqueFd(::open(path.c_str(), O_RDONLY)); }

// Checks Md5Hex on its own, without the cache, against known digests of fixed byte strings.
TEST(Md5Hex, MatchesReferenceDigests) {
    struct Case {
        std::string bytes;
        const char* md5;  // from md5sum
    };
    // The std::string constructor with an explicit length of 6 keeps the embedded NUL bytes, which
    // a plain literal would stop at, so the hash must read raw bytes rather than a C string.
    const std::vector<Case> cases = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {std::string("a\0b\0\xff\x01", 6), "18aa61e832c61a4c9374bbd3bf87de93"},
    };
    TempTree temp;
    for (const Case& c : cases) {
        // Md5Hex takes a descriptor rather than a path, so each case opens the file it just wrote,
        // and the UniqueFd closes it at the end of the iteration.
        const UniqueFd fd = OpenRead(temp.Write("f", c.bytes));
        EXPECT_EQ(Md5Hex(fd.Get()), c.md5);
    }
}

TEST(Md5Cache, HashesEachFileVersionOnce) {
    TempTree temp;
    const fs::path file = temp.Write("f", "abc");
    Md5Cache cache;
    int opened = 0;
    // The lambda counts its calls, and Digest calls it only when it has to read the file, so
    // `opened` counts the lookups that were not answered from the cache.
    const auto open = [&] {
        ++opened;
        return OpenRead(file);
    };
    const FileStamp stamp{3, 1000};
    // The stamp given here is not the file's own, so nothing is kept: every
    // lookup hashes again.
    EXPECT_EQ(cache.Digest("t/f", stamp, open), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(cache.Digest("t/f", stamp, open), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(opened, 2);

    // This stamp is read from an open descriptor of the file itself, so it matches: the first
    // lookup hashes and keeps the result, and the next two lookups with the same key and stamp
    // never call open.
    const FileStamp real = *StampOfOpenFile(OpenRead(file).Get());
    opened = 0;
    EXPECT_EQ(cache.Digest("t/f", real, open), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(cache.Digest("t/f", real, open), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(cache.Digest("t/f", real, open), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(opened, 1);
    // Hashed counts every hash since construction: two with the foreign stamp plus one with the
    // real stamp gives 3.
    EXPECT_EQ(cache.Hashed(), 3u);

    // Another key is another file, even with the same stamp.
    EXPECT_EQ(cache.Digest("t/g", real, open), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(opened, 2);
}

// With a capacity of 2, a hit makes that entry the most recently used again, so the order of use
// decides which entry is dropped when a third key has to be hashed.
TEST(Md5Cache, KeepsABoundedNumberTheLeastRecentlyUsedGoingFirst) {
    TempTree temp;
    const std::vector<std::pair<std::string, std::string>> files = {
        {"a", "900150983cd24fb0d6963f7d28e17f72"},  // "abc"
        {"b", "d16fb36f0911f878998c136191af705e"},  // "xyz"
        {"c", "e2fc714c4727ee9395f324cd2e7f331f"},  // "abcd"
    };
    temp.Write("a", "abc");
    temp.Write("b", "xyz");
    temp.Write("c", "abcd");
    Md5Cache cache(2);
    struct Step {
        std::size_t file;
        bool hashed;  // not kept, so hashed again
    };
    const std::vector<Step> steps = {
        {0, true}, {1, true}, {0, false}, {2, true},   // b was used least recently: let go
        {0, false}, {1, true}, {2, true}, {1, false},  // c, then a, let go
        {0, true},
    };
    // Each step reads the file's real stamp so that a kept entry can match, then compares Hashed
    // before and after the lookup to tell a miss from a hit.
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& [name, md5] = files[steps[i].file];
        SCOPED_TRACE(std::to_string(i) + ": " + name);
        const fs::path path = temp.Path() / name;
        const FileStamp stamp = *StampOfOpenFile(OpenRead(path).Get());
        const std::size_t hashedBefore = cache.Hashed();
        EXPECT_EQ(cache.Digest(name, stamp, [&] { return OpenRead(path); }), md5);
        EXPECT_EQ(cache.Hashed() - hashedBefore, steps[i].hashed ? 1u : 0u);
        // After any lookup, Kept never exceeds the capacity given to the constructor.
        EXPECT_LE(cache.Kept(), 2u);
    }
}

// An open callback that returns a default UniqueFd, with no descriptor, makes Digest give nullopt
// instead of a digest.
TEST(Md5Cache, UnreadableFileHasNoDigest) {
    Md5Cache cache;
    EXPECT_EQ(cache.Digest("t/none", {1, 1}, [] { return UniqueFd(); }), std::nullopt);
}

// Six threads each make 50 lookups, alternating between two files with their real stamps. Every
// answer must be right, and fewer than 300 hashes shows that the threads share what is kept.
TEST(Md5Cache, ManyThreadsAgree) {
    TempTree temp;
    const std::vector<std::pair<std::string, std::string>> files = {
        {"a", "900150983cd24fb0d6963f7d28e17f72"},  // "abc"
        {"b", "d16fb36f0911f878998c136191af705e"},  // "xyz"
    };
    std::vector<FileStamp> stamps;
    temp.Write("a", "abc");
    temp.Write("b", "xyz");
    for (const auto& [name, md5] : files)
        stamps.push_back(*StampOfOpenFile(OpenRead(temp.Path() / name).Get()));

    Md5Cache cache;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                // i % 2 alternates a, b, a, b, so every thread keeps hitting both keys at once
                // with the other threads.
                const std::size_t k = static_cast<std::size_t>(i) % files.size();
                const auto digest = cache.Digest(files[k].first, stamps[k], [&] {
                    return OpenRead(temp.Path() / files[k].first);
                });
                // The counter is atomic because any of the six threads may increment it.
                if (digest != files[k].second) ++wrong;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_LT(cache.Hashed(), 6u * 50u);  // most lookups were answered from the cache
}

// Starts a real server over a tree holding one file and reads back the md5 that the listing
// reports for it.
class ListedDigestTest : public ServerFixture {
protected:
    void SetUp() override {
        file_ = Write("root/_default/f.bin", "abc");
        StartServer();
    }
    std::string ListedMd5() {
        ListingReply reply;
        EXPECT_EQ(List("/allfile", kOtherSerial, reply), kHttpOk);
        // An empty string stands in for a listing that does not have exactly one entry, so a wrong
        // entry count also fails the digest comparison.
        return reply.list.size() == 1 ? reply.list[0].md5 : "";
    }
    fs::path file_;
};

TEST_F(ListedDigestTest, FollowsChangesOfSizeOrTime) {
    EXPECT_EQ(ListedMd5(), "900150983cd24fb0d6963f7d28e17f72");
    // The first write time is saved so that a later write can be made to look unchanged.
    const fs::file_time_type firstTime = fs::last_write_time(file_);

    // Same size and, once put back, the same time: the kept digest stands,
    // which shows the file is not hashed again.
    Write("root/_default/f.bin", "xyz");
    fs::last_write_time(file_, firstTime);
    EXPECT_EQ(ListedMd5(), "900150983cd24fb0d6963f7d28e17f72");

    // Same size, another time.
    fs::last_write_time(file_, firstTime + std::chrono::seconds(10));
    EXPECT_EQ(ListedMd5(), "d16fb36f0911f878998c136191af705e");

    // Another size, the time put back.
    const fs::file_time_type secondTime = fs::last_write_time(file_);
    Write("root/_default/f.bin", "abcd");
    fs::last_write_time(file_, secondTime);
    EXPECT_EQ(ListedMd5(), "e2fc714c4727ee9395f324cd2e7f331f");
}

}  // namespace
}  // namespace tavrix::server::test
