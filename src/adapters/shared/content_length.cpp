/*
 * Reads the declared body length from raw header text by a case-blind search, a pass that drops
 * white space, and a saturating signed parse.
 */
#include "shared/content_length.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <string>

namespace tavrix {
namespace {

bool SameLetters(char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

}  // namespace

std::optional<std::int64_t> DeclaredContentLength(std::string_view rawHeaders) {
    static constexpr std::string_view kField = "Content-Length:";
    const auto at = std::search(rawHeaders.begin(), rawHeaders.end(), kField.begin(), kField.end(),
                                SameLetters);
    if (at == rawHeaders.end()) return std::nullopt;

    std::string_view line = rawHeaders.substr(static_cast<std::size_t>(at - rawHeaders.begin()) +
                                              kField.size());
    // With no line feed, find gives npos and the value runs to the text's end; a trailing carriage
    // return is dropped with the other white space.
    line = line.substr(0, line.find('\n'));
    std::string text;
    for (unsigned char c : line) {
        if (!std::isspace(c)) text += static_cast<char>(c);
    }

    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const std::size_t firstDigit = i;
    std::int64_t value = 0;
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        // Capping at kMax + 1 rather than kMax lets a negative value reach kMin exactly:
        // "-99999999999" stops at 2147483648 and becomes -2147483648, while the positive case is
        // clamped to 2147483647.
        if (value > kMax + 1) value = kMax + 1;  // stop growing; clamped below
    }
    if (i == firstDigit) return std::nullopt;
    if (negative) value = -value;
    return std::clamp(value, kMin, kMax);
}

}  // namespace tavrix
