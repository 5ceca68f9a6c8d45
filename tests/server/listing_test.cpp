// Listings through the tool's client: entries, order, digests, which tree a
// serial gets, and the refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "server_fixture.h"

namespace tavrix::server::test {
namespace {

// Reference digests (md5sum) of the contents written below.
constexpr const char* kMd5Empty = "d41d8cd98f00b204e9800998ecf8427e";
constexpr const char* kMd5Abc = "900150983cd24fb0d6963f7d28e17f72";
constexpr const char* kMd5Xyz = "d16fb36f0911f878998c136191af705e";
constexpr const char* kMd5Abcd = "e2fc714c4727ee9395f324cd2e7f331f";
constexpr const char* kMd5Hello = "4387f09a096c92c145825b8076562a55";

// The directory and downloadable fields come back as the strings "true" and "false". Folders carry
// an empty md5.
struct Expected {
    std::string filename;
    bool directory;
    bool downloadable;
    std::string md5;
};

// "0000" marks an accepted listing. Entries are compared in order, and the size is asserted first
// so that indexing never goes past the reply's list.
void ExpectEntries(const ListingReply& reply, const std::vector<Expected>& expected) {
    EXPECT_EQ(reply.returnCode, "0000");
    ASSERT_EQ(reply.list.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].filename);
        const ListingEntry& e = reply.list[i];
        EXPECT_EQ(e.filename, expected[i].filename);
        EXPECT_EQ(e.directory, expected[i].directory ? "true" : "false");
        EXPECT_EQ(e.downloadable, expected[i].downloadable ? "true" : "false");
        EXPECT_EQ(e.md5, expected[i].md5);
    }
}

class ListingTest : public ServerFixture {
protected:
    // Fills the default tree plus a separate tree for kSerial.
    void SetUp() override {
        // Names chosen so that byte order differs from any locale's order.
        Write("root/_default/a.txt", "abc");
        Write("root/_default/B.txt", "xyz");
        Write("root/_default/\xC3\xA9t\xC3\xA9.txt", "abcd");
        Write("root/_default/_x", "");
        Write("root/_default/Z/x.p1", "hello device");
        std::filesystem::create_directories(Root() / "_default/Z/empty");
        Write("root/_default/docs/guide.txt", "abcd");
        Write("root/_default/docs/internal.txt", "xyz");
        // The list has one CRLF line ending and names a file that does not exist. Only
        // internal.txt may be affected.
        Write("root/_default/docs/.not-downloadable", "internal.txt\r\nnot-there.txt\n");
        Write(std::string("root/") + std::string(kSerial) + "/only.txt", "abc");
        StartServer();
    }
};

// Byte order: 'B' and 'Z' come before '_', then 'a' and 'd', and last the name whose first byte is
// 0xC3. Folders are mixed in with files, not grouped. The empty file _x still gets a digest.
TEST_F(ListingTest, TopOfDefaultTreeInByteOrderWithDigests) {
    ListingReply reply;
    ASSERT_EQ(List("/allfile", kOtherSerial, reply), kHttpOk);
    ExpectEntries(reply, {
                             {"B.txt", false, true, kMd5Xyz},
                             {"Z", true, true, ""},
                             {"_x", false, true, kMd5Empty},
                             {"a.txt", false, true, kMd5Abc},
                             {"docs", true, true, ""},
                             {"\xC3\xA9t\xC3\xA9.txt", false, true, kMd5Abcd},
                         });
}

// A trailing slash gives the same listing. An empty folder gives an accepted reply with an empty
// list.
TEST_F(ListingTest, NestedFoldersWithAndWithoutTrailingSlash) {
    for (const char* path : {"/allfile/Z", "/allfile/Z/"}) {
        SCOPED_TRACE(path);
        ListingReply reply;
        ASSERT_EQ(List(path, kOtherSerial, reply), kHttpOk);
        ExpectEntries(reply, {{"empty", true, true, ""}, {"x.p1", false, true, kMd5Hello}});
    }
    ListingReply empty;
    ASSERT_EQ(List("/allfile/Z/empty", kOtherSerial, empty), kHttpOk);
    ExpectEntries(empty, {});
}

// The .not-downloadable file is itself left out of the list. internal.txt is still listed and
// given a digest, but is marked not downloadable.
TEST_F(ListingTest, NotDownloadableNamesAreMarkedAndTheListItselfIsHidden) {
    ListingReply reply;
    ASSERT_EQ(List("/allfile/docs", kOtherSerial, reply), kHttpOk);
    ExpectEntries(reply,
                  {{"guide.txt", false, true, kMd5Abcd}, {"internal.txt", false, false, kMd5Xyz}});
}

// A serial with its own tree sees only that tree; nothing from _default is merged in.
TEST_F(ListingTest, SerialWithItsOwnTreeDoesNotSeeTheDefault) {
    ListingReply reply;
    ASSERT_EQ(List("/allfile", kSerial, reply), kHttpOk);
    ExpectEntries(reply, {{"only.txt", false, true, kMd5Abc}});
}

