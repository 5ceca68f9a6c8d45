// Request paths and serials turned into names inside a tree.
#include "server/tree_paths.h"

#include <gtest/gtest.h>

namespace tavrix::server {
namespace {

using Parts = std::vector<std::string>;

// Table-driven checks of two helpers. SplitTreePath must turn a path under /allfile into its name
// parts, or give nullopt when it refuses the path. IsSafeSerial must accept a serial only when it
// is one plain name. Each case runs under SCOPED_TRACE, so a failure names the input that broke
// it.
TEST(SplitTreePath, AcceptedPaths) {
    // One trailing slash is allowed and adds no part; names that only contain dots or spaces are
    // kept as they are.
    const std::vector<std::pair<std::string, Parts>> cases = {
        {"/allfile", {}},
        {"/allfile/", {}},
        {"/allfile/g_code", {"g_code"}},
        {"/allfile/g_code/", {"g_code"}},
        {"/allfile/g_code/a b.p1", {"g_code", "a b.p1"}},
        {"/allfile/\xC3\xA9/..x/.hidden/x..", {"\xC3\xA9", "..x", ".hidden", "x.."}},
    };
    for (const auto& [path, parts] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(SplitTreePath(path), parts);
    }
}

// Refused: any prefix other than the exact, case-sensitive /allfile; a part that is . or ..; an
// empty part from a doubled slash; any backslash; control bytes.
TEST(SplitTreePath, RefusedPaths) {
    const std::vector<std::string> paths = {
        "",
        "/",
        "allfile",
        "/allfilex",
        "/etc/passwd",
        "/Allfile",
        "/allfile/..",
        "/allfile/../x",
        "/allfile/a/../../x",
        "/allfile/.",
        "/allfile/./a",
        "/allfile//",
        "/allfile//etc",
        "/allfile/a//b",
        "/allfile/a//",
        "/allfile/a\\b",
        "/allfile\\a",
        "/allfile/..\\x",
        std::string("/allfile/a\0b", 12),
        "/allfile/a\nb",
        "/allfile/a\x7f",
    };
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        EXPECT_EQ(SplitTreePath(path), std::nullopt);
    }
}

// The NUL case is built with an explicit length of 2, so the string keeps its embedded zero.
TEST(IsSafeSerial, PlainNamesOnly) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"SN000001", true}, {"_default", true},
        {"ab cd", true},    {"", false},
        {".", false},       {"..", false},
        {"a/b", false},     {"/abs", false},
        {"a\\b", false},    {std::string("a\0", 2), false},
        {"a\tb", false},
    };
    for (const auto& [serial, safe] : cases) {
        SCOPED_TRACE(serial);
        EXPECT_EQ(IsSafeSerial(serial), safe);
    }
}

}  // namespace
}  // namespace tavrix::server
