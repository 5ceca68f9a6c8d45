// The MD5 of the device's files, through the CryptoAPI.
#include <windows.h>
#include <wincrypt.h>

#include <algorithm>

#include "ports/md5.h"

namespace tavrix {

// The provider is acquired once, on the first Start; each Start makes a new
// hash on it. Each handle is released on every path out.
struct Md5Digest::State {
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;

    void DropHash() {
        if (hash) CryptDestroyHash(hash);
        hash = 0;
    }
    ~State() {
        DropHash();
        if (provider) CryptReleaseContext(provider, 0);
    }
};

Md5Digest::Md5Digest() : state_(std::make_unique<State>()) {}
Md5Digest::~Md5Digest() = default;

void Md5Digest::Start() {
    State& s = *state_;
    s.DropHash();
    if (!s.provider && !CryptAcquireContextW(&s.provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
        s.provider = 0;
        return;
    }
    if (!CryptCreateHash(s.provider, CALG_MD5, 0, 0, &s.hash)) s.hash = 0;
}

void Md5Digest::Add(std::span<const char> piece) {
    State& s = *state_;
    // CryptHashData takes a DWORD of bytes at a time.
    while (s.hash && !piece.empty()) {
        const auto take = static_cast<DWORD>(std::min<std::size_t>(piece.size(), MAXDWORD));
        if (!CryptHashData(s.hash, reinterpret_cast<const BYTE*>(piece.data()), take, 0)) s.DropHash();
        piece = piece.subspan(take);
    }
}

bool Md5Digest::Finish(std::span<unsigned char, kMd5Size> digest) {
    State& s = *state_;
    if (!s.hash) return false;
    DWORD length = kMd5Size;
    const bool done = CryptGetHashParam(s.hash, HP_HASHVAL, digest.data(), &length, 0) && length == kMd5Size;
    s.DropHash();
    return done;
}

}  // namespace tavrix
