#pragma once
// The device serial as the user sees it: the model prefix "KQM524" followed
// by the eight-character serial tail that the device update log holds.
//
// The tail is bytes of the disk, never text of the PC's locale: it is read,
// sent and written back as the same bytes whatever the PC's code page, so
// that a device keeps its identity on any PC. The SN field shows each byte
// as the character of that code (U+0000 to U+00FF), which every platform
// shows alike and which turns back into the same byte.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrix {

inline constexpr std::string_view kSerialPrefix = "KQM524";
inline constexpr std::size_t kSerialTailLength = 8;
inline constexpr std::size_t kSerialMinLength = kSerialPrefix.size() + kSerialTailLength;

// The SN field's text (UTF-8) for a tail: the prefix and the tail's bytes,
// or nothing for no tail.
std::string SerialText(std::string_view tail);

// The number of characters of the SN field's text.
std::size_t SerialTextLength(std::string_view text);

// The tail the SN field's text ends with: its last kSerialTailLength
// characters, each back to the byte it shows (a character beyond U+00FF,
// which no disk gives, as its own UTF-8 bytes).
std::string SerialTailOf(std::string_view text);

}  // namespace tavrix
