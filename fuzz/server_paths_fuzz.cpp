// The reference server's reading of requests, without a socket: request
// line and head, the raw target's routable form, form bodies and address
// targets, percent-decoding, tree paths and serials. Checks, for any text:
// each split is consistent with its parts (what it returns, joined again,
// is what it read), percent escapes undo exactly, nothing a tree path
// yields can leave the tree, and the head handed to httplib carries one
// Connection field, no Accept-Encoding, and a target with at most one "?"
// and no "#".

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "server/request_head.h"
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

void CheckHead(std::string_view text) {
    // Lines as the connection loop reads them: the request line, then the
    // fields that end in CR LF, up to the blank line; the bytes after the
    // last line feed are no line.
    std::vector<std::string_view> lines;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) break;
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    if (lines.empty()) return;
    std::string_view first = lines[0];
    if (first.ends_with('\r')) first.remove_suffix(1);
    const auto line = srv::ParseRequestLine(first);
    if (!line) return;
    FUZZ_CHECK(line->version == "HTTP/1.0" || line->version == "HTTP/1.1");
    FUZZ_CHECK(!line->method.empty() && !line->target.empty());
    FUZZ_CHECK(line->target.find(' ') == std::string::npos);
    // Written again with single blanks, it reads the same.
    FUZZ_CHECK(srv::ParseRequestLine(line->method + ' ' + line->target + ' ' + line->version) == line);

    // Every "?" but the last written "%3F", every "#" written "%23".
    const std::string routable = srv::RoutableTarget(line->target);
    std::string expected;
    const std::size_t lastQuestion = line->target.rfind('?');
    for (std::size_t i = 0; i < line->target.size(); ++i) {
        const char c = line->target[i];
        expected += c == '#' ? std::string("%23") : c == '?' && i != lastQuestion ? std::string("%3F") : std::string(1, c);
    }
    FUZZ_CHECK(routable == expected);
    FUZZ_CHECK(routable.find('#') == std::string::npos);
    const std::size_t questions = Count(line->target, "?");
    FUZZ_CHECK(Count(routable, "?") == std::min<std::size_t>(questions, 1));
    FUZZ_CHECK(routable.size() ==
               line->target.size() + 2 * (Count(line->target, "#") + (questions > 0 ? questions - 1 : 0)));

    srv::RequestHead head{*line, {}};
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].empty() || lines[i] == "\r") break;
        if (lines[i].ends_with('\r')) head.fields.emplace_back(lines[i].substr(0, lines[i].size() - 1));
    }
    for (const bool keep : {false, true}) {
        const std::string out = srv::HeadForHttplib(head, keep);
        FUZZ_CHECK(out.starts_with(line->method + ' ' + routable + ' ' + line->version + "\r\n"));
        FUZZ_CHECK(out.ends_with(keep ? "\r\nConnection: Keep-Alive\r\n\r\n" : "\r\nConnection: close\r\n\r\n"));
        // The fields as httplib will see them: every line up to the blank one.
        std::size_t connection = 0;
        std::size_t pos = out.find("\r\n") + 2;
        while (true) {
            const std::size_t end = out.find("\r\n", pos);
            if (end == pos) break;
            const std::size_t colon = out.find(':', pos);
            if (colon > end) {  // no field name: httplib skips such a line
                pos = end + 2;
                continue;
            }
            std::string name = out.substr(pos, colon - pos);
            const std::size_t a = name.find_first_not_of(" \t");
            const std::size_t b = name.find_last_not_of(" \t");
            name = a == std::string::npos ? std::string() : name.substr(a, b - a + 1);
            std::transform(name.begin(), name.end(), name.begin(), [](char c) {
                return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
            });
            FUZZ_CHECK(name != "accept-encoding");
            if (name == "connection") ++connection;
            pos = end + 2;
        }
        FUZZ_CHECK(connection == 1);
    }
    // "close" wins over everything; "keep-alive" keeps any version open.
    srv::RequestHead closing = head;
    closing.fields.push_back("Connection: keep-alive, Close");
    FUZZ_CHECK(!srv::KeepsConnection(closing));
    // With "keep-alive" named, HTTP/1.0 keeps the connection exactly when
    // HTTP/1.1 would without it: unless "close" is named.
    srv::RequestHead keeping = head;
    keeping.fields.push_back("connection: Keep-Alive");
    srv::RequestHead newer = head;
    newer.line.version = "HTTP/1.1";
    FUZZ_CHECK(srv::KeepsConnection(keeping) == srv::KeepsConnection(newer));
    if (head.line.version == "HTTP/1.1") FUZZ_CHECK(srv::KeepsConnection(head) == srv::KeepsConnection(keeping));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CheckTreePath(text);
    CheckSerial(text);
    CheckDecoding(text);
    CheckRequestBodies(text);
    CheckHead(text);
    return 0;
}
