#include "sync/listing_reader.h"

#include "common/failure_kind.h"

namespace tavrix {

int ListingReader::ReadForWalk(const std::string& serverDir, ListingReply& reply) {
    while (true) {
        std::string body;
        int result = kHttpFailed;
        for (int attempt = 0; attempt < 3 && result != kHttpOk; ++attempt)
            result = requests_.RequestListing(requests_.Endpoints().urlGetFiles, g_allFileRoot, serverDir, serial_,
                                              body);
        if (result != kHttpOk) {
            ++badReplyCount_;  // no reply counts as an unparsable one
            return kFailureNetwork;
        }
        if (parser_.Parse(body, reply)) break;
        if (++badReplyCount_ >= 3) return kFailureData;
    }
    badReplyCount_ = 0;
    return reply.Accepted() ? kFailureNone : kFailureNetwork;
}

bool ListingReader::ReadOnce(std::string_view dirPath, ListingReply& reply) {
    std::string body;
    return requests_.RequestListing(requests_.Endpoints().urlGetFiles, g_allFileRoot, dirPath, serial_, body) ==
               kHttpOk &&
           parser_.Parse(body, reply);
}

}  // namespace tavrix
