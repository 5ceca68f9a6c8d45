#pragma once

#include <span>

namespace tavrix {

// Rewrites the zero-terminated hexadecimal text at the start of `area` in place
// as bytes, two digits per byte, followed by a zero byte. Digits: '0'-'9' are
// 0-9, up to 'F' the code minus 55, above 'F' the code minus 87; nothing else
// is checked. At most 40 bytes result, and nothing is written past `area`.
void HexToBytes(std::span<char> area);

}  // namespace tavrix
