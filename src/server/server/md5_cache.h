#pragma once
// File digests for listings. Hashing a big tree takes long, so each file is
// hashed once and its digest kept under its path, size and modification
// time; a file that changes gets a fresh digest. A bounded number of digests
// is kept, the ones used least recently let go first. Safe to use from
// several threads.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "server/device_tree.h"
#include "server/lru_index.h"
#include "posix/unique_fd.h"

namespace tavrix::server {

// Lowercase hex MD5 of everything readable from `fd`; nullopt on a read error.
std::optional<std::string> Md5Hex(int fd);

class Md5Cache {
public:
    // About 150 bytes each: some 7 MiB at most, for trees of up to this many files.
    static constexpr std::size_t kMaxKept = 50'000;

    explicit Md5Cache(std::size_t maxKept = kMaxKept);

    // The digest of the file known as `key` whose stamp is now `stamp`. `open`
    // is called only when no digest for that stamp is kept. nullopt when the
    // file cannot be opened or read. `kept`, when given, tells whether the
    // digest is one kept under `stamp`: not when the file changed as it was read.
    std::optional<std::string> Digest(const std::string& key, const FileStamp& stamp,
                                      const std::function<UniqueFd()>& open, bool* kept = nullptr);

    // How many files have been hashed so far.
    std::size_t Hashed() const;
    // How many digests are kept now.
    std::size_t Kept() const;

private:
    using Raw = std::array<std::uint8_t, 16>;  // an MD5, half the room of its hex
    struct KeptDigest {
        FileStamp stamp;
        Raw md5;
    };

    mutable std::mutex mutex_;
    LruIndex<KeptDigest> digests_;  // each weighs 1
    std::size_t hashed_ = 0;
};

}  // namespace tavrix::server
