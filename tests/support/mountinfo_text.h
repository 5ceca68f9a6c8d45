#pragma once
// A field as the kernel writes it into /proc/self/mountinfo: blank, tab,
// line feed and backslash as a backslash and three octal digits.

#include <string>
#include <string_view>

namespace tavrix::test {

inline std::string MountinfoEscaped(std::string_view field) {
    std::string out;
    for (const char c : field) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
            const auto u = static_cast<unsigned char>(c);
            out += '\\';
            out += static_cast<char>('0' + (u >> 6));
            out += static_cast<char>('0' + ((u >> 3) & 7));
            out += static_cast<char>('0' + (u & 7));
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace tavrix::test
