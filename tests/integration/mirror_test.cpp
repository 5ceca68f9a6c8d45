// The whole tree mirrored from the reference update server onto an emulated
// device disk, and every way that can fail.
#include <sys/stat.h>

#include "integration/demo_like_tree.h"
#include "integration/mirror_fixture.h"

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using server::Fault;
using server::FaultKind;
using server::FaultMode;
using test::FakeExchange;
using test::IsListingOf;
using test::Listing;
using test::Md5Hex;
using test::MirrorTest;
using test::RecordedRequest;
using test::WriteHostFile;

TEST_F(MirrorTest, DemoLikeTreeIsMirroredThenFoundCurrent) { test::MirrorDemoLikeTreeThenFindItCurrent(*this); }

TEST_F(MirrorTest, TheChecksumFileDecidesNotTheBytes) {
    Put("g_disp/a.bin", "new");
    Put("b.bin", "b");
    Start();
    fs::create_directories(f->root / "Function" / "code");
    WriteHostFile(f->root / "Function/code/a.bin", "local bytes");
    WriteHostFile(f->root / "md5/a.bin.md5", Md5Hex("new"));
    WriteHostFile(f->root / "b.bin", "stale");  // no checksum file: fetched again
    ASSERT_EQ(Job(), 0);
    EXPECT_EQ(test::ReadHostFile(f->root / "Function/code/a.bin"), "local bytes");
    EXPECT_EQ(test::ReadHostFile(f->root / "b.bin"), "b");
    EXPECT_EQ(server->Counts().downloadGet, 1);
}

// Whether the disk reads a folder's names once or is asked about each file,
// the files that are gone (data or checksum file) come again, and only they.
TEST_F(MirrorTest, MissingFilesAreFetchedWhetherOrNotTheDiskListsFolders) {
    Put("top.bin", "top");
    Put("g_code/KEY.p1", "key");
    Put("g_disp/MENU.bin", "menu");
    Put("docs/a.txt", "a");
    Put("docs/b.txt", "b");
    Put("docs/deep/c.txt", "c");
    Start();
    ASSERT_EQ(Job(), 0);
    const std::map<std::string, std::string> filled = Disk();
    for (const bool lists : {true, false}) {
        SCOPED_TRACE(lists ? "listed folders" : "file by file");
        f->faults->noFileNames = !lists;
        for (const char* gone : {"top.bin", "Function/code/MENU.bin", "docs/deep/c.txt", "md5/b.txt.md5"})
            fs::remove(f->root / gone);
        server->ResetCounts();
        ASSERT_EQ(Job(), 0);
        EXPECT_EQ(Disk(), filled);
        // V_HARDWORE.p1 is not in this tree: only the four come again.
        EXPECT_EQ(server->Counts().downloadGet, 4);
        EXPECT_EQ(server->Counts().downloadPost, 0);
    }
}

TEST_F(MirrorTest, SameNameInTwoFoldersSharesOneChecksumFile) {
    Put("a/x.bin", "first");
    Put("b/x.bin", "second");
    Start();
    ASSERT_EQ(Job(), 0);
    EXPECT_EQ(test::ReadHostFile(f->root / "md5/x.bin.md5"), Md5Hex("second"));
    server->ResetCounts();
    ASSERT_EQ(Job(), 0);
    EXPECT_EQ(server->Counts().downloadGet, 2) << "each holds the other's digest in turn";
}

