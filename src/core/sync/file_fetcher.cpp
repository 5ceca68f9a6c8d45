#include "sync/file_fetcher.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "device/device_layout.h"
#include "sync/hex_to_bytes.h"

namespace tavrix {
namespace {

constexpr std::size_t kDigestDigits = 32;
// Hashed where they arrive: the bytes of a small file, the first of a large one.
constexpr std::int64_t kHashedInline = 256 * 1024;

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether the first 32 characters of the listed MD5 are hex digits that
// spell `digest`. Anything else in them (":" would read as a digit) never
// matches, nor does a shorter text.
bool ListedDigestMatches(std::string_view listedMd5, std::span<const unsigned char, kMd5Size> digest) {
    if (listedMd5.size() < kDigestDigits) return false;
    const std::string_view digits = listedMd5.substr(0, kDigestDigits);
    if (!std::all_of(digits.begin(), digits.end(), IsHexDigit)) return false;
    std::array<char, kDigestDigits + 1> work{};
    std::memcpy(work.data(), digits.data(), kDigestDigits);
    HexToBytes(work);
    return std::memcmp(work.data(), digest.data(), kMd5Size) == 0;
}

}  // namespace

bool FileFetcher::Download(std::string_view serverDir, std::string_view serverPath, std::string_view serial,
                           bool checked, int attempts) {
    // One buffer for every file of every walk: a fresh one per file, or per
    // walk, would leave the allocator the room of the last ones as well,
    // resident.
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kBufferSize);
    const std::span<char> area = Area();
    const bool byForm = DeviceLayout::IsFetchedByForm(serverDir);

    // The digest is taken as the bytes arrive, not in a second pass over the
    // buffer; a file that is not checked is not hashed either.
    checked_ = checked;
    BodyObserver hash;
    if (checked) hash = [this](std::span<const char> piece) { Hash(piece); };

    size_ = 0;
    piped_ = false;
    int result = kHttpFailed;
    for (int attempt = 0; attempt < attempts && result != kHttpOk; ++attempt) {
        // A failed attempt may have shown some bytes: each starts afresh.
        if (checked) digest_.Start();
        hashed_ = 0;
        outOfPlace_ = false;
        result = byForm ? requests_.DownloadByPost(requests_.Endpoints().urlDownloadPost, g_allFileRoot, serverPath,
                                                   serial, size_, area, hash)
                        : requests_.DownloadByGet(requests_.Endpoints().urlDownloadGet, g_allFileRoot, serverPath,
                                                  serial, size_, area, hash);
        if (piped_ && result != kHttpOk) {
            pipe_.Abandon();
            piped_ = false;
        }
    }
    return result == kHttpOk;
}

void FileFetcher::Drop() {
    if (!piped_) return;
    pipe_.Abandon();
    piped_ = false;
}

// Past its first bytes, a large file is hashed on the pipe's thread while
// the rest arrives; a small one is not worth the hand-over.
void FileFetcher::Hash(std::span<const char> piece) {
    const std::span<char> area = Area();
    const auto at = static_cast<std::size_t>(hashed_);
    hashed_ += static_cast<std::int64_t>(piece.size());
    // Bytes shown anywhere else void the digest; none of them is read, nor
    // left for the pipe to read once they may be gone.
    if (outOfPlace_ || at > area.size() || piece.size() > area.size() - at || piece.data() != area.data() + at) {
        outOfPlace_ = true;
        return;
    }
    if (!piped_ && hashed_ > kHashedInline) piped_ = pipe_.Begin(digest_, piece.data());
    if (!piped_) {
        digest_.Add(piece);
    } else if (!pipe_.Extend(piece)) {
        outOfPlace_ = true;
    }
}

FileFetcher::Verified FileFetcher::Verify(std::string_view diskPath, std::string_view listedMd5) {
    // However this ends, the pipe's thread lets go of the buffer first.
    struct PipeGuard {
        HashPipe& pipe;
        ~PipeGuard() { pipe.Abandon(); }
    } guard{pipe_};

    // Larger than a file may be: not the file, whatever its digest.
    const bool fits = size_ >= 0 && size_ <= static_cast<std::int64_t>(kBufferSize);
    const std::span<const char> data =
        fits ? std::span<const char>(Area().first(static_cast<std::size_t>(size_))) : std::span<const char>();
    // A digest of other bytes than those kept vouches for nothing.
    const bool whole = fits && hashed_ == size_ && !outOfPlace_;
    Verified verified;
    if (piped_) {
        // While the pipe's thread ends the digest, the data goes under its
        // temporary name. A small file's digest is taken by now: it is
        // written once it checks.
        if (whole) {
            verified.staged = batch_.Stage(std::string(diskPath), data);
            pipe_.Finish();
        } else {
            pipe_.Abandon();
        }
        piped_ = false;
    }
    if (fits && !checked_) {
        verified.check = Check::kPassed;
    } else if (whole) {
        verified.check = FinishDigest(listedMd5);
    }
    if (verified.check == Check::kPassed) {
        verified.bytes = data;
        return verified;
    }
    batch_.Discard();
    verified.staged.reset();
    if (verified.check == Check::kFailed) {
        verified.bytes = CodedBodyMatching(listedMd5);
        if (!verified.bytes.empty()) verified.check = Check::kPassed;
    }
    return verified;
}

// `digest_` has seen the download's bytes; it is finished here.
FileFetcher::Check FileFetcher::FinishDigest(std::string_view listedMd5) {
    std::array<unsigned char, kMd5Size> value{};
    if (!digest_.Finish(value)) return Check::kNoDigest;
    return ListedDigestMatches(listedMd5, value) ? Check::kPassed : Check::kFailed;
}

// The last reply's body as it came, when it came coded and that is what
// the listing names; else nothing. Hashed in one pass where the client keeps it.
std::span<const char> FileFetcher::CodedBodyMatching(std::string_view listedMd5) {
    const std::span<const char> coded = requests_.CodedBody();
    if (coded.empty()) return {};
    digest_.Start();
    digest_.Add(coded);
    std::array<unsigned char, kMd5Size> value{};
    if (!digest_.Finish(value) || !ListedDigestMatches(listedMd5, value)) return {};
    return coded;
}

}  // namespace tavrix
