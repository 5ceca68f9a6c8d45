// One folder's listing walked onto a disk in memory: which entries the
// device's FAT disk would hold as one file. (The same rules on real disks,
// FAT among them: tests/contract/mirror_contract_test.cpp.)
#include <gtest/gtest.h>

#include "support/app_fixture.h"
#include "support/fake_http.h"
#include "support/md5_hex.h"
#include "support/tree_http.h"

namespace tavrix {
namespace {

using test::FakeExchange;
using test::FakeHttp;
using test::kMissing;
using test::Md5Hex;
using test::MirrorParts;

struct Listed {
    std::string name;
    std::string bytes;
    bool downloadable = true;
};

std::string RootListing(const std::vector<Listed>& entries) {
    std::string list;
    for (const Listed& e : entries) {
        if (!list.empty()) list += ",";
        list += R"({"directory":"false","filename":")" + e.name + R"(","downloadable":")" +
                (e.downloadable ? "true" : "false") + R"(","md5":")" + Md5Hex(e.bytes) + R"("})";
    }
    return R"({"returnCode":"0000","list":[)" + list + "]}";
}

// Names compared as FAT on Windows compares them: letter case aside, non-ASCII
// letters included (upper-cased as Windows does, not by the C locale, which
// knows only ASCII); only names of entries that would be written count.
TEST(SyncDirectory, NamesTheDiskHoldsAsOneInAListing) {
    const struct {
        const char* name;
        std::vector<Listed> listing;
        int kind;
        std::map<std::string, std::string> files;  // on the disk afterwards, "md5/" left out
    } kCases[] = {
        {.name = "Latin letters beyond ASCII",
         .listing = {{"caf\xC3\xA9.bin", "one"}, {"CAF\xC3\x89.bin", "two"}},
         .kind = kFailureData,
         .files = {{"caf\xC3\xA9.bin", "one"}}},
        {.name = "Greek final sigma and capital sigma",
         .listing = {{"\xCF\x83\xCF\x82.bin", "one"}, {"\xCE\xA3\xCE\xA3.bin", "two"}},
         .kind = kFailureData,
         .files = {{"\xCF\x83\xCF\x82.bin", "one"}}},
        {.name = "Cyrillic",
         .listing = {{"\xD0\xBC\xD0\xB5\xD0\xBD\xD1\x8E", "one"}, {"\xD0\x9C\xD0\x95\xD0\x9D\xD0\xAE", "two"}},
         .kind = kFailureData,
         .files = {{"\xD0\xBC\xD0\xB5\xD0\xBD\xD1\x8E", "one"}}},
        {.name = "sharp s is not SS",
         .listing = {{"stra\xC3\x9F" "e", "one"}, {"STRASSE", "two"}},
         .kind = kFailureNone,
         .files = {{"stra\xC3\x9F" "e", "one"}, {"STRASSE", "two"}}},
        {.name = "the Kelvin sign is not K",
         .listing = {{"\xE2\x84\xAA.bin", "one"}, {"k.bin", "two"}},
         .kind = kFailureNone,
         .files = {{"\xE2\x84\xAA.bin", "one"}, {"k.bin", "two"}}},
        {.name = "the same entry listed twice",
         .listing = {{"a.bin", "same"}, {"a.bin", "same"}},
         .kind = kFailureNone,
         .files = {{"a.bin", "same"}}},
        {.name = "one name with two digests",
         .listing = {{"a.bin", "one"}, {"a.bin", "two"}},
         .kind = kFailureData,
         .files = {{"a.bin", "one"}}},
        {.name = "a case variant that is not downloadable",
         .listing = {{"a.bin", "one"}, {"A.BIN", "two", false}},
         .kind = kFailureNone,
         .files = {{"a.bin", "one"}}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto http = std::make_unique<FakeHttp>();
        FakeHttp& fake = *http;
        fake.script.push_back({kHttpOk, RootListing(c.listing)});
        for (const Listed& e : c.listing) fake.script.push_back({kHttpOk, e.bytes});
        MirrorParts f(std::move(http));
        f.mirror.Reset();
        EXPECT_EQ(f.mirror.SyncDirectory(""), c.kind);
        std::map<std::string, std::string> files;
        for (const auto& [path, bytes] : f.e.Files())
            if (!path.starts_with("md5/")) files[path] = bytes;
        EXPECT_EQ(files, c.files);
    }
}

// A ".gz" file that a server sends labelled as coded: the walk stores the
// bytes the listing names, not what decoding made of them, and the next
// walk finds them current.
TEST(SyncDirectory, AFileSentCodedIsStoredAsListedAndKeptAfter) {
    auto tree = std::make_unique<test::TreeHttp>();
    test::TreeHttp& server = *tree;
    const std::string gz("\x1f\x8b\x08\x00 the menu, compressed\0", 27);
    server.PutCoded("g_disp/menu.bin.gz", gz, "the menu");
    server.Put("g_disp/plain.bin", "plain bytes");
    MirrorParts f(std::move(tree));
    for (int walk = 1; walk <= 2; ++walk) {
        SCOPED_TRACE(walk);
        server.downloads.clear();
        f.mirror.Reset();
        ASSERT_EQ(f.mirror.SyncDirectory(""), kFailureNone);
        EXPECT_EQ(f.e.Read("Function/code/menu.bin.gz"), gz);
        EXPECT_EQ(f.e.Read("md5/menu.bin.gz.md5"), Md5Hex(gz));
        EXPECT_EQ(f.e.Read("Function/code/plain.bin"), "plain bytes");
        const std::vector<std::string> fetched =
            walk == 1 ? std::vector<std::string>{"g_disp/menu.bin.gz", "g_disp/plain.bin"} : std::vector<std::string>{};
        EXPECT_EQ(server.downloads, fetched);
    }
}

}  // namespace
}  // namespace tavrix
