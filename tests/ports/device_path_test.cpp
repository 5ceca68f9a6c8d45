/*
 * Checks that ParseDevicePath turns a device path into an upper-case drive letter and its list of
 * names, refusing paths that could leave the drive or are malformed. Checks that IsSafeName turns
 * away names Windows reserves or cannot store.
 */
#include "ports/device_path.h"

#include <gtest/gtest.h>

namespace tavrix {
namespace {

TEST(ParseDevicePath, DriveAndNames) {
    struct Case {
        std::string path;
        char drive;
        std::vector<std::string> names;
    };
    // Names with dots that are not "." or "..", spaces, UTF-8, and near-misses of device names
    // such as CONSOLE, COM0 and LPT10 pass unchanged. Only the drive letter is upper-cased.
    const std::vector<Case> cases = {
        {"E:", 'E', {}},
        {"e:/md5/a.p1.md5", 'E', {"md5", "a.p1.md5"}},
        {"Z:/Function/code/x y", 'Z', {"Function", "code", "x y"}},
        {"E:/...a", 'E', {"...a"}},
        {"E:/.md5", 'E', {".md5"}},
        {"E:/CONSOLE.txt", 'E', {"CONSOLE.txt"}},
        {"E:/COM0", 'E', {"COM0"}},
        {"E:/LPT10", 'E', {"LPT10"}},
        {"E:/a b.p1", 'E', {"a b.p1"}},
        {"E:/\xC3\xA9", 'E', {"\xC3\xA9"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto parsed = ParseDevicePath(c.path);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->drive, c.drive);
        EXPECT_EQ(parsed->names, c.names);
    }
}

TEST(ParseDevicePath, PathsThatWouldLeaveTheDriveResolveNowhere) {
    // Refused: an empty, relative or letterless path, a trailing or doubled slash, a "." or ".."
    // name, backslashes, and a NUL byte. The NUL case is built with its length so the byte
    // survives.
    const std::string paths[] = {
        "", "E", "1:/a", "EE:/a", "E:a", "E:/", "E://a", "E:/a/", "E:/..", "E:/a/../../b", "E:/.",
        "E:/a\\..\\..\\b", std::string("E:/a\0b", 6), "/etc/passwd",
    };
    for (const std::string& p : paths) EXPECT_FALSE(ParseDevicePath(p).has_value()) << p;
}

// Names that a FAT disk cannot hold as themselves, or that Windows would
// take for something else: refused alike on every platform, so that a tree
// that updates on one PC updates on any.
TEST(IsSafeName, NamesWindowsCannotHoldSafely) {
    // Unsafe names hold a control byte, DEL or one of : * ? " < > |, or end in a dot or space.
    // Also unsafe is a name whose part before the first dot, with trailing spaces dropped, is CON,
    // PRN, AUX, NUL, CONIN$, CONOUT$, or COM or LPT plus one digit 1 to 9 or a superscript one to
    // three, in any case.
    const struct {
        std::string name;
        bool safe;
    } cases[] = {
        {"a.p1", true},          {"x y", true},           {"\xC3\xA9t\xC3\xA9", true},
        {"a:b", false},          {"a.p1:stream", false},  {"a*", false},
        {"a?", false},           {"a\"b", false},         {"a<b", false},
        {"a>b", false},          {"a|b", false},          {"tab\there", false},
        {"a\x7F", false},        {"name.", false},        {"name ", false},
        {"...", false},          {"CON", false},          {"con", false},
        {"nul.txt", false},      {"Aux.tar.gz", false},   {"PRN", false},
        {"COM1", false},         {"lpt9.log", false},     {"NUL .txt", false},
        {"CONSOLE", true},       {"COM0", true},          {"COM10", true},
        {"NULL", true},          {"xCON", true},          {"con_", true},
        {"CONIN$", false},       {"conout$.txt", false},  {"ConIn$ .log", false},
        {"CONIN", true},         {"CONOUT$x", true},      {"CON$", true},
        // The superscript digits one, two and three name ports as 1, 2 and 3 do.
        {"COM\xC2\xB9", false},           {"lpt\xC2\xB2.txt", false},       {"Com\xC2\xB3 .log", false},
        {"LPT\xC2\xB9", false},           {"com\xC2\xB2", false},           {"LPT\xC2\xB3.a.b", false},
        {"COM\xC2\xB9\xC2\xB2", true},    {"COM\xE2\x81\xB0", true},        {"LPT\xE2\x81\xB4", true},
        {"COM\xC2\xB0", true},            {"xCOM\xC2\xB9", true},           {"LPT0", true},
    };
    for (const auto& c : cases) EXPECT_EQ(IsSafeName(c.name), c.safe) << c.name;
}

}  // namespace
}  // namespace tavrix
