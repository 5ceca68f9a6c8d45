#pragma once
// The device serial as the user sees it: the model prefix followed by the
// serial tail that the device update log holds (DeviceLayout).
//
// The tail is bytes of the disk, never text of the PC's locale: it is read,
// sent and written back as the same bytes whatever the PC's code page, so
// that a device keeps its identity on any PC. The SN field shows each byte
// as the character of that code (U+0000 to U+00FF), which every platform
// shows alike and which turns back into the same byte.

#include <cstddef>
#include <string>
#include <string_view>

#include "device/device_layout.h"

namespace tavrix {

// The shortest SN field the Update button takes: the prefix and a whole tail.
inline constexpr std::size_t kSerialMinLength =
    DeviceLayout::kSerialPrefix.size() + DeviceLayout::kSerialTailLength;

// The SN field's text (UTF-8) for a tail: the prefix and the tail's bytes,
// or nothing for no tail.
std::string SerialText(std::string_view tail);

// The number of characters of the SN field's text.
std::size_t SerialTextLength(std::string_view text);

// The tail the SN field's text ends with: its last
// DeviceLayout::kSerialTailLength characters, each back to the byte it shows (a character beyond U+00FF,
// which no disk gives, as its own UTF-8 bytes).
std::string SerialTailOf(std::string_view text);

}  // namespace tavrix
