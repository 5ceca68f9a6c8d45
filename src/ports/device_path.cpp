#include "ports/device_path.h"

namespace tavrix {

bool IsSafeName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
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