// The "/md5" folder is flat. When the server changes a file that two folders
// hold alike, the checksum file just written for the first says nothing about
// the second: both follow the server, also after a job cut off between them.
TEST_F(MirrorTest, SameNameAndContentInTwoFoldersBothFollowTheServer) {
    Put("a/x.bin", "v1");
    Put("b/x.bin", "v1");
    Start();
    ASSERT_EQ(Job(), 0);
    Put("a/x.bin", "v2");
    Put("b/x.bin", "v2");
    ASSERT_EQ(Job(), 0);
    EXPECT_EQ(test::ReadHostFile(f->root / "a/x.bin"), "v2");
    EXPECT_EQ(test::ReadHostFile(f->root / "b/x.bin"), "v2");

    Put("a/x.bin", "v3");
    Put("b/x.bin", "v3");
    f->faults->failWriteOf = "E:/b/";  // the disk fills up while b/x.bin is written
    EXPECT_EQ(Job(), kFailureDisk);
    EXPECT_EQ(test::ReadHostFile(f->root / "b/x.bin"), "v2") << "the old copy, whole";
    *f->faults = {};
    ASSERT_EQ(Job(), 0);
    EXPECT_EQ(test::ReadHostFile(f->root / "a/x.bin"), "v3");
    EXPECT_EQ(test::ReadHostFile(f->root / "b/x.bin"), "v3");

    // Both current now, but one checksum file cannot tell that of both: a
    // second file kept on it brings the first one down again with it.
    Put("c/y.bin", "y");
    ASSERT_EQ(Job(), 0);
    server->ResetCounts();
    ASSERT_EQ(Job(), 0);
    EXPECT_EQ(server->Counts().downloadGet, 2) << "a/x.bin and b/x.bin; c/y.bin is current";
    EXPECT_EQ(f->mirror.Progress().active, 3) << "each file counted once";
    EXPECT_EQ(test::ReadHostFile(f->root / "a/x.bin"), "v3");
    EXPECT_EQ(test::ReadHostFile(f->root / "b/x.bin"), "v3");
}

// Names in listing replies are JSON text, UTF-8 whatever the PC's locale
// (a service, cron or `env -i` runs without a UTF-8 one): the mirror takes
// them as they are, it has no code page to convert them with.
TEST_F(MirrorTest, ListedNamesAreUtf8WhateverThePcCodePage) {
    const std::string cafe = "caf\xC3\xA9.bin";
    const std::string key = "k\xC3\xA9y.p1";
    const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC";
    Put("g_disp/" + cafe, "cafe");  // address download
    Put("g_code/" + key, "code");   // form download
    Put(japanese + "/" + japanese + ".txt", "jp");
    Start();
    ASSERT_EQ(Job(), 0);
    EXPECT_EQ(test::ReadHostFile(f->root / "Function/code" / cafe), "cafe");
    EXPECT_EQ(test::ReadHostFile(f->root / "Function/code" / key), "code");
    EXPECT_EQ(test::ReadHostFile(f->root / japanese / (japanese + ".txt")), "jp");
    EXPECT_EQ(test::ReadHostFile(f->root / "md5" / (japanese + ".txt.md5")), Md5Hex("jp"));
}

// Names the server lists come back byte-exact through both downloads and
// the listings of their folders, whatever characters they hold.
TEST_F(MirrorTest, AwkwardNamesAreMirroredByteExact) {
    const std::vector<std::string> names = {
        "a b.bin", "a+b.bin", "100%.bin", "%41%2f.bin", "a&b=c.bin", "x=sn=y.bin", "x&sn=y.bin",
        "#hash.bin", "caf\xC3\xA9.bin", "it's.bin", "[a;b,c].bin", "~tavrix-update.tmp",
    };
    struct Place {
        std::string server;  // folder on the server
        std::string disk;    // where its files land
    };
    std::map<std::string, std::string> expected;
    for (const std::string& name : names) {
        const Place places[] = {
            {"g_code", "Function/code"},           // form download
            {"plain", "plain"},                    // address download
            {"dir " + name, "dir " + name},        // the name in a folder's listing and path
        };
        for (const Place& place : places) {
            const std::string content = place.server + "|" + name;
            Put(place.server + "/" + name, content);
            expected[place.disk + "/" + name] = content;
        }
    }
    Start();
    for (int job = 0; job < 2; ++job) {
        ASSERT_EQ(Job(), 0);
        std::map<std::string, std::string> disk = Disk();
        std::erase_if(disk, [](const auto& file) { return file.first.starts_with("md5/"); });
        EXPECT_EQ(disk, expected);
    }
}

// The serial picks the device's tree: a "#" in it (a fragment to a URL
// parser) must neither cut the download address nor fetch another tree.
TEST_F(MirrorTest, SerialWithCharactersOfAUrlGetsItsOwnTree) {
    const std::string serial = "A#B?C%1 ";
    Put("g_disp/a.bin", "every other device's");
    WriteHostFile(serverRoot.path() / serial / "g_disp" / "a.bin", "this device's");
    WriteHostFile(serverRoot.path() / serial / "g_code" / "k.p1", "this device's key");
    Start();
    f->mirror.Target(f->disk, "E:", serial);
    ASSERT_EQ(Job(), 0);
    EXPECT_EQ(test::ReadHostFile(f->root / "Function/code/a.bin"), "this device's");
    EXPECT_EQ(test::ReadHostFile(f->root / "Function/code/k.p1"), "this device's key");
}

