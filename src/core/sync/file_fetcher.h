#pragma once
// One file's bytes, from the server to a verdict: downloaded whole into the
// one download buffer, its digest taken as the bytes arrive (a large file's
// on the hash pipe's thread while the rest arrives), checked against the
// listed MD5. A large file is staged under its temporary name while its
// digest is being finished, so that writing and hashing overlap; it takes
// no part in the store batch unless it checks.
//
// Design notes. The buffer is made at the first download and kept from then
// on: one let go after each update stays with the allocator anyway, in the
// arena of that job's thread, and a window that updates device after device
// would grow by a buffer's touched bytes per arena. A reply that came
// content-coded reaches the buffer decoded; when those bytes fail the check
// but the bytes as they came pass it (a ".gz" file that a server labels as
// coded), the latter are the file, read where the HTTP client keeps them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "device/store_batch.h"
#include "net/server_requests.h"
#include "ports/md5.h"
#include "sync/hash_pipe.h"

namespace tavrix {

class FileFetcher {
public:
    // The most a file may have.
    static constexpr std::size_t kBufferSize = 16 * 1024 * 1024;

    FileFetcher(ServerRequests& requests, StoreBatch& batch) : requests_(requests), batch_(batch) {}

    // Up to `attempts` attempts at `serverPath` of `serverDir` for `serial`,
    // each from the start; `checked`: its digest is taken as the bytes
    // arrive. false when none succeeded. Runs on the thread of the fetcher's
    // connection; everything else here on the walk's, while that connection
    // waits.
    bool Download(std::string_view serverDir, std::string_view serverPath, std::string_view serial, bool checked,
                  int attempts);

    enum class Check {
        kPassed,    // the bytes are the file (or it is not checked)
        kFailed,    // neither the bytes nor the coded bytes are what the listing names
        kNoDigest,  // the digest could not be taken
    };
    struct Verified {
        Check check = Check::kFailed;
        std::span<const char> bytes;  // the file's bytes, valid until the next request
        // Set when `bytes` were staged under a temporary name (StoreBatch::Stage):
        // how that went; they are to be kept, not added.
        std::optional<StoreResult> staged;
    };
    // The last download checked against `listedMd5`, a large one staged for
    // `diskPath` meanwhile. Whatever the outcome, the hash pipe lets go of
    // the buffer, and a staged file that failed its check is discarded.
    Verified Verify(std::string_view diskPath, std::string_view listedMd5);

    // The last download will not be verified: the hash pipe lets go of the buffer.
    void Drop();
    // The walk has ended: the hash pipe's thread goes (the next walk starts one).
    void EndWalk() {
        Drop();
        pipe_.Stop();
    }

private:
    void Hash(std::span<const char> piece);
    Check FinishDigest(std::string_view listedMd5);
    std::span<const char> CodedBodyMatching(std::string_view listedMd5);
    std::span<char> Area() { return {buffer_.get(), kBufferSize}; }

    ServerRequests& requests_;
    StoreBatch& batch_;
    HashPipe pipe_;  // its thread lives for one walk
    std::unique_ptr<char[]> buffer_;

    // The download under way.
    Md5Digest digest_;
    bool checked_ = false;
    std::int64_t size_ = 0;
    std::int64_t hashed_ = 0;
    bool piped_ = false;
    bool outOfPlace_ = false;  // a piece shown elsewhere than after the one before
};

}  // namespace tavrix
