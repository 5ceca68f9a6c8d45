// The MD5 of the device's files, through OpenSSL's libcrypto.
#include <openssl/evp.h>

#include <cstring>

#include "ports/md5.h"

namespace tavrix {

int ComputeMd5(const char* data, std::uint32_t size, std::span<unsigned char, kMd5Size> digest) {
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data, size, value, &length, EVP_md5(), nullptr) != 1 || length < kMd5Size) return 0;
    std::memcpy(digest.data(), value, kMd5Size);
    return 1;
}

}  // namespace tavrix