// An empty checksum file (what an interrupted rewrite leaves) vouches for
// nothing, not even for a listing that names no MD5 at all.
TEST_F(MirrorTest, EmptyChecksumFileNeverCountsAsCurrent) {
    Put("a.bin", "a");
    Start([](const RecordedRequest& r) -> std::optional<FakeExchange> {
        if (!IsListingOf(r, "%2Fallfile")) return std::nullopt;
        return FakeExchange{kHttpOk, Listing(R"({"directory":"false","filename":"a.bin","downloadable":"true",)"
                                             R"("md5":""})")};
    });
    WriteHostFile(f->root / "a.bin", "a");
    WriteHostFile(f->root / "md5/a.bin.md5", "");
    EXPECT_EQ(Job(), kFailureData) << "fetched, and no digest matches an empty one";
    EXPECT_EQ(server->Counts().downloadGet, 1);
}

TEST_F(MirrorTest, ListedDigestLongerThan32DigitsIsFetchedEveryTime) {
    Put("a.bin", "a");
    Start([](const RecordedRequest& r) -> std::optional<FakeExchange> {
        if (!IsListingOf(r, "%2Fallfile")) return std::nullopt;
        return FakeExchange{kHttpOk, Listing(R"({"directory":"false","filename":"a.bin","downloadable":"true",)"
                                             R"("md5":")" + Md5Hex("a") + R"(00"})")};
    });
    ASSERT_EQ(Job(), 0);
    EXPECT_EQ(test::ReadHostFile(f->root / "md5/a.bin.md5"), Md5Hex("a") + "00");
    ASSERT_EQ(Job(), 0);
    EXPECT_EQ(server->Counts().downloadGet, 2);
}

TEST_F(MirrorTest, DownloadFaults) {
    struct Case {
        const char* name;
        Fault fault;
        int kind;
        std::string kept;  // a.bin on the disk afterwards
    };
    const std::vector<Case> cases = {
        {"wrong bytes: the old copy stays", {FaultKind::kDownload, FaultMode::kWrongBytes, 1}, kFailureData, "old"},
        {"three dropped replies", {FaultKind::kDownload, FaultMode::kReset, 3}, kFailureNetwork, "old"},
        {"two cut-off bodies, then whole", {FaultKind::kDownload, FaultMode::kTruncate, 2}, kFailureNone, "new"},
    };
    Put("a.bin", "new");
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteHostFile(f->root / "a.bin", "old");
        WriteHostFile(f->root / "md5/a.bin.md5", "old digest");
        server->AddFault(c.fault);
        EXPECT_EQ(Job(), c.kind);
        EXPECT_EQ(test::ReadHostFile(f->root / "a.bin"), c.kept);
        EXPECT_EQ(test::ReadHostFile(f->root / "md5/a.bin.md5"), c.kind == 0 ? Md5Hex("new") : "old digest");
        server->ClearFaults();
    }
}

TEST_F(MirrorTest, FileLargerThanTheBufferIsBadData) {
    const std::string big(16 * 1024 * 1024 + 1, 'b');
    Put("g_code/big.p1", big);  // read to its end
    Start();
    EXPECT_EQ(Job(), kFailureData);
    EXPECT_EQ(server->Counts().downloadPost, 1);
    EXPECT_FALSE(fs::exists(f->root / "Function/code/big.p1"));
    EXPECT_FALSE(fs::exists(f->root / "md5/big.p1.md5"));

    fs::remove_all(tree / "g_code");
    Put("big.bin", big);  // read by its declared length
    EXPECT_EQ(Job(), kFailureData);
    EXPECT_EQ(server->Counts().downloadGet, 1);
    EXPECT_FALSE(fs::exists(f->root / "big.bin"));
    EXPECT_FALSE(fs::exists(f->root / "md5/big.bin.md5"));

    // Exactly the buffer's size still fits.
    Put("big.bin", big.substr(1));
    EXPECT_EQ(Job(), 0);
    EXPECT_EQ(fs::file_size(f->root / "big.bin"), 16u * 1024 * 1024);
}

