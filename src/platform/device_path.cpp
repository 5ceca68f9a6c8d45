/*
 * Checks a path made of a drive letter followed by slash-separated names, and splits it into an
 * upper-case letter and a list of names, rejecting any name that is empty, a dot segment, or
 * contains a separator or zero byte.
 */
#include "platform/device_path.h"

namespace tavrix {

bool IsSafeName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::optional<DevicePath> ParseDevicePath(std::string_view path) {
    // Example: "e:/a/b" gives drive E with names a and b, and "E:" alone gives no names.
    if (path.size() < 2 || path[1] != ':') return std::nullopt;
    char letter = path[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') return std::nullopt;

    DevicePath result;
    result.drive = letter;
    std::string_view rest = path.substr(2);
    while (!rest.empty()) {
        // Each name must follow exactly one slash, so a doubled or trailing slash leaves an empty
        // name and fails.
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
