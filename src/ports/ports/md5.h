#pragma once
// The MD5 of a buffer, from the platform's own crypto library: one function
// the build links in from the platform's adapters (OpenSSL on Linux, the
// CryptoAPI on Windows).

#include <cstddef>
#include <cstdint>
#include <span>

namespace tavrix {

inline constexpr std::size_t kMd5Size = 16;

// The MD5 of `size` bytes at `data` into `digest`. 1 on success, 0 on failure.
int ComputeMd5(const char* data, std::uint32_t size, std::span<unsigned char, kMd5Size> digest);

}  // namespace tavrix
