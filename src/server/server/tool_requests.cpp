/*
 * Splits the tool's form bodies and download targets into path and serial at the last serial
 * marker. A form path has only "%2F" decoded, while a target's path and serial are fully
 * percent-decoded.
 */
#include "server/tool_requests.h"

namespace tavrix::server {
namespace {

constexpr std::string_view kFormSlash = "%2F";
constexpr std::string_view kFormSerial = "&sn=";
constexpr std::string_view kQuerySerial = "?sn=";

std::string FormPath(std::string_view text) {
    std::string path;
    path.reserve(text.size());
    while (true) {
        const std::size_t at = text.find(kFormSlash);
        // substr(0, npos) takes the rest. Example: "a%2Fb" gives "a", then "/", then "b".
        path += text.substr(0, at);
        if (at == std::string_view::npos) return path;
        path += '/';
        text.remove_prefix(at + kFormSlash.size());
    }
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

PathAndSerial ReadFormBody(std::string_view body, std::string_view field) {
    // substr(field.size(), 1) is empty when the body is only the field name, so that body is
    // refused too.
    if (!body.starts_with(field) || body.substr(field.size(), 1) != "=") return {};
    body.remove_prefix(field.size() + 1);
    // The last "&sn=" splits, so a body "path=x&sn=y&sn=7" reads as path "x&sn=y" with serial "7".
    const std::size_t split = body.rfind(kFormSerial);
    if (split == std::string_view::npos) return {FormPath(body), std::nullopt};
    return {FormPath(body.substr(0, split)), std::string(body.substr(split + kFormSerial.size()))};
}

PathAndSerial ReadAddressTarget(std::string_view target, std::string_view prefix) {
    if (!target.starts_with(prefix)) return {};
    target.remove_prefix(prefix.size());
    const std::size_t split = target.rfind(kQuerySerial);
    // Without "?sn=" the serial is nullopt, but the whole rest is still decoded as the path.
    if (split == std::string_view::npos) return {PercentDecode(target), std::nullopt};
    return {PercentDecode(target.substr(0, split)),
            PercentDecode(target.substr(split + kQuerySerial.size()))};
}

std::optional<std::string> PercentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Fewer than three bytes left means the escape is cut off, as in a trailing "%4".
        if (text.size() - i < 3) return std::nullopt;
        const int high = HexValue(text[i + 1]);
        const int low = HexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // Example: "%2f" gives 2*16+15 = 47, the byte "/".
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

bool CanBeRequested(std::string_view name) {
    return name.find(kFormSlash) == std::string_view::npos &&
           name.find('\\') == std::string_view::npos;
}

}  // namespace tavrix::server
