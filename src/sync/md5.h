#pragma once

#include <cstdint>
#include <span>

namespace tavrix {

inline constexpr std::size_t kMd5Size = 16;

// The MD5 of `size` bytes at `data` into `digest`. 1 on success, 0 on failure.
int ComputeMd5(const char* data, std::uint32_t size, std::span<unsigned char, kMd5Size> digest);

// Rewrites the zero-terminated hexadecimal text at the start of `area` in place
// as bytes, two digits per byte, followed by a zero byte. Digits: '0'-'9' are
// 0-9, up to 'F' the code minus 55, above 'F' the code minus 87; nothing else
// is checked. At most 40 bytes result, and nothing is written past `area`.
void HexToBytes(std::span<char> area);

}  // namespace tavrix
