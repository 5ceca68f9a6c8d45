/*
 * Percent-escapes slashes only; each adds two bytes, and the reserve allows a quarter extra.
 */
#include "net/escape_slashes.h"

namespace tavrix {

std::string EscapeSlashes(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (char c : text) {
        if (c == '/') {
            out += "%2F";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace tavrix
