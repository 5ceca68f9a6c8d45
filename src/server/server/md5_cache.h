#pragma once
// File digests for listings. Hashing a big tree takes long, so each file is
// hashed once and its digest kept under its path, size and modification
// time; a file that changes gets a fresh digest. Safe to use from several
// threads.

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "server/device_tree.h"
#include "posix/unique_fd.h"

namespace tavrix::server {

// Lowercase hex MD5 of everything readable from `fd`; nullopt on a read error.
std::optional<std::string> Md5Hex(int fd);

class Md5Cache {
public:
    // The digest of the file known as `key` whose stamp is now `stamp`. `open`
    // is called only when no digest for that stamp is kept. nullopt when the
    // file cannot be opened or read.
    std::optional<std::string> Digest(const std::string& key, const FileStamp& stamp,
                                      const std::function<UniqueFd()>& open);

    // How many files have been hashed so far.
    std::size_t Hashed() const;

private:
    struct Entry {
        FileStamp stamp;
        std::string md5;
    };
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
    std::size_t hashed_ = 0;
};

}  // namespace tavrix::server
