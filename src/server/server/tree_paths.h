#pragma once
// Turning the paths and serials of requests into names inside a device tree.
// Pure functions: nothing here touches the disk. Anything that could reach
// outside the tree is refused rather than repaired.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix::server {

// The path prefix every listing and download path starts with.
inline constexpr std::string_view kAllFileRoot = "/allfile";

// A serial names a folder under the server root: one plain, non-empty name.
bool IsSafeSerial(std::string_view serial);

// The components below "/allfile" of a decoded request path: "/allfile" and
// "/allfile/" give none, "/allfile/a/b" gives {"a", "b"}. nullopt when the
// path is not under "/allfile", or has a "." or ".." component, an empty
// component other than a trailing one, a backslash, a NUL or another control
// byte.
std::optional<std::vector<std::string>> SplitTreePath(std::string_view path);

}  // namespace tavrix::server
