/*
 * Guards the LruIndex of written listings with one mutex, so Find, Keep and both counters may be
 * called from any thread.
 */
#include "server/listing_cache.h"

namespace tavrix::server {

std::optional<DirectoryListing> ListingCache::Find(const std::string& key, const ListingSource& source) {
    const std::lock_guard lock(mutex_);
    const Written* found = listings_.Find(key, [&](const Written& w) { return w.source == source; });
    if (found == nullptr) return std::nullopt;
    ++found_;
    return found->listing;
}

void ListingCache::Keep(const std::string& key, ListingSource source, const DirectoryListing& listing) {
    // Taken before the move. A listing heavier than all the room is not kept, and Put also drops
    // the one kept under that key.
    const std::size_t weight = source.entries.size();
    const std::lock_guard lock(mutex_);
    listings_.Put(key, {std::move(source), listing}, weight);
}

std::size_t ListingCache::Kept() const {
    const std::lock_guard lock(mutex_);
    return listings_.Size();
}

std::size_t ListingCache::Found() const {
    const std::lock_guard lock(mutex_);
    return found_;
}

}  // namespace tavrix::server
