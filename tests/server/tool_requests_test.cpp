// Reading path and serial out of the tool's requests: only what the tool
// escapes is decoded, and names may hold the very separators.
#include "server/tool_requests.h"

#include <gtest/gtest.h>

#include "tool_wire.h"

namespace tavrix::server {
namespace {

// The prefix ReadAddressTarget strips off; a target under any other prefix reads as nothing.
constexpr std::string_view kDownload = "/rs/user/download";
// An empty optional, used for a part that is not read at all.
const std::optional<std::string> kNone;

struct Case {
    const char* name;
    std::string text;
    PathAndSerial read;
};

// Only an upper-case %2F becomes a slash, and %2f, %41 and + stay as they are. The field name must
// open the body, spelled exactly as given. The value runs to the last "&sn=", so a name holding
// "&sn=" keeps it. The serial is taken raw, and without an sn field only the path is read.
TEST(ReadFormBody, OnlyEscapedSlashesAreDecodedAndTheLastSerialFieldCounts) {
    const std::vector<Case> cases = {
        {.name = "plain",
         .text = "file=%2Fallfile%2Fa.p1&sn=AB12CD34",
         .read = {"/allfile/a.p1", "AB12CD34"}},
        {.name = "plus, blank and percent escapes stay",
         .text = "file=%2Fallfile%2Fa b+c%41%2f%25.p1&sn=AB12CD34",
         .read = {"/allfile/a b+c%41%2f%25.p1", "AB12CD34"}},
        {.name = "ampersand, equals and serial field in a name",
         .text = "file=%2Fallfile%2Fa&b=c&sn=x.p1&sn=AB12CD34",
         .read = {"/allfile/a&b=c&sn=x.p1", "AB12CD34"}},
        {.name = "serial taken raw",
         .text = "file=%2Fallfile&sn=A%2FB+C",
         .read = {"/allfile", "A%2FB+C"}},
        {.name = "empty serial", .text = "file=%2Fallfile&sn=", .read = {"/allfile", ""}},
        {.name = "no serial field",
         .text = "file=%2Fallfile%2Fa.p1",
         .read = {"/allfile/a.p1", kNone}},
        {.name = "other field first",
         .text = "sn=AB12CD34&file=%2Fallfile",
         .read = {kNone, kNone}},
        {.name = "field name in other letters",
         .text = "File=%2Fallfile&sn=AB12CD34",
         .read = {kNone, kNone}},
        {.name = "field name only as a prefix",
         .text = "filex=%2Fallfile&sn=AB12CD34",
         .read = {kNone, kNone}},
        {.name = "empty body", .text = "", .read = {kNone, kNone}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadFormBody(c.text, "file"), c.read);
    }
}

// Every %XX in the target is decoded, in either hex case, and only once, so %2541 gives %41; +
// stays. The serial follows the last "?sn=", and without one the whole rest is the path. A bad
// escape drops only the part it appears in.
TEST(ReadAddressTarget, PercentEscapesAreDecodedAndTheLastSerialQueryCounts) {
    const std::vector<Case> cases = {
        {.name = "plain",
         .text = "/rs/user/download/allfile/a.p1?sn=AB12CD34",
         .read = {"/allfile/a.p1", "AB12CD34"}},
        {.name = "either case of hex, plus stays",
         .text = "/rs/user/download/allfile/a%20b+c%c3%A9%25%2541?sn=AB12CD34",
         .read = {"/allfile/a b+c\xC3\xA9%%41", "AB12CD34"}},
        {.name = "question marks and a serial query in a name",
         .text = "/rs/user/download/allfile/a?b=c&d?sn=x?sn=AB12CD34",
         .read = {"/allfile/a?b=c&d?sn=x", "AB12CD34"}},
        {.name = "escaped serial",
         .text = "/rs/user/download/allfile/a?sn=AB%31%32",
         .read = {"/allfile/a", "AB12"}},
        {.name = "no serial query",
         .text = "/rs/user/download/allfile/a.p1?s=AB12",
         .read = {"/allfile/a.p1?s=AB12", kNone}},
        {.name = "malformed escape in the path",
         .text = "/rs/user/download/allfile/a%zz?sn=AB12",
         .read = {kNone, "AB12"}},
        {.name = "cut escape in the path",
         .text = "/rs/user/download/allfile/a%4?sn=AB12",
         .read = {kNone, "AB12"}},
        {.name = "escape cut by the end",
         .text = "/rs/user/download/allfile/a.p1?sn=AB%1",
         .read = {"/allfile/a.p1", kNone}},
        {.name = "other prefix",
         .text = "/rs/user/upload/allfile/a.p1?sn=AB12",
         .read = {kNone, kNone}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadAddressTarget(c.text, kDownload), c.read);
    }
}

// A name is refused when its form encoding would read back as a different name: one holding an
// upper-case %2F, which reads back as a slash, or a backslash. An incomplete "%2" or a lower-case
// %2f is accepted.
TEST(CanBeRequested, NamesThatReadBackAsOthersAreNot) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"a b+c%41%2f&=?#'\".p1", true},
        {"\xE4\xB8\xAD\xE6\x96\x87", true},
        {"a%2Fb", false},
        {"%2F", false},
        {"a\\b", false},
        {"a%2", true},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(CanBeRequested(name), expected);
    }
}

// Whatever the name, the tool's requests read back as the path and serial it
// meant.
TEST(ToolRequests, EveryNameReadsBackAsSent) {
    // Each name appears twice in the path, and the path must survive all three encodings exactly:
    // listing body, form download body and address target.
    constexpr std::string_view kSerial = "AB12CD34";
    for (const std::string name :
         {"a b", "a+b", "100%", "%41", "x%2fy", "a&b", "a=b", "a?b", "a#b", "x?sn=y", "x&sn=y",
          "\xE4\xB8\xAD\xC3\xA9", "it's", "say \"hi\"", "<{|}>^`", "%", "&sn=", "?sn="}) {
        SCOPED_TRACE(name);
        // For example, with "x?sn=y" the target holds two "?sn=" and the reader must take the last
        // one, giving the full path and AB12CD34.
        const std::string path = "/allfile/" + name + "/" + name;
        const PathAndSerial expected{path, std::string(kSerial)};
        EXPECT_EQ(ReadFormBody(test::ListingBody(path, kSerial), "dirPath"), expected);
        EXPECT_EQ(ReadFormBody(test::FormDownloadBody(path, kSerial), "file"), expected);
        EXPECT_EQ(ReadAddressTarget(test::AddressTarget(path, kSerial), kDownload), expected);
    }
}

}  // namespace
}  // namespace tavrix::server
