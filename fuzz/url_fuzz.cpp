// URLs and the download address. The input is a file path and a device
// serial (split at the first line feed; a realistic serial when there is
// none) and, as a whole, a URL. Checks: CanonicalizeObject leaves only URL-safe
// bytes and well-formed upper-case escapes, starts with "/", resolves every
// dot segment, and decodes back to the path and query as written; CrackUrl
// gives a host, a port in range and the canonical object; and what the tool
// sends for a path and a serial (address download, form download, listing)
// the reference server reads back as that path and serial, wherever the
// README says it can.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "net/endpoints.h"
#include "net/escape_slashes.h"
#include "net/server_requests.h"
#include "server/tool_requests.h"
#include "shared/url_object.h"
#include "shared/url.h"

namespace {

// Records what the requests would send; sends nothing.
class RecordingHttp final : public tavrix::HttpPort {
public:
    std::string verb, url, body;

    int RequestText(std::string_view v, std::string_view u, std::string_view b, std::string&) override {
        return Record(v, u, b);
    }
    int RequestToBuffer(std::string_view v, std::string_view u, std::string_view b, std::int64_t&,
                        std::span<char>, const tavrix::BodyObserver&) override {
        return Record(v, u, b);
    }
    int RequestByLength(std::string_view v, std::string_view u, std::string_view b, std::int64_t&,
                        std::span<char>, const tavrix::BodyObserver&) override {
        return Record(v, u, b);
    }

private:
    int Record(std::string_view v, std::string_view u, std::string_view b) {
        verb = v;
        url = u;
        body = b;
        return tavrix::kHttpFailed;
    }
};

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

int HexValue(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

// The bytes the README and the header promise to escape, listed again here
// so that the check does not lean on the code it checks.
bool DocumentedUnsafe(unsigned char c) {
    return c <= 0x20 || c >= 0x7F || std::string_view("\"<>\\^`{|}#%").find(static_cast<char>(c)) != std::string_view::npos;
}

// Only safe bytes and "%XX" escapes in upper-case hex.
bool IsCanonicalText(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%') {
            if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) return false;
            i += 2;
        } else if (DocumentedUnsafe(static_cast<unsigned char>(s[i]))) {
            return false;
        }
    }
    return true;
}

std::string Decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%') {
            out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool HasDotSegment(std::string_view path) {
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view seg = path.substr(pos, end - pos);
        if (seg == "." || seg == "..") return true;
        pos = end + 1;
    }
    return false;
}

void CheckCanonicalObject(std::string_view object) {
    const std::string out = tavrix::CanonicalizeObject(object);
    FUZZ_CHECK(!out.empty() && out.front() == '/');
    FUZZ_CHECK(out.size() <= 3 * object.size() + 2);
    FUZZ_CHECK(IsCanonicalText(out));
    const std::size_t q = object.find('?');
    const std::size_t outQ = out.find('?');
    FUZZ_CHECK((q == std::string_view::npos) == (outQ == std::string::npos));
    const std::string_view outPath = std::string_view(out).substr(0, outQ);
    FUZZ_CHECK(!HasDotSegment(outPath.substr(1)));
    // The query, "?" and all, decodes to what was written.
    if (q != std::string_view::npos) FUZZ_CHECK(Decode(out.substr(outQ)) == object.substr(q));
    // A path without dot segments comes back as written.
    std::string path(object.substr(0, q));
    if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
    if (!HasDotSegment(std::string_view(path).substr(1))) FUZZ_CHECK(Decode(outPath) == path);
}

void CheckCrackedUrl(std::string_view url) {
    const std::optional<tavrix::UrlParts> parts = tavrix::CrackUrl(url);
    if (!parts) return;
    FUZZ_CHECK(!parts->host.empty());
    FUZZ_CHECK(parts->port >= 1 && parts->port <= 65535);
    FUZZ_CHECK(url.find(parts->host) != std::string_view::npos);
    FUZZ_CHECK(IsCanonicalText(parts->object));
    FUZZ_CHECK(!parts->object.empty() && parts->object.front() == '/');
}

