#pragma once
// How many requests of each kind the server has received. Control requests
// are not counted.

#include <atomic>

namespace tavrix::server {

struct RequestCounts {
    int listing = 0;
    int downloadPost = 0;
    int downloadGet = 0;
    bool operator==(const RequestCounts&) const = default;
};

// The live counters, bumped by the serving threads.
struct RequestTally {
    std::atomic<int> listing{0};
    std::atomic<int> downloadPost{0};
    std::atomic<int> downloadGet{0};

    RequestCounts Snapshot() const {
        return {listing.load(), downloadPost.load(), downloadGet.load()};
    }
    void Reset() {
        listing = 0;
        downloadPost = 0;
        downloadGet = 0;
    }
};

}  // namespace tavrix::server