TEST_F(MirrorTest, ListingFailures) {
    struct Case {
        const char* name;
        Fault fault;
        int kind;
        int listings;
    };
    Put("a/x.bin", "x");
    Start();
    const std::vector<Case> cases = {
        {"three failed listings", {FaultKind::kListing, FaultMode::kReset, 3}, kFailureNetwork, 3},
        {"stalled listings time out", {FaultKind::kListing, FaultMode::kStall, 3}, kFailureNetwork, 3},
        {"not JSON once, then parsable", {FaultKind::kListing, FaultMode::kNonJson, 1}, kFailureNone, 3},
        {"not JSON three times", {FaultKind::kListing, FaultMode::kNonJson, 3}, kFailureData, 3},
        {"refused", {FaultKind::kListing, FaultMode::kRefuse, 1}, kFailureNetwork, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->ResetCounts();
        server->AddFault(c.fault);
        EXPECT_EQ(Job(), c.kind);
        EXPECT_EQ(f->mirror.FailureKind(), c.kind);
        EXPECT_EQ(server->Counts().listing, c.listings);
        server->ClearFaults();
        ASSERT_EQ(Job(), kFailureNone) << "a parsable reply: the next case starts from no unparsable one";
    }
}

TEST_F(MirrorTest, UnparsableCountOutlivesAJob) {
    Put("a.bin", "a");
    Start();
    server->AddFault({FaultKind::kListing, FaultMode::kReset, 3});
    ASSERT_EQ(Job(), kFailureNetwork);
    EXPECT_EQ(f->mirror.BadReplyCount(), 1) << "no reply counts as an unparsable one";

    // The next job: two unparsable replies are already the second and third.
    server->ResetCounts();
    server->AddFault({FaultKind::kListing, FaultMode::kNonJson, 2});
    EXPECT_EQ(Job(), kFailureData);
    EXPECT_EQ(server->Counts().listing, 2);

    // A parsable reply sets it back.
    server->ClearFaults();
    ASSERT_EQ(Job(), 0);
    EXPECT_EQ(f->mirror.BadReplyCount(), 0);
}

TEST_F(MirrorTest, RefusalDeepInTheTreeLeavesEarlierFoldersCurrent) {
    Put("a/1.bin", "1");
    Put("b/2.bin", "2");
    Put("c/3.bin", "3");
    Put("d/4.bin", "4");
    bool refuse = true;
    Start([&refuse](const RecordedRequest& r) -> std::optional<FakeExchange> {
        if (refuse && IsListingOf(r, "%2Fallfile%2Fc"))
            return FakeExchange{kHttpOk, R"({"returnCode":"0001","returnMessage":"no"})"};
        return std::nullopt;
    });
    ASSERT_EQ(Job(), kFailureNetwork);
    EXPECT_TRUE(fs::exists(f->root / "a/1.bin"));
    EXPECT_TRUE(fs::exists(f->root / "b/2.bin"));
    EXPECT_FALSE(fs::exists(f->root / "d")) << "nothing after the failure";
    EXPECT_EQ(f->mirror.Progress().dirsDone, 2);

    refuse = false;
    server->ResetCounts();
    ASSERT_EQ(Job(), 0);
    EXPECT_EQ(server->Counts().downloadGet, 2) << "only c and d were left";
}

TEST_F(MirrorTest, DiskRefusals) {
    struct Case {
        const char* name;
        std::function<void(MirrorTest&)> arrange;
        std::string status;
    };
    const std::vector<Case> cases = {
        {"a folder listed inside /g_code",
         [](MirrorTest& t) { t.Put("g_code/sub/x.bin", "x"); }, "OPEN FILE FAILED "},
        {"an existing checksum file that cannot be opened",
         [](MirrorTest& t) {
             t.Put("x.bin", "x");
             WriteHostFile(t.f->root / "x.bin", "x");
             fs::create_directories(t.f->root / "md5" / "x.bin.md5");
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(tree);
        Start();
        c.arrange(*this);
        EXPECT_EQ(Job(), kFailureDisk);
        EXPECT_EQ(f->window.Text(kIdStatusLine), c.status);
        server.reset();
    }
}

TEST_F(MirrorTest, UnsafeNamesNeverBecomePaths) {
    // The last row: names that FAT or Windows cannot hold as themselves.
    const std::vector<std::string> names = {"", ".", "..", "../../escape", "a/b", "a\\\\b", "a\\u0000b",
                                            "a:b", "NUL", "con.txt", "name.", "name ", "a*b", "a?b", "a|b"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        for (const char* directory : {"true", "false"}) {
            const std::string entry = std::string(R"({"directory":")") + directory + R"(","filename":")" +
                                      name + R"(","downloadable":"true","md5":"00"})";
            Start([entry](const RecordedRequest& r) -> std::optional<FakeExchange> {
                if (IsListingOf(r, "%2Fallfile")) return FakeExchange{kHttpOk, Listing(entry)};
                return FakeExchange{kHttpOk, "escaped!"};
            });
            EXPECT_EQ(Job(), kFailureData);
            EXPECT_TRUE(fs::is_empty(f->root)) << "nothing created for it";
            EXPECT_TRUE(test::HostTree(f->drives.Base()).empty()) << "nor anywhere beside the drive";
            server.reset();
        }
    }
}

TEST_F(MirrorTest, TreeDeeperThanTenLevelsIsBadData) {
    std::string deep;
    for (int i = 0; i < 9; ++i) deep += std::string("d") + std::to_string(i) + "/";
    Put(deep + "ok.bin", "nine levels below the root fit");
    Start();
    ASSERT_EQ(Job(), 0);
    EXPECT_TRUE(fs::exists(f->root / deep / "ok.bin"));

    Put(deep + "d9/too-deep.bin", "x");
    EXPECT_EQ(Job(), kFailureData);
    EXPECT_FALSE(fs::exists(f->root / deep / "d9"));
}

}  // namespace
}  // namespace tavrix

