#pragma once
// Reading the path and serial out of the update tool's requests exactly the
// way the tool writes them. The tool escapes very little, so the usual form
// and query decoding (which turns "+" into a blank, "%41" into "A" and splits
// at every "&" and "=") would read other names than the ones it asked for.
// Pure functions.

#include <optional>
#include <string>
#include <string_view>

namespace tavrix::server {

struct PathAndSerial {
    std::optional<std::string> path;    // nullopt: missing or malformed
    std::optional<std::string> serial;  // nullopt: missing or malformed
    bool operator==(const PathAndSerial&) const = default;
};

// A form body: `field` + "=" + path + "&sn=" + serial, where every "/" of the
// path is written "%2F" and nothing else is escaped. Split at the last
// "&sn=" (names may hold one); only "%2F" is decoded, the serial is taken as
// it is. A body that does not begin with `field` + "=" has neither.
PathAndSerial ReadFormBody(std::string_view body, std::string_view field);

// The target of an address download, as received: `prefix` + path + "?sn=" +
// serial, both percent-escaped. Split at the last "?sn="; both parts are
// percent-decoded ("+" stays "+"), and a malformed escape makes that one
// nullopt. A target not beginning with `prefix` has neither.
PathAndSerial ReadAddressTarget(std::string_view target, std::string_view prefix);

// %XX (either case of hex) to its byte, everything else as it is; nullopt on a
// "%" without two hex digits after it.
std::optional<std::string> PercentDecode(std::string_view text);

// Whether the tool can ask for a listed name and get that very name: not one
// holding "%2F" (a form body reads it back as "/"), nor one with a backslash
// (the tool refuses such names as unsafe).
bool CanBeRequested(std::string_view name);

}  // namespace tavrix::server
