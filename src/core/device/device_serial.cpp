/*
 * Converts between a serial tail's raw bytes and the SN field's UTF-8 text. SerialText writes each
 * byte as the code point of its value, SerialTextLength counts characters, and SerialTailOf keeps
 * the last eight characters, turning those from U+0080 to U+00FF back into single bytes.
 */
#include "device/device_serial.h"

namespace tavrix {
namespace {

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Where the character at `at` ends: a lead byte and its continuation bytes;
// a stray byte is a character of its own.
std::size_t CharacterEnd(std::string_view text, std::size_t at) {
    std::size_t end = at + 1;
    // Only a lead byte of 0xC0 or above gathers continuation bytes, up to four bytes in all; a
    // lone byte from 0x80 to 0xBF counts as one character.
    if (static_cast<unsigned char>(text[at]) >= 0xC0)
        while (end < text.size() && end - at < 4 && IsContinuation(text[end])) ++end;
    return end;
}

}  // namespace

std::string SerialText(std::string_view tail) {
    if (tail.empty()) return {};
    std::string text(DeviceLayout::kSerialPrefix);
    for (const char c : tail) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text += c;
        } else {
            // For example, byte 0xE9 becomes 0xC3 0xA9, the UTF-8 of U+00E9.
            text += static_cast<char>(0xC0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

std::size_t SerialTextLength(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); at = CharacterEnd(text, at)) ++count;
    return count;
}

std::string SerialTailOf(std::string_view text) {
    const std::size_t length = SerialTextLength(text);
    std::size_t skip = length > DeviceLayout::kSerialTailLength ? length - DeviceLayout::kSerialTailLength : 0;
    std::size_t at = 0;
    for (; skip > 0; --skip) at = CharacterEnd(text, at);
    std::string tail;
    while (at < text.size()) {
        const std::size_t end = CharacterEnd(text, at);
        const auto lead = static_cast<unsigned char>(text[at]);
        // This is the reverse: lead 0xC3 with continuation 0xA9 gives (3 << 6) | 0x29 = 0xE9.
        if (end - at == 2 && (lead == 0xC2 || lead == 0xC3)) {
            tail += static_cast<char>(((lead & 0x03) << 6) | (static_cast<unsigned char>(text[at + 1]) & 0x3F));
        } else {
            tail.append(text.substr(at, end - at));
        }
        at = end;
    }
    return tail;
}

}  // namespace tavrix
