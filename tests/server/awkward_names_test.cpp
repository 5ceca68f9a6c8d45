// Names holding what the tool leaves unescaped in one request or another:
// every folder lists them and both downloads serve them back byte for byte,
// with requests written exactly as the tool writes them.
#include <gtest/gtest.h>

#include <algorithm>

#include "raw_connection.h"
#include "server_fixture.h"
#include "tool_wire.h"

namespace tavrix::server::test {
namespace {

// "A", "a" and "x" are what a server decoding too much, or splitting at the
// first "?" or "&", would serve instead of "%41", "a?b", "a&b" or "x?sn=y".
const std::vector<std::string> kNames = {
    "a b",  "a+b",        "100%", "%41",    "x%2fy",  "a&b",
    "a=b",  "a?b",        "a#b",  "x?sn=y", "x&sn=y", "\xE4\xB8\xAD\xE6\x96\x87 \xC3\xA9t\xC3\xA9",
    "it's", "say \"hi\"", "A",    "a",      "x",
};

// Different for every file, and not text only.
std::string Content(std::string_view relative) {
    return "bytes of " + std::string(relative) + std::string("\0\xff\r\n", 4);
}

using Names = std::vector<std::pair<std::string, bool>>;  // name, is a folder

class AwkwardNamesTest : public ServerFixture {
protected:
    // _default/g_code/<name>.p1 and _default/<name>/<name>/<name>.
    void SetUp() override {
        for (const std::string& name : kNames) {
            Write("root/_default/g_code/" + name + ".p1", Content("g_code/" + name + ".p1"));
            const std::string deep = name + "/" + name + "/" + name;
            Write("root/_default/" + deep, Content(deep));
        }
        StartServer();
    }

    // The listing of `dirPath`, sorted; fails the test unless accepted.
    Names Listed(const std::string& dirPath) {
        const auto reply = Exchange(
            Port(), ToolRequest("POST", "/rs/user/getFiles", ListingBody(dirPath, kOtherSerial)));
        EXPECT_TRUE(reply);
        if (!reply) return {};
        ListingReply listing;
        EXPECT_TRUE(parser_.Parse(reply->body, listing)) << reply->body;
        EXPECT_EQ(listing.returnCode, "0000") << reply->body;
        Names names;
        for (const ListingEntry& entry : listing.list)
            names.emplace_back(entry.filename, entry.IsDirectory());
        std::sort(names.begin(), names.end());
        return names;
    }

    static Names Sorted(Names names) {
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(AwkwardNamesTest, EveryFolderListsItsEntriesByTheirOwnNames) {
    Names top{{"g_code", true}};
    Names gcode;
    for (const std::string& name : kNames) {
        top.emplace_back(name, true);
        gcode.emplace_back(name + ".p1", false);
    }
    EXPECT_EQ(Listed("/allfile"), Sorted(top));
    EXPECT_EQ(Listed("/allfile/g_code"), Sorted(gcode));
    for (const std::string& name : kNames) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Listed("/allfile/" + name), (Names{{name, true}}));
        EXPECT_EQ(Listed("/allfile/" + name + "/" + name), (Names{{name, false}}));
    }
}

TEST_F(AwkwardNamesTest, EveryFileComesBackByteForByte) {
    struct Download {
        std::string relative;  // below /allfile
        std::string request;
    };
    std::vector<Download> downloads;
    for (const std::string& name : kNames) {
        const std::string byForm = "g_code/" + name + ".p1";
        downloads.push_back(
            {byForm, ToolRequest("POST", "/rs/user/download",
                                 FormDownloadBody("/allfile/" + byForm, kOtherSerial))});
        const std::string byAddress = name + "/" + name + "/" + name;
        downloads.push_back(
            {byAddress,
             ToolRequest("GET", AddressTarget("/allfile/" + byAddress, kOtherSerial), "")});
    }
    for (const Download& d : downloads) {
        SCOPED_TRACE(d.request.substr(0, d.request.find("\r\n")));
        const auto reply = Exchange(Port(), d.request);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200) << reply->body;
        EXPECT_EQ(reply->body, Content(d.relative));
    }
    EXPECT_EQ(Server().Counts(),
              (RequestCounts{0, static_cast<int>(kNames.size()), static_cast<int>(kNames.size())}));
}

}  // namespace
}  // namespace tavrix::server::test
