#include "ports/device_path.h"

namespace tavrix {

namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsDeviceName(std::string_view name) {
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);  // "NUL .txt" is NUL too
    if (stem.size() != 3 && stem.size() != 4) return false;
    std::string upper;
    for (char c : stem) upper += Upper(c);
    for (const char* device : {"CON", "PRN", "AUX", "NUL"})
        if (upper == device) return true;
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
           upper[3] <= '9';
}

}  // namespace

bool IsSafeName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) return false;
        if (std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos) return false;
    }
    if (name.back() == '.' || name.back() == ' ') return false;
    return !IsDeviceName(name);
}

std::optional<char> DriveLetterOf(std::string_view designator) {
    if (designator.size() != 2 || designator[1] != ':') return std::nullopt;
    char letter = designator[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') return std::nullopt;
    return letter;
}

std::optional<DevicePath> ParseDevicePath(std::string_view path) {
    const std::optional<char> letter = DriveLetterOf(path.substr(0, 2));
    if (!letter) return std::nullopt;

    DevicePath result;
    result.drive = *letter;
    std::string_view rest = path.substr(2);
    while (!rest.empty()) {
        if (rest.front() != '/') return std::nullopt;
        rest.remove_prefix(1);
        const std::size_t end = rest.find('/');
        std::string_view name = rest.substr(0, end);
        if (!IsSafeName(name)) return std::nullopt;
        result.names.emplace_back(name);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    }
    return result;
}

}  // namespace tavrix
