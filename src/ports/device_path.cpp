/*
 * Checks and splits device-disk paths. ParseDevicePath reads the drive letter through
 * DriveLetterOf, then cuts the rest at each '/' and keeps a name only when IsSafeName accepts it.
 * IsSafeName turns away empty, dot-only, control-character, reserved-punctuation and trailing-dot
 * or trailing-blank names, then rejects reserved device names through IsDeviceName.
 */
#include "ports/device_path.h"

#include <algorithm>

namespace tavrix {

namespace {

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Only `text` is folded, so `upper` must already be uppercase.
bool EqualsIgnoringCase(std::string_view text, std::string_view upper) {
    return text.size() == upper.size() &&
           std::equal(text.begin(), text.end(), upper.begin(), [](char t, char u) { return AsciiUpper(t) == u; });
}

bool IsDeviceName(std::string_view name) {
    // The stem runs up to the first dot: "aux.tar.gz" has the stem "aux", and a name without a dot
    // is its own stem.
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);  // "NUL .txt" is NUL too
    for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (EqualsIgnoringCase(stem, device)) return true;
    constexpr std::size_t kPortSize = 3;
    // On a stem shorter than three characters the view is shorter, so "CO" matches neither prefix.
    const std::string_view port = stem.substr(0, kPortSize);
    if (!EqualsIgnoringCase(port, "COM") && !EqualsIgnoringCase(port, "LPT")) return false;
    // Windows takes the superscript digits for 1, 2 and 3 too; 0 is no port.
    const std::string_view number = stem.substr(port.size());
    // "COM1" through "COM9" are devices; "COM0", "COM10" and a bare "COM" are not.
    if (number.size() == 1) return number[0] >= '1' && number[0] <= '9';
    return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

}  // namespace

bool IsSafeName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char c : name) {
        // Taking bytes as unsigned lets UTF-8 bytes at 0x80 and above pass, while NUL is caught as
        // below 0x20.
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
    // A path shorter than two characters gives a shorter designator, which DriveLetterOf rejects.
    // "E:" alone parses as the root, with no names.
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
        // The '/' is left at the front of the rest, where the next pass checks for it.
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    }
    return result;
}

}  // namespace tavrix
