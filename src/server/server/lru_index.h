#pragma once
// Values under text keys, bounded by the sum of their weights: when a new one
// would pass the bound, those used least recently are let go first. Not safe
// from several threads by itself: its owner locks.

#include <cstddef>
#include <iterator>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tavrix::server {

template <class Value>
class LruIndex {
public:
    explicit LruIndex(std::size_t maxWeight) : maxWeight_(maxWeight) {}

    // The value under `key` when `matches` accepts it, then the most recently
    // used; nullptr otherwise, the order left as it was.
    template <class Matches>
    const Value* Find(std::string_view key, Matches matches) {
        const auto it = index_.find(key);
        if (it == index_.end() || !matches(it->second->value)) return nullptr;
        order_.splice(order_.begin(), order_, it->second);
        return &it->second->value;
    }

    // `value` under `key` in place of any value there, the most recently used.
    // false, and nothing kept under `key`, when its weight alone passes the bound.
    bool Put(const std::string& key, Value value, std::size_t weight) {
        if (const auto it = index_.find(key); it != index_.end()) Drop(it->second);
        if (weight > maxWeight_) return false;
        while (weight_ + weight > maxWeight_) Drop(std::prev(order_.end()));
        order_.push_front({key, std::move(value), weight});
        index_.emplace(order_.front().key, order_.begin());
        weight_ += weight;
        return true;
    }

    std::size_t Size() const { return index_.size(); }

private:
    struct Entry {
        std::string key;
        Value value;
        std::size_t weight;
    };
    using Order = std::list<Entry>;  // most recently used first

    void Drop(typename Order::iterator it) {
        weight_ -= it->weight;
        index_.erase(it->key);
        order_.erase(it);
    }

    const std::size_t maxWeight_;
    std::size_t weight_ = 0;
    Order order_;
    std::unordered_map<std::string_view, typename Order::iterator> index_;  // keys view the entries' own
};

}  // namespace tavrix::server
