#include "sync/listing_ahead.h"

#include <algorithm>

namespace tavrix {
namespace {

bool IsListing(const std::string& body) {
    ListingParser parser;
    ListingReply reply;
    return parser.Parse(body, reply);
}

}  // namespace

void ListingAhead::Begin(bool ahead) {
    End();
    ahead_ = ahead;
    // Enough to keep every connection busy; each listing's text is bounded
    // by the client, and so is what waits here.
    most_ = static_cast<std::size_t>(2 * pool_.MaxConnections());
}

void ListingAhead::End() {
    plan_.clear();
    asked_.clear();
}

void ListingAhead::Planned(const std::vector<std::string>& folders) {
    if (!ahead_ || folders.empty()) return;
    plan_.insert(plan_.begin(), folders.begin(), folders.end());
    TopUp();
}

void ListingAhead::TopUp() {
    while (asked_.size() < most_ && !plan_.empty()) {
        std::string serverDir = std::move(plan_.front());
        plan_.pop_front();
        if (!asked_.contains(serverDir)) asked_.emplace(serverDir, Ask(serverDir));
    }
}

ListingAhead::Asked ListingAhead::Ask(const std::string& serverDir) {
    auto answer = std::make_shared<Answer>();
    const ListingReader& reader = reader_;
    ConnectionPool& pool = pool_;
    ConnectionPool::TicketPtr ticket =
        pool_.Submit(ConnectionPool::Lane::kListing, false, [&reader, &pool, serverDir, answer](int connection,
                                                                                              int attempts) {
            answer->result = kHttpFailed;
            for (int attempt = 0; attempt < attempts && answer->result != kHttpOk; ++attempt)
                answer->result = reader.Request(pool.Requests(connection), serverDir, answer->body);
            // A further connection answered with something other than a
            // listing (the error page of a server that limits connections) is
            // not answered well: it is given up and the listing asked for on
            // another. The first connection's replies are the walk's to judge.
            if (connection != 0 && answer->result == kHttpOk && !IsListing(answer->body))
                answer->result = kHttpFailed;
            return answer->result == kHttpOk;
        });
    return {std::move(ticket), std::move(answer)};
}

int ListingAhead::Fetch(const std::string& serverDir, std::string& body) {
    Asked asked;
    if (const auto it = asked_.find(serverDir); it != asked_.end()) {
        asked = std::move(it->second);
        asked_.erase(it);
    } else {
        // Not asked yet: now, and not again from the plan.
        plan_.erase(std::remove(plan_.begin(), plan_.end(), serverDir), plan_.end());
        asked = Ask(serverDir);
    }
    waiter_.Await(*asked.ticket);
    TopUp();
    if (!asked.ticket->Ok()) return kHttpFailed;
    body = std::move(asked.answer->body);
    return kHttpOk;
}

}  // namespace tavrix