void CheckRequests(std::string_view path, std::string_view serial) {
    static const tavrix::ServerEndpoints endpoints =
        tavrix::ServerEndpoints::ForServer("http://127.0.0.1:6060");
    auto http = std::make_unique<RecordingHttp>();
    RecordingHttp& sent = *http;
    tavrix::ServerRequests requests(std::move(http), endpoints);
    const std::string asked = std::string(tavrix::g_allFileRoot) + std::string(path);
    std::int64_t size = 0;
    char buffer[1];

    // The address download, as the HTTP client puts it on the wire.
    requests.DownloadByGet(endpoints.urlDownloadGet, tavrix::g_allFileRoot, path, serial, size, buffer);
    FUZZ_CHECK(sent.verb == "GET" && sent.body.empty());
    const std::optional<tavrix::UrlParts> parts = tavrix::CrackUrl(sent.url);
    FUZZ_CHECK(parts.has_value());
    FUZZ_CHECK(parts->host == "127.0.0.1" && parts->port == 6060);
    FUZZ_CHECK(IsCanonicalText(parts->object));
    const tavrix::server::PathAndSerial byAddress =
        tavrix::server::ReadAddressTarget(parts->object, "/rs/user/download");
    // The server splits at the last "?sn="; dot segments before the first
    // "?" are resolved by the client.
    const bool addressable = serial.find("?sn=") == std::string_view::npos &&
                             !HasDotSegment(std::string_view(asked).substr(0, asked.find('?')));
    if (addressable) {
        FUZZ_CHECK(byAddress.path == asked);
        FUZZ_CHECK(byAddress.serial == std::string(serial));
    }

    // The form requests: only "/" is escaped; the server splits at the last
    // "&sn=" and decodes "%2F" alone.
    const bool formable = serial.find("&sn=") == std::string_view::npos &&
                          asked.find("%2F") == std::string::npos;
    requests.DownloadByPost(endpoints.urlDownloadPost, tavrix::g_allFileRoot, path, serial, size, buffer);
    FUZZ_CHECK(sent.verb == "POST" && sent.url == endpoints.urlDownloadPost);
    FUZZ_CHECK(sent.body == "file=" + tavrix::EscapeSlashes(asked) + "&sn=" + std::string(serial));
    const tavrix::server::PathAndSerial byForm = tavrix::server::ReadFormBody(sent.body, "file");
    if (formable) FUZZ_CHECK(byForm == (tavrix::server::PathAndSerial{asked, std::string(serial)}));

    std::string reply;
    requests.RequestListing(endpoints.urlGetFiles, tavrix::g_allFileRoot, path, serial, reply);
    FUZZ_CHECK(sent.verb == "POST" && sent.url == endpoints.urlGetFiles);
    const tavrix::server::PathAndSerial byListing = tavrix::server::ReadFormBody(sent.body, "dirPath");
    if (formable) FUZZ_CHECK(byListing == (tavrix::server::PathAndSerial{asked, std::string(serial)}));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    CheckCanonicalObject(input);
    CheckCrackedUrl(input);

    // The byte test once: it depends on no input.
    static const bool unsafeAsDocumented = [] {
        for (unsigned c = 0; c < 256; ++c)
            FUZZ_CHECK(tavrix::IsUnsafeInUrl(static_cast<unsigned char>(c)) ==
                       DocumentedUnsafe(static_cast<unsigned char>(c)));
        return true;
    }();
    (void)unsafeAsDocumented;

    const std::string escaped = tavrix::EscapeSlashes(input);
    FUZZ_CHECK(escaped.find('/') == std::string::npos);
    FUZZ_CHECK(escaped.size() == size + 2 * static_cast<std::size_t>(std::count(input.begin(), input.end(), '/')));

    const std::size_t split = input.find('\n');
    const std::string_view path = input.substr(0, split);
    const std::string_view serial = split == std::string_view::npos ? "DV000001" : input.substr(split + 1);
    CheckRequests(path, serial);
    return 0;
}
