#pragma once
// The update tool's three requests written byte for byte the way the tool
// writes them, so that the server is tried against exactly that encoding and
// not against a friendlier one.

#include <string>
#include <string_view>

namespace tavrix::server::test {

// A path in a form body: every "/" written "%2F", nothing else escaped.
std::string FormPath(std::string_view path);

// "dirPath=" + FormPath(dirPath) + "&sn=" + serial, the serial raw.
std::string ListingBody(std::string_view dirPath, std::string_view serial);
// "file=" + FormPath(filePath) + "&sn=" + serial, the serial raw.
std::string FormDownloadBody(std::string_view filePath, std::string_view serial);

// "/rs/user/download" + filePath + "?sn=" + serial, then in all of it every
// byte <= 0x20 or >= 0x7F and each of " < > \ ^ ` { | } # % written %XX
// (upper-case hex), and nothing else.
std::string AddressTarget(std::string_view filePath, std::string_view serial);

}  // namespace tavrix::server::test
