/*
 * Tests a case-blind prefix, folding each byte on its own with std::tolower; a prefix longer than
 * the text never matches.
 */
#include "device/text_match.h"

#include <algorithm>
#include <cctype>

namespace tavrix {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

}  // namespace tavrix