// Every refusal arrives with HTTP 200 and a body that parses. "0001" covers serial problems,
// "0002" a dirPath that is missing, not first or spelled in other letters, and "0003" a path that
// is not an existing folder. Each also needs a message and an empty list.
TEST_F(ListingTest, Refusals) {
    struct Case {
        const char* name;
        std::string body;
        const char* code;
    };
    const std::vector<Case> cases = {
        {"missing folder", ListingForm("/allfile/nothing", kOtherSerial), "0003"},
        {"a file is not a folder", ListingForm("/allfile/a.txt", kOtherSerial), "0003"},
        {"empty serial", ListingForm("/allfile", ""), "0001"},
        {"no serial field", "dirPath=%2Fallfile", "0001"},
        {"serial naming a path", ListingForm("/allfile", "../root"), "0001"},
        {"serial with a slash", "dirPath=%2Fallfile&sn=_default/docs", "0001"},
        {"serial with a backslash", "dirPath=%2Fallfile&sn=_default\\docs", "0001"},
        {"no dirPath field", "sn=" + std::string(kSerial), "0002"},
        {"dirPath field not first", "sn=ZZ999999&dirPath=%2Fallfile", "0002"},
        {"dirPath in other letters", "dirpath=%2Fallfile&sn=ZZ999999", "0002"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string body;
        // The raw body is posted directly, because List only builds well-formed forms.
        ASSERT_EQ(client_.PostText(Base() + "/rs/user/getFiles", c.body, body), kHttpOk);
        ListingReply reply;
        ASSERT_TRUE(parser_.Parse(body, reply)) << body;
        EXPECT_EQ(reply.returnCode, c.code);
        EXPECT_FALSE(reply.returnMessage.empty());
        EXPECT_TRUE(reply.list.empty());
    }
}

// With no _default tree, an unknown serial has nothing to fall back to.
class NoDefaultTreeTest : public ServerFixture {
protected:
    void SetUp() override {
        Write(std::string("root/") + std::string(kSerial) + "/only.txt", "abc");
        StartServer();
    }
};

TEST_F(NoDefaultTreeTest, UnknownSerialIsRefusedKnownOneServed) {
    ListingReply refused;
    ASSERT_EQ(List("/allfile", kOtherSerial, refused), kHttpOk);
    EXPECT_EQ(refused.returnCode, "0001");
    EXPECT_FALSE(refused.returnMessage.empty());

    ListingReply accepted;
    ASSERT_EQ(List("/allfile", kSerial, accepted), kHttpOk);
    EXPECT_TRUE(accepted.Accepted());
}

class UnrequestableNamesTest : public ServerFixture {
protected:
    void SetUp() override {
        Write("root/_default/ok.txt", "abc");
        Write("root/_default/lower%2fslash.txt", "abc");  // read back as it is
        Write("root/_default/upper%2Fslash.txt", "abc");  // a form body reads back "/"
        Write("root/_default/back\\slash.txt", "abc");    // the tool refuses it
        Write("root/_default/folder%2Fx/inside.txt", "abc");
        Write("root/_default/folder\\y/inside.txt", "abc");
        StartServer();
    }
};

// Only ok.txt and the lower-case %2f name are listed. The log must name each of the others, and it
// writes each backslash as two characters, which is why the searched names double them.
TEST_F(UnrequestableNamesTest, AreNotListedAndTheLogSaysSo) {
    ListingReply reply;
    ASSERT_EQ(List("/allfile", kOtherSerial, reply), kHttpOk);
    ExpectEntries(reply,
                  {{"lower%2fslash.txt", false, true, kMd5Abc}, {"ok.txt", false, true, kMd5Abc}});

    const std::string log = StopAndReadLog();
    for (const char* name :
         {"upper%2Fslash.txt", "back\\\\slash.txt", "folder%2Fx", "folder\\\\y"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(log.find(name), std::string::npos) << log;
    }
}

class NonRegularEntriesTest : public ServerFixture {
protected:
    void SetUp() override {
        Write("root/_default/real.txt", "abc");
        Write("outside/secret.txt", "secret");
        std::filesystem::create_symlink(temp_path() / "outside/secret.txt",
                                        Root() / "_default/link.txt");
        std::filesystem::create_directory_symlink(temp_path() / "outside",
                                                  Root() / "_default/linkdir");
        // Asserted, because without the pipe the test below would check nothing about it.
        ASSERT_EQ(::mkfifo((Root() / "_default/pipe").c_str(), 0600), 0);
        StartServer();
    }
    // The parent of Root, so "outside" lies beside the served root rather than inside it.
    std::filesystem::path temp_path() const { return Root().parent_path(); }
};

// Only the regular file is listed. Asking through the folder link gives "0003", so the link is not
// followed out of the root.
TEST_F(NonRegularEntriesTest, LinksAndPipesAreNotListedNorFollowed) {
    ListingReply reply;
    ASSERT_EQ(List("/allfile", kOtherSerial, reply), kHttpOk);
    ExpectEntries(reply, {{"real.txt", false, true, kMd5Abc}});

    ListingReply through;
    ASSERT_EQ(List("/allfile/linkdir", kOtherSerial, through), kHttpOk);
    EXPECT_EQ(through.returnCode, "0003");
}

}  // namespace
}  // namespace tavrix::server::test
