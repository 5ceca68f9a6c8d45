/*
 * Listing requests go out with the reader's serial and the replies are parsed by its one parser.
 * ReadForWalk takes bodies from the set Source, or else from its own retried requests. It counts
 * unparsable replies in badReplyCount_ across calls, and ReadOnce leaves that count alone.
 */
#include "sync/listing_reader.h"

#include "common/failure_kind.h"

namespace tavrix {

int ListingReader::Request(ServerRequests& requests, std::string_view dirPath, std::string& body) const {
    return requests.RequestListing(requests.Endpoints().urlGetFiles, g_allFileRoot, dirPath, serial_, body);
}

int ListingReader::FetchHere(const std::string& serverDir, std::string& body) {
    int result = kHttpFailed;
    for (int attempt = 0; attempt < 3 && result != kHttpOk; ++attempt) result = Request(requests_, serverDir, body);
    return result;
}

int ListingReader::ReadForWalk(const std::string& serverDir, ListingReply& reply) {
    while (true) {
        std::string body;
        const int result = source_ != nullptr ? source_->Fetch(serverDir, body) : FetchHere(serverDir, body);
        if (result != kHttpOk) {
            ++badReplyCount_;  // no reply counts as an unparsable one
            return kFailureNetwork;
        }
        if (parser_.Parse(body, reply)) break;
        // The count is carried over from earlier calls, so with two failures already counted, one
        // more garbage reply fails with kFailureData.
        if (++badReplyCount_ >= 3) return kFailureData;
    }
    badReplyCount_ = 0;
    // A parsable refusal still clears the count.
    return reply.Accepted() ? kFailureNone : kFailureNetwork;
}

bool ListingReader::ReadOnce(std::string_view dirPath, ListingReply& reply) {
    std::string body;
    return Request(requests_, dirPath, body) == kHttpOk && parser_.Parse(body, reply);
}

}  // namespace tavrix
