#pragma once
// Injected faults: "make the next N requests of a kind fail in this way", so
// that the tool's failure paths can be driven on purpose. Faults wait in the
// order they were added; each request takes the first one that fits it. A
// fault may first let a number of fitting requests pass, so that it lands on
// a chosen one (the third listing, the fifth download).

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix::server {

enum class RequestKind { kListing, kDownloadPost, kDownloadGet };

// Which requests a fault waits for; kDownload takes both download forms.
enum class FaultKind { kListing, kDownload, kAny };

enum class FaultMode {
    kReset,       // headers announcing a body, then the connection is dropped
    kStall,       // no reply byte for the stall time, then the connection is dropped
    kTruncate,    // the full length announced, half the body sent, then dropped
    kNonJson,     // listings only: an HTML page instead of JSON
    kRefuse,      // listings only: returnCode "0001"
    kWrongBytes,  // downloads only: the right length with one byte changed
    kTrickle,     // the body dribbled out a byte at a time, slower than any client waits for
    kNoLength,    // the whole body without Content-Length, the connection closed at its end
    kNotFound,    // a 404 with an HTML page instead of the reply
    kDeepJson,    // listings only: JSON nested far deeper than any reader allows
    kHold,        // the reply held back until the plan is cleared (or the stall time), then whole
};

struct Fault {
    FaultKind kind = FaultKind::kAny;
    FaultMode mode = FaultMode::kReset;
    int count = 1;
    int after = 0;  // fitting requests let through untouched before the first fault
    bool operator==(const Fault&) const = default;
};

std::string_view ModeName(FaultMode mode);

// From the three fields: kind "listing", "download" or "any"; a mode name as
// in ModeName; a count from 1. A listing-only mode with kind "download", or
// the reverse, is refused. On failure `error` tells why.
std::optional<Fault> MakeFault(std::string_view kind, std::string_view mode, std::string_view count,
                               std::string& error);
// The same with `after` (empty for 0): fitting requests let through first.
std::optional<Fault> MakeFault(std::string_view kind, std::string_view mode, std::string_view count,
                               std::string_view after, std::string& error);

// "KIND:MODE:COUNT", as given on the command line.
std::optional<Fault> ParseFault(std::string_view text, std::string& error);

class FaultPlan {
public:
    void Add(const Fault& fault);
    // The mode of the first waiting fault that fits a request of `kind`, used
    // up by one; nullopt when none fits. Every fitting fault that still lets
    // requests through counts this one, whichever fault it takes.
    std::optional<FaultMode> Take(RequestKind kind);
    void Clear();
    std::vector<Fault> Pending() const;
    // How many times Clear() has run: a held reply goes out once it changes.
    std::uint64_t Clears() const;

private:
    mutable std::mutex mutex_;
    std::deque<Fault> faults_;
    std::uint64_t clears_ = 0;
};

}  // namespace tavrix::server
