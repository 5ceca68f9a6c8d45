#include "server/tree_paths.h"

namespace tavrix::server {
namespace {

// Control bytes have no business in a file name and would corrupt the log.
bool IsPlainName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (const unsigned char c : name) {
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
    }
    return true;
}

}  // namespace

bool IsSafeSerial(std::string_view serial) { return IsPlainName(serial); }

std::optional<std::vector<std::string>> SplitTreePath(std::string_view path) {
    if (!path.starts_with(kAllFileRoot)) return std::nullopt;
    std::string_view rest = path.substr(kAllFileRoot.size());
    if (rest.empty()) return std::vector<std::string>{};
    if (rest.front() != '/') return std::nullopt;  // such as "/allfilex"
    rest.remove_prefix(1);
    std::vector<std::string> parts;
    if (rest.empty()) return parts;
    if (rest.ends_with('/')) rest.remove_suffix(1);  // "dir/" names the directory
    while (true) {
        const std::size_t slash = rest.find('/');
        const std::string_view name = rest.substr(0, slash);
        if (!IsPlainName(name)) return std::nullopt;
        parts.emplace_back(name);
        if (slash == std::string_view::npos) return parts;
        rest.remove_prefix(slash + 1);
    }
}

}  // namespace tavrix::server
