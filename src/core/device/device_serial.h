#pragma once
// The device serial as the user sees it: the model prefix "KQM524" followed
// by the eight-character serial tail that the device update log holds.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrix {

inline constexpr std::string_view kSerialPrefix = "KQM524";
inline constexpr std::size_t kSerialTailLength = 8;
inline constexpr std::size_t kSerialMinLength = kSerialPrefix.size() + kSerialTailLength;

// The SN field's text for a tail: the prefix and the tail, or nothing for no tail.
inline std::string SerialText(std::string_view tail) {
    return tail.empty() ? std::string() : std::string(kSerialPrefix) + std::string(tail);
}

}  // namespace tavrix
