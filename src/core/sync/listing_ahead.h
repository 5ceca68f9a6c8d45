#pragma once
// The walk's listings, asked for before the walk comes to their folders when
// the walk has more than one connection: the folders a listing names go to
// the front of a plan (the walk is depth first), and a few of them at a time
// are asked for on the pool's connections. The walk still reads every
// listing in its own order, once, as if it had just asked for it; a folder
// it comes to before its listing was asked for is asked for then.

#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/connection_pool.h"
#include "sync/listing_reader.h"

namespace tavrix {

class ListingAhead final : public ListingReader::Source {
public:
    // Waits for a ticket of the pool, doing meanwhile what the walk must.
    class Waiter {
    public:
        virtual void Await(const ConnectionPool::Ticket& ticket) = 0;

    protected:
        ~Waiter() = default;
    };

    ListingAhead(ConnectionPool& pool, const ListingReader& reader, Waiter& waiter)
        : pool_(pool), reader_(reader), waiter_(waiter) {}

    // A walk starts; `ahead`: listings may be asked for before they are needed.
    void Begin(bool ahead);
    // The listing of a folder named `folders` (server paths, in its order).
    void Planned(const std::vector<std::string>& folders);
    // Up to three requests for the listing of `serverDir`, or the answer to
    // those made ahead.
    int Fetch(const std::string& serverDir, std::string& body) override;
    // The walk has ended: what was asked and not read is forgotten.
    void End();

private:
    struct Answer {
        int result = kHttpFailed;
        std::string body;
    };
    struct Asked {
        ConnectionPool::TicketPtr ticket;
        std::shared_ptr<Answer> answer;
    };
    Asked Ask(const std::string& serverDir);
    void TopUp();

    ConnectionPool& pool_;
    const ListingReader& reader_;
    Waiter& waiter_;
    bool ahead_ = false;
    std::size_t most_ = 0;  // listings asked for and not yet read
    std::deque<std::string> plan_;
    std::unordered_map<std::string, Asked> asked_;
};

}  // namespace tavrix
