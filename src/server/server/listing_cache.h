#pragma once
// Listings as last written, per directory. A directory listed again with the
// same entries (names, kinds, stamps, what is withheld) gets the same text:
// the digests in it are the ones the Md5Cache keeps under those stamps. So
// the text is written once and handed out again until something changes,
// which an update of an unchanged tree, one listing per folder, asks for
// every time. A bounded number of entries is kept over all listings, the
// listings used least recently let go first. Safe to use from several threads.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/device_tree.h"
#include "server/lru_index.h"

namespace tavrix::server {

struct DirectoryListing {
    std::string json;  // the accepted reply
    // Names left out because the tool could not ask for them by that name
    // (see CanBeRequested), for the log.
    std::vector<std::string> unrequestable;
};

// What a listing is written from: one directory's entries as read, each with
// whether it is withheld.
struct ListingSource {
    std::vector<TreeEntry> entries;
    std::vector<bool> downloadable;  // one per entry
    bool operator==(const ListingSource&) const = default;
};

class ListingCache {
public:
    // Some 250 bytes each with their text: about 12 MiB at most.
    static constexpr std::size_t kMaxEntries = 50'000;

    explicit ListingCache(std::size_t maxEntries = kMaxEntries) : listings_(maxEntries) {}

    // The listing kept for the directory known as `key` when it was written
    // from `source`.
    std::optional<DirectoryListing> Find(const std::string& key, const ListingSource& source);
    // Keeps `listing`, written from `source`, for the directory `key`; a
    // directory of more entries than all the room is written every time.
    void Keep(const std::string& key, ListingSource source, const DirectoryListing& listing);

    // How many listings are kept now, and how many were handed out again.
    std::size_t Kept() const;
    std::size_t Found() const;

private:
    struct Written {
        ListingSource source;
        DirectoryListing listing;
    };

    mutable std::mutex mutex_;
    LruIndex<Written> listings_;  // each weighs its number of entries
    std::size_t found_ = 0;
};

}  // namespace tavrix::server
