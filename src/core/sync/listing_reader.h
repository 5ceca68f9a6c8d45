#pragma once
// The listings of the run: the listing requests for one serial, their
// retries, and the one JSON reader. Unparsable replies are counted from one
// parsable reply to the next, across jobs: a server that keeps answering
// garbage fails the walk at the third.

#include <string>
#include <string_view>

#include "net/server_requests.h"
#include "sync/listing_reply.h"

namespace tavrix {

class ListingReader {
public:
    // Where the walk's listing replies come from, when not from requests of
    // the reader's own: up to three requests until one is answered.
    class Source {
    public:
        virtual int Fetch(const std::string& serverDir, std::string& body) = 0;

    protected:
        ~Source() = default;
    };

    explicit ListingReader(ServerRequests& requests) : requests_(requests) {}

    // The serial the server receives from now on.
    void Target(std::string serial) { serial_ = std::move(serial); }
    // The walk's replies from `source` (null: by the reader's own requests).
    void From(Source* source) { source_ = source; }

    // One listing request for `dirPath` over `requests`; from any thread.
    int Request(ServerRequests& requests, std::string_view dirPath, std::string& body) const;

    // The listing of `serverDir` as the walk reads it: up to three requests
    // until one is answered; an unparsable reply is asked for again, until
    // the third in a row. 0 for an accepted listing, kFailureNetwork (no
    // answer, or a refusal) or kFailureData (unparsable).
    int ReadForWalk(const std::string& serverDir, ListingReply& reply);
    // One request and its reply read; false without a usable reply.
    bool ReadOnce(std::string_view dirPath, ListingReply& reply);

    int BadReplyCount() const { return badReplyCount_; }

private:
    int FetchHere(const std::string& serverDir, std::string& body);

    ServerRequests& requests_;
    Source* source_ = nullptr;
    std::string serial_;
    ListingParser parser_;  // the one JSON reader of the run
    int badReplyCount_ = 0;
};

}  // namespace tavrix
