/*
 * Computes MD5 through OpenSSL's EVP digest call, and rewrites hexadecimal text as bytes in place.
 */
#include "sync/md5.h"

#include <openssl/evp.h>

#include <cstring>

namespace tavrix {

int ComputeMd5(const char* data, std::uint32_t size, std::span<unsigned char, kMd5Size> digest) {
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The digest is left untouched when EVP_Digest fails or yields fewer than 16 bytes.
    if (EVP_Digest(data, size, value, &length, EVP_md5(), nullptr) != 1 || length < kMd5Size) return 0;
    std::memcpy(digest.data(), value, kMd5Size);
    return 1;
}

namespace {

// Nothing is validated: '7' gives 7, 'A' (65) gives 10, 'a' (97) gives 10.
unsigned Digit(char c) {
    const int code = static_cast<unsigned char>(c);
    if (code <= '9') return static_cast<unsigned>(code - '0');
    if (code <= 'F') return static_cast<unsigned>(code - 55);
    return static_cast<unsigned>(code - 87);
}

}  // namespace

void HexToBytes(std::span<char> area) {
    constexpr std::size_t kMaxBytes = 40;
    if (area.empty()) return;
    const std::size_t digits = strnlen(area.data(), area.size());
    std::size_t bytes = std::min(digits / 2, kMaxBytes);
    // 32 digits in a 33-byte area give 16 bytes. 16 digits in an 8-byte area give 8 bytes, cut to
    // 7.
    if (bytes >= area.size()) bytes = area.size() - 1;  // room for the closing zero
    for (std::size_t i = 0; i < bytes; ++i) {
        // Byte i reads digits 2i and 2i+1, never before i, so no unread digit is overwritten.
        const unsigned value = (Digit(area[2 * i]) << 4) + Digit(area[2 * i + 1]);
        area[i] = static_cast<char>(value & 0xFF);
    }
    area[bytes] = '\0';
}

}  // namespace tavrix
