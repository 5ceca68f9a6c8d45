// Listings handed out again while their folder is unchanged: never one that
// a change of the folder has made stale.
#include "server/listing_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "server/listing.h"
#include "temp_tree.h"

namespace tavrix::server::test {
namespace {

namespace fs = std::filesystem;
using tavrix::test::WriteHostFile;

// Opens read-only and only as a folder. UniqueFd owns the descriptor and closes it after
// ListDirectory has used the raw value from Get.
UniqueFd OpenFolder(const fs::path& path) { return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY)); }

// A folder of three files and a subfolder, listed through caches that live
// as long as the fixture, as the server's do.
class ListingCacheTest : public ::testing::Test {
protected:
    void SetUp() override { MakeFolder(); }
    // Removes the whole folder first, so each case in the change loop starts again from the same
    // three files and subfolder.
    void MakeFolder() const {
        fs::remove_all(Folder());
        temp_.Write("f/a.bin", "abc");
        temp_.Write("f/b.bin", "xyz");
        temp_.Write("f/c.bin", "hello");
        temp_.MakeDir("f/sub");
    }
    fs::path Folder() const { return temp_.Path() / "f"; }
    // Opens the folder anew on each call and lists it through the given caches, returning only the
    // listing text.
    std::string List(Md5Cache& md5s, ListingCache& listings) const {
        return ListDirectory(OpenFolder(Folder()).Get(), "t/f", md5s, listings).json;
    }
    std::string ListCached() { return List(md5s_, listings_); }
    // Empty caches write the listing from scratch, which makes this the reference a cached listing
    // must equal.
    std::string ListFresh() const {
        Md5Cache md5s;
        ListingCache listings;
        return List(md5s, listings);
    }

    TempTree temp_;
    Md5Cache md5s_;
    ListingCache listings_;
};

// The first call writes one listing and keeps it. The next two are cache hits (Found 2) and give
// the same text as a fresh listing.
TEST_F(ListingCacheTest, AnUnchangedFolderIsWrittenOnceAndHandedOutAgain) {
    const std::string first = ListCached();
    EXPECT_EQ(listings_.Kept(), 1u);
    EXPECT_EQ(ListCached(), first);
    EXPECT_EQ(ListCached(), first);
    EXPECT_EQ(listings_.Found(), 2u);
    EXPECT_EQ(first, ListFresh());
}

TEST_F(ListingCacheTest, EveryChangeOfTheFolderIsSeen) {
    // Moves the modification time one second forward, so a rewrite of the same size also differs
    // in time.
    const auto touch = [](const fs::path& file) {
        fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(1));
    };
    const struct {
        const char* name;
        std::function<void(const fs::path&)> change;
    } kChanges[] = {
        {"a file added", [](const fs::path& f) { WriteHostFile(f / "d.bin", "new"); }},
        {"a file removed", [](const fs::path& f) { fs::remove(f / "b.bin"); }},
        {"a file rewritten, same size",
         [&](const fs::path& f) {
             WriteHostFile(f / "a.bin", "abd");
             touch(f / "a.bin");
         }},
        {"a file grown", [](const fs::path& f) { WriteHostFile(f / "c.bin", "hello, world"); }},
        {"a file withheld", [](const fs::path& f) { WriteHostFile(f / ".not-downloadable", "b.bin\n"); }},
        {"a file renamed", [](const fs::path& f) { fs::rename(f / "c.bin", f / "e.bin"); }},
        {"a file turned into a folder",
         [](const fs::path& f) {
             fs::remove(f / "b.bin");
             fs::create_directory(f / "b.bin");
         }},
        {"a folder turned into a file",
         [](const fs::path& f) {
             fs::remove(f / "sub");
             WriteHostFile(f / "sub", "abc");
         }},
    };
    for (const auto& c : kChanges) {
        SCOPED_TRACE(c.name);
        MakeFolder();
        const std::string before = ListCached();
        // The second listing before the change must already come back unchanged; the change then
        // has to make it stale.
        ASSERT_EQ(ListCached(), before) << "kept";
        c.change(Folder());
        const std::string after = ListCached();
        EXPECT_NE(after, before) << "the change shows";
        EXPECT_EQ(after, ListFresh());
        // The listing written after the change is kept in its turn.
        EXPECT_EQ(ListCached(), after) << "kept again";
    }
}

// With no digest kept, none is known to match the stamp it was read under:
// the listing is written every time.
TEST_F(ListingCacheTest, NotKeptWithoutTheDigestsItHolds) {
    // With a digest cache that keeps nothing, the listing is never kept and never found, yet the
    // text stays the same.
    Md5Cache keepsNothing(0);
    const std::string first = List(keepsNothing, listings_);
    EXPECT_EQ(listings_.Kept(), 0u);
    EXPECT_EQ(List(keepsNothing, listings_), first);
    EXPECT_EQ(listings_.Found(), 0u);
}

// The room of 4 counts entries. small (2) and other (1) fit together. Listing small again makes it
// most recent, but f (4) still needs both evicted. A hit on f makes Found 2. Listing small and
// other pushes f out, so f is written again without a hit. big has five entries, more than all the
// room, so it misses both times.
TEST_F(ListingCacheTest, KeepsABoundedNumberOfEntriesTheLeastRecentlyUsedGoingFirst) {
    temp_.Write("small/x.bin", "x");
    temp_.Write("small/y.bin", "y");
    temp_.Write("other/z.bin", "z");
    ListingCache listings(4);  // "f" has four entries, "small" two, "other" one
    const auto list = [&](const char* folder) {
        return ListDirectory(OpenFolder(temp_.Path() / folder).Get(), std::string("t/") + folder, md5s_, listings);
    };
    list("small");
    list("other");
    EXPECT_EQ(listings.Kept(), 2u);
    list("small");  // now the most recently used
    list("f");      // room for it only without both others
    EXPECT_EQ(listings.Kept(), 1u);
    list("f");
    EXPECT_EQ(listings.Found(), 2u);
    list("small");
    list("other");
    EXPECT_EQ(listings.Kept(), 2u) << "f let go for them";
    list("f");
    EXPECT_EQ(listings.Found(), 2u) << "f was written again";

    temp_.Write("big/1", "1");
    for (const char* name : {"2", "3", "4", "5"}) temp_.Write(std::string("big/") + name, name);
    list("big");
    list("big");
    EXPECT_EQ(listings.Found(), 2u) << "a folder bigger than all the room is never kept";
}

}  // namespace
}  // namespace tavrix::server::test
