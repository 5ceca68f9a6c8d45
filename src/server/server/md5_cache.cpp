#include "server/md5_cache.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

namespace tavrix::server {
namespace {

struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

constexpr char kHex[] = "0123456789abcdef";

int Nibble(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

std::array<std::uint8_t, 16> RawOf(const std::string& hex) {
    std::array<std::uint8_t, 16> raw{};
    for (std::size_t i = 0; i < raw.size() && 2 * i + 1 < hex.size(); ++i)
        raw[i] = static_cast<std::uint8_t>(Nibble(hex[2 * i]) << 4 | Nibble(hex[2 * i + 1]));
    return raw;
}

std::string HexOf(const std::array<std::uint8_t, 16>& raw) {
    std::string hex;
    hex.reserve(2 * raw.size());
    for (const std::uint8_t byte : raw) {
        hex += kHex[byte >> 4];
        hex += kHex[byte & 0xF];
    }
    return hex;
}

}  // namespace

Md5Cache::Md5Cache(std::size_t maxKept) : digests_(maxKept) {
    // OpenSSL sets itself up (its configuration, an error state) on the
    // first thread that asks: here, on the thread that makes the server,
    // rather than on a pool thread that ends before the process does and
    // takes that state's only reference with it.
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
}

std::optional<std::string> Md5Hex(int fd) {
    const std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) return std::nullopt;
    std::array<char, 64 * 1024> buffer;
    while (true) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        if (EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n)) != 1)
            return std::nullopt;
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1) return std::nullopt;
    std::array<std::uint8_t, 16> raw{};
    if (length != raw.size()) return std::nullopt;
    std::copy_n(digest.begin(), raw.size(), raw.begin());
    return HexOf(raw);
}

std::optional<std::string> Md5Cache::Digest(const std::string& key, const FileStamp& stamp,
                                            const std::function<UniqueFd()>& open, bool* kept) {
    if (kept != nullptr) *kept = false;
    {
        const std::lock_guard lock(mutex_);
        if (const KeptDigest* found = digests_.Find(key, [&](const KeptDigest& k) { return k.stamp == stamp; })) {
            if (kept != nullptr) *kept = true;
            return HexOf(found->md5);
        }
    }
    // Hashed without the lock: other listings go on meanwhile. Two threads may
    // hash the same file at once; both get the same digest.
    const UniqueFd file = open();
    if (!file) return std::nullopt;
    const std::optional<FileStamp> before = StampOfOpenFile(file.Get());
    std::optional<std::string> md5 = Md5Hex(file.Get());
    if (!md5) return std::nullopt;

    const std::lock_guard lock(mutex_);
    ++hashed_;
    // Kept only when the content hashed is the one the stamp describes: a file
    // written while we read must be hashed again next time.
    if (before == stamp && StampOfOpenFile(file.Get()) == stamp) {
        const bool keptNow = digests_.Put(key, {stamp, RawOf(*md5)}, 1);
        if (kept != nullptr) *kept = keptNow;
    }
    return md5;
}

std::size_t Md5Cache::Hashed() const {
    const std::lock_guard lock(mutex_);
    return hashed_;
}

std::size_t Md5Cache::Kept() const {
    const std::lock_guard lock(mutex_);
    return digests_.Size();
}

}  // namespace tavrix::server
