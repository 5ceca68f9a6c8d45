/*
 * Checks that ParseDevicePath splits a path into an upper-case drive letter and its names, and
 * refuses each path that is malformed or could lead outside its drive.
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
    // Lower-case letters come back upper case, a bare drive such as "E:" parses with no names, and
    // a name of three dots counts as an ordinary name.
    const std::vector<Case> cases = {
        {"E:", 'E', {}},
        {"e:/md5/a.p1.md5", 'E', {"md5", "a.p1.md5"}},
        {"Z:/Function/code/x y", 'Z', {"Function", "code", "x y"}},
        {"E:/...", 'E', {"..."}},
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
    // The string with an embedded NUL is built with an explicit length of 6, so the byte after the
    // NUL stays in it; a single dot, a double dot and backslash-separated dots are all refused
    // here.
    const std::string paths[] = {
        "", "E", "1:/a", "EE:/a", "E:a", "E:/", "E://a", "E:/a/", "E:/..", "E:/a/../../b", "E:/.",
        "E:/a\\..\\..\\b", std::string("E:/a\0b", 6), "/etc/passwd",
    };
    for (const std::string& p : paths) EXPECT_FALSE(ParseDevicePath(p).has_value()) << p;
}

}  // namespace
}  // namespace tavrix
