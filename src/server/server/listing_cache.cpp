#include "server/listing_cache.h"

namespace tavrix::server {

std::optional<DirectoryListing> ListingCache::Find(const std::string& key, const ListingSource& source) {
    const std::lock_guard lock(mutex_);
    const auto it = listings_.find(key);
    if (it == listings_.end() || it->second->source != source) return std::nullopt;
    order_.splice(order_.begin(), order_, it->second);
    ++found_;
    return it->second->listing;
}

void ListingCache::Keep(const std::string& key, ListingSource source, const DirectoryListing& listing) {
    const std::size_t size = source.entries.size();
    const std::lock_guard lock(mutex_);
    if (const auto it = listings_.find(key); it != listings_.end()) Drop(it->second);
    if (size > maxEntries_) return;  // a directory bigger than all the room is written every time
    while (entries_ + size > maxEntries_) Drop(std::prev(order_.end()));
    order_.push_front({key, std::move(source), listing});
    listings_.emplace(order_.front().key, order_.begin());
    entries_ += size;
}

void ListingCache::Drop(Order::iterator it) {
    entries_ -= it->source.entries.size();
    listings_.erase(it->key);
    order_.erase(it);
}

std::size_t ListingCache::Kept() const {
    const std::lock_guard lock(mutex_);
    return listings_.size();
}

std::size_t ListingCache::Found() const {
    const std::lock_guard lock(mutex_);
    return found_;
}

}  // namespace tavrix::server