namespace tavrix::test {
namespace {

// A file whose name a temporary file of the batch would take, current on
// the disk while the file beside it changes: neither is ever moved onto
// the other, and the next update finds both current.
TEST_F(MirrorTest, NoTemporaryFileTakesTheNameOfAListedFile) {
    Put("plain/~tavrix-update.1.tmp", "listed under a temporary name");
    Put("plain/~tavrix-update.2.tmp", "and another");
    Put("plain/a.bin", "a v1");
    Start();
    ASSERT_EQ(Job(), 0);
    Put("plain/a.bin", "a v2");
    ASSERT_EQ(Job(), 0);
    const std::map<std::string, std::string> disk = Disk();
    EXPECT_EQ(disk.count("plain/~tavrix-update.1.tmp") ? disk.at("plain/~tavrix-update.1.tmp") : "missing",
              "listed under a temporary name");
    EXPECT_EQ(disk.count("plain/~tavrix-update.2.tmp") ? disk.at("plain/~tavrix-update.2.tmp") : "missing",
              "and another");
    EXPECT_EQ(disk.at("plain/a.bin"), "a v2");
    ASSERT_EQ(Job(), 0);
    EXPECT_EQ(server->Counts().downloadGet, 4) << "three files, then a.bin, then nothing";
}

// Temporary files that killed updates left, of the older numberings and
// of other jobs, go with the next update that lists their folder; a name
// the server lists stays whatever it looks like, and a link or a FIFO under
// such a name, which no job of this tool makes, is left alone and in
// nobody's way.
TEST_F(MirrorTest, TemporaryFilesOfAKilledUpdateGoWithTheNextOne) {
    Put("docs/a.bin", "a");
    Put("docs/~tavrix-update.9f00aa11.1.tmp", "listed by the server");
    Start();
    for (const char* left : {"~tavrix-update.tmp", "~tavrix-update-2.tmp", "~tavrix-update.1.tmp",
                             "~tavrix-update.0123abcd.7.tmp"})
        WriteHostFile(f->root / "docs" / left, "left by a killed run");
    std::filesystem::create_symlink("/etc/passwd", f->root / "docs/~tavrix-update.3.tmp");
    ASSERT_EQ(::mkfifo((f->root / "docs/~tavrix-update.4.tmp").c_str(), 0600), 0);
    ASSERT_EQ(Job(), 0);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(f->root / "docs"))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"a.bin", "~tavrix-update.3.tmp", "~tavrix-update.4.tmp",
                                              "~tavrix-update.9f00aa11.1.tmp"}));
    EXPECT_EQ(test::ReadHostFile(f->root / "docs/~tavrix-update.9f00aa11.1.tmp"), "listed by the server");
    EXPECT_EQ(test::ReadHostFile(f->root / "docs/a.bin"), "a");
}

}  // namespace
}  // namespace tavrix::test
