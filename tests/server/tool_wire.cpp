/*
 * Writes the strings the tool sends. Form bodies have slashes replaced one by one. The download
 * target is escaped byte by byte after it has been assembled, so the prefix, path and serial all
 * pass through the same rule.
 */
#include "tool_wire.h"

namespace tavrix::server::test {
namespace {

// '%' is escaped so that a literal percent in a name cannot be read back as an escape.
constexpr std::string_view kEscapedAscii = "\"<>\\^`{|}#%";

}  // namespace

std::string FormPath(std::string_view path) {
    std::string out;
    for (const char c : path) {
        if (c == '/') {
            out += "%2F";
        } else {
            out += c;
        }
    }
    return out;
}

std::string ListingBody(std::string_view dirPath, std::string_view serial) {
    return "dirPath=" + FormPath(dirPath) + "&sn=" + std::string(serial);
}

std::string FormDownloadBody(std::string_view filePath, std::string_view serial) {
    return "file=" + FormPath(filePath) + "&sn=" + std::string(serial);
}

std::string AddressTarget(std::string_view filePath, std::string_view serial) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const std::string raw =
        "/rs/user/download" + std::string(filePath) + "?sn=" + std::string(serial);
    std::string target;
    for (const char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        // The cast makes bytes above 0x7F compare as large rather than negative; a space (0x20)
        // becomes %20, and a byte 0xC3 becomes %C3 (high nibble C, low nibble 3); '?' and '&' pass
        // unchanged, so a name holding them relies on the reader taking the last "?sn=".
        if (byte <= 0x20 || byte >= 0x7F || kEscapedAscii.find(c) != std::string_view::npos) {
            target += '%';
            target += kHex[byte >> 4];
            target += kHex[byte & 0xF];
        } else {
            target += c;
        }
    }
    return target;
}

}  // namespace tavrix::server::test
