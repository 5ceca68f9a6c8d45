// The reference server's reading of requests, without a socket: form bodies
// and address targets, percent-decoding, tree paths and serials. Checks, for
// any text: each split is consistent with its parts (what it returns, joined
// again, is what it read), percent escapes undo exactly, and nothing a tree
// path yields can leave the tree.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "server/tool_requests.h"
#include "server/tree_paths.h"

namespace {

namespace srv = tavrix::server;

std::size_t Count(std::string_view s, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = s.find(what); at != std::string_view::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

std::string EncodeAll(std::string_view s, bool lower) {
    const char* hex = lower ? "0123456789abcdef" : "0123456789ABCDEF";
    std::string out;
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        out += '%';
        out += hex[u >> 4];
        out += hex[u & 0xF];
    }
    return out;
}

bool IsPlainName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F || c == '/' || c == '\\';
    });
}

void CheckTreePath(std::string_view path) {
    const auto parts = srv::SplitTreePath(path);
    if (!parts) return;
    std::string joined(srv::kAllFileRoot);
    for (const std::string& part : *parts) {
        FUZZ_CHECK(IsPlainName(part));
        joined += '/';
        joined += part;
    }
    // What was read is the path, give or take the slash that names a folder.
    FUZZ_CHECK(path == joined || path == joined + "/");
}

void CheckSerial(std::string_view serial) {
    const auto parts = srv::SplitTreePath(std::string(srv::kAllFileRoot) + "/" + std::string(serial));
    const bool oneName = parts && parts->size() == 1 && (*parts)[0] == serial;
    FUZZ_CHECK(srv::IsSafeSerial(serial) == oneName);
}

void CheckDecoding(std::string_view text) {
    const auto decoded = srv::PercentDecode(text);
    if (decoded) FUZZ_CHECK(decoded->size() <= text.size());
    if (text.find('%') == std::string_view::npos) FUZZ_CHECK(decoded == std::string(text));
    FUZZ_CHECK(srv::PercentDecode(EncodeAll(text, false)) == std::string(text));
    FUZZ_CHECK(srv::PercentDecode(EncodeAll(text, true)) == std::string(text));
}

void CheckRequestBodies(std::string_view text) {
    const srv::PathAndSerial form = srv::ReadFormBody(text, "file");
    if (!text.starts_with("file=")) {
        FUZZ_CHECK(!form.path && !form.serial);
    } else {
        FUZZ_CHECK(form.path.has_value());
        FUZZ_CHECK(form.path->size() <= text.size());
        // Every "%2F" of the raw path, and nothing else, became "/".
        const std::string_view body = text.substr(5);
        const std::string_view raw = body.substr(0, body.rfind("&sn="));
        FUZZ_CHECK(form.path->size() == raw.size() - 2 * Count(raw, "%2F"));
        if (Count(raw, "%2F") == 0) FUZZ_CHECK(*form.path == raw);
        if (form.serial) {
            FUZZ_CHECK(form.serial->find("&sn=") == std::string::npos);
            FUZZ_CHECK(text.ends_with("&sn=" + *form.serial));
        } else {
            FUZZ_CHECK(text.find("&sn=") == std::string_view::npos);
        }
    }

    constexpr std::string_view kPrefix = "/rs/user/download";
    const srv::PathAndSerial address = srv::ReadAddressTarget(text, kPrefix);
    if (!text.starts_with(kPrefix)) {
        FUZZ_CHECK(!address.path && !address.serial);
        return;
    }
    const std::string_view rest = text.substr(kPrefix.size());
    const std::size_t split = rest.rfind("?sn=");
    const std::string_view rawPath = rest.substr(0, split);
    FUZZ_CHECK(address.path == srv::PercentDecode(rawPath));
    if (split == std::string_view::npos) {
        FUZZ_CHECK(!address.serial);
    } else {
        FUZZ_CHECK(address.serial == srv::PercentDecode(rest.substr(split + 4)));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CheckTreePath(text);
    CheckSerial(text);
    CheckDecoding(text);
    CheckRequestBodies(text);
    return 0;
}
