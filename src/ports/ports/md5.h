#pragma once
// The MD5 of bytes, from the platform's own crypto library (OpenSSL on Linux,
// the CryptoAPI on Windows), which the build links in from the platform's
// adapters. A download is hashed piece by piece as it arrives, so the digest
// is ready when the last byte is in.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace tavrix {

inline constexpr std::size_t kMd5Size = 16;

// One digest fed in pieces: Start, Add each piece in order, Finish. A step
// that fails spoils the digest until the next Start, and Finish says so;
// the pieces can go on coming without a check after each.
class Md5Digest {
public:
    Md5Digest();
    ~Md5Digest();
    Md5Digest(const Md5Digest&) = delete;
    Md5Digest& operator=(const Md5Digest&) = delete;

    // Begins afresh: what was added before counts for nothing.
    void Start();
    void Add(std::span<const char> piece);
    // The digest of all pieces since Start. false if any step failed or
    // nothing was started; the digest then ends; Start begins the next.
    bool Finish(std::span<unsigned char, kMd5Size> digest);

private:
    struct State;  // the library's, in the adapter
    std::unique_ptr<State> state_;
};

// The MD5 of `size` bytes at `data` into `digest`. 1 on success, 0 on failure.
inline int ComputeMd5(const char* data, std::uint32_t size, std::span<unsigned char, kMd5Size> digest) {
    Md5Digest md5;
    md5.Start();
    md5.Add({data, size});
    return md5.Finish(digest) ? 1 : 0;
}

}  // namespace tavrix
