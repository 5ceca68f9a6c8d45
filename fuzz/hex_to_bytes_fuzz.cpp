// HexToBytes on an area exactly the size of the input (ASan sees a byte
// touched past it). Checks: the result is the documented digit arithmetic
// for min(digits / 2, 40, size - 1) bytes, a zero byte follows it, and
// nothing after that zero changes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "fuzz_check.h"
#include "sync/hex_to_bytes.h"

namespace {

// The documented digit values, in wider arithmetic than the code's.
int Digit(unsigned char c) {
    if (c <= '9') return c - '0';
    if (c <= 'F') return c - 55;
    return c - 87;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        tavrix::HexToBytes({});  // nothing to write, not even the zero
        return 0;
    }
    const std::unique_ptr<char[]> area(new char[size]);
    std::memcpy(area.get(), data, size);
    tavrix::HexToBytes(std::span<char>(area.get(), size));

    std::size_t digits = 0;
    while (digits < size && data[digits] != 0) ++digits;
    std::size_t bytes = std::min<std::size_t>(digits / 2, 40);
    if (bytes >= size) bytes = size - 1;
    for (std::size_t i = 0; i < bytes; ++i) {
        const int value = Digit(data[2 * i]) * 16 + Digit(data[2 * i + 1]);
        FUZZ_CHECK(static_cast<unsigned char>(area[i]) == static_cast<unsigned char>(value & 0xFF));
    }
    FUZZ_CHECK(area[bytes] == '\0');
    FUZZ_CHECK(std::memcmp(area.get() + bytes + 1, data + bytes + 1, size - bytes - 1) == 0);
    return 0;
}
