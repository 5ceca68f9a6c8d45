// The MD5 of the device's files, through the CryptoAPI.
#include <windows.h>
#include <wincrypt.h>

#include "ports/md5.h"

namespace tavrix {
namespace {

// Each handle released on every path out.
struct Provider {
    HCRYPTPROV handle = 0;
    ~Provider() {
        if (handle) CryptReleaseContext(handle, 0);
    }
};
struct Hash {
    HCRYPTHASH handle = 0;
    ~Hash() {
        if (handle) CryptDestroyHash(handle);
    }
};

}  // namespace

int ComputeMd5(const char* data, std::uint32_t size, std::span<unsigned char, kMd5Size> digest) {
    Provider provider;
    if (!CryptAcquireContextW(&provider.handle, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) return 0;
    Hash hash;
    if (!CryptCreateHash(provider.handle, CALG_MD5, 0, 0, &hash.handle)) return 0;
    if (!CryptHashData(hash.handle, reinterpret_cast<const BYTE*>(data), size, 0)) return 0;
    DWORD length = kMd5Size;
    if (!CryptGetHashParam(hash.handle, HP_HASHVAL, digest.data(), &length, 0) || length != kMd5Size) return 0;
    return 1;
}

}  // namespace tavrix
