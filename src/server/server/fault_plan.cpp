/*
 * Turns fault descriptions into Fault values, from form fields (MakeFault) or from
 * "KIND:MODE:COUNT" text (ParseFault), and keeps the pending ones in a FaultPlan shared by all
 * request threads. Take is called once per request and hands out at most one mode; Clear empties
 * the plan and advances a counter that held replies watch. Every member of the plan locks the same
 * mutex.
 */
#include "server/fault_plan.h"

#include <array>
#include <charconv>
#include <iterator>
#include <utility>

namespace tavrix::server {
namespace {

// Bounds both count and after.
constexpr int kMaxCount = 1'000'000;

// The one table for both directions: ModeName looks modes up in it and MakeFault looks names up in
// it.
constexpr std::array<std::pair<FaultMode, std::string_view>, 11> kModeNames = {{
    {FaultMode::kReset, "reset"},
    {FaultMode::kStall, "stall"},
    {FaultMode::kTruncate, "truncate"},
    {FaultMode::kNonJson, "nonjson"},
    {FaultMode::kRefuse, "refuse"},
    {FaultMode::kWrongBytes, "wrongbytes"},
    {FaultMode::kTrickle, "trickle"},
    {FaultMode::kNoLength, "nolength"},
    {FaultMode::kNotFound, "notfound"},
    {FaultMode::kDeepJson, "deepjson"},
    {FaultMode::kHold, "hold"},
}};

bool ForListingsOnly(FaultMode mode) {
    return mode == FaultMode::kNonJson || mode == FaultMode::kRefuse || mode == FaultMode::kDeepJson;
}
bool ForDownloadsOnly(FaultMode mode) { return mode == FaultMode::kWrongBytes; }

bool Fits(const Fault& fault, RequestKind request) {
    const bool listing = request == RequestKind::kListing;
    // kAny passes both kind checks, but the mode checks below still restrict it: an "any" fault of
    // mode nonjson fits listings only.
    if (fault.kind == FaultKind::kListing && !listing) return false;
    if (fault.kind == FaultKind::kDownload && listing) return false;
    if (ForListingsOnly(fault.mode) && !listing) return false;
    if (ForDownloadsOnly(fault.mode) && listing) return false;
    return true;
}

}  // namespace

std::string_view ModeName(FaultMode mode) {
    for (const auto& [m, name] : kModeNames) {
        if (m == mode) return name;
    }
    // Given only for a mode missing from the table.
    return "?";
}

std::optional<Fault> MakeFault(std::string_view kind, std::string_view mode, std::string_view count,
                               std::string& error) {
    // No "after" is the same as an empty one: the field is left as Fault sets it.
    return MakeFault(kind, mode, count, {}, error);
}

std::optional<Fault> MakeFault(std::string_view kind, std::string_view mode, std::string_view count,
                               std::string_view after, std::string& error) {
    Fault fault;
    if (kind == "listing") {
        fault.kind = FaultKind::kListing;
    } else if (kind == "download") {
        fault.kind = FaultKind::kDownload;
    } else if (kind == "any") {
        fault.kind = FaultKind::kAny;
    } else {
        error = "unknown fault kind \"" + std::string(kind) + "\" (listing, download or any)";
        return std::nullopt;
    }

    bool known = false;
    // The loop does not stop at a match; the names are distinct, so at most one matches.
    for (const auto& [m, name] : kModeNames) {
        if (name == mode) {
            fault.mode = m;
            known = true;
        }
    }
    if (!known) {
        error = "unknown fault mode \"" + std::string(mode) +
                "\" (reset, stall, truncate, nonjson, refuse, wrongbytes, trickle, nolength, "
                "notfound, deepjson or hold)";
        return std::nullopt;
    }
    // Only an explicit kind is checked against the mode; for kAny, Fits narrows the requests it
    // applies to instead.
    if ((fault.kind == FaultKind::kDownload && ForListingsOnly(fault.mode)) ||
        (fault.kind == FaultKind::kListing && ForDownloadsOnly(fault.mode))) {
        error = "fault mode \"" + std::string(mode) + "\" does not apply to " + std::string(kind) +
                " requests";
        return std::nullopt;
    }

    const auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), fault.count);
    // The whole text must be digits: "3x" and "+3" fail, as do 0 and 1,000,001.
    if (count.empty() || ec != std::errc{} || end != count.data() + count.size() ||
        fault.count < 1 || fault.count > kMaxCount) {
        error = "fault count \"" + std::string(count) + "\" is not a number from 1 to " +
                std::to_string(kMaxCount);
        return std::nullopt;
    }
    if (!after.empty()) {
        const auto [last, aec] = std::from_chars(after.data(), after.data() + after.size(), fault.after);
        if (aec != std::errc{} || last != after.data() + after.size() || fault.after < 0 ||
            fault.after > kMaxCount) {
            error = "fault after \"" + std::string(after) + "\" is not a number from 0 to " +
                    std::to_string(kMaxCount);
            return std::nullopt;
        }
    }
    return fault;
}

std::optional<Fault> ParseFault(std::string_view text, std::string& error) {
    const std::size_t first = text.find(':');
    // Only the first two colons split the text: "listing:stall:2" gives kind "listing", mode
    // "stall" and count "2", while any later colon stays in the count and fails there.
    const std::size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
    if (second == std::string_view::npos) {
        error = "fault \"" + std::string(text) + "\" is not KIND:MODE:COUNT";
        return std::nullopt;
    }
    return MakeFault(text.substr(0, first), text.substr(first + 1, second - first - 1),
                     text.substr(second + 1), error);
}

void FaultPlan::Add(const Fault& fault) {
    const std::lock_guard lock(mutex_);
    faults_.push_back(fault);
}

std::optional<FaultMode> FaultPlan::Take(RequestKind kind) {
    const std::lock_guard lock(mutex_);
    std::optional<FaultMode> taken;
    // Every fault is visited, in the order added, even after one is taken.
    for (auto it = faults_.begin(); it != faults_.end();) {
        if (!Fits(*it, kind)) {
            ++it;
        } else if (it->after > 0) {
            --it->after;
            ++it;
        } else if (taken) {
            ++it;
        } else {
            taken = it->mode;
            // With faults [listing after 1, any count 1], a first listing counts the first down
            // and takes the second, which is erased; the next listing takes the first.
            it = --it->count == 0 ? faults_.erase(it) : std::next(it);
        }
    }
    return taken;
}

void FaultPlan::Clear() {
    const std::lock_guard lock(mutex_);
    faults_.clear();
    // The counter only ever grows, so a held reply sees any Clear since it was taken, even if
    // faults were added again.
    ++clears_;
}

std::uint64_t FaultPlan::Clears() const {
    const std::lock_guard lock(mutex_);
    return clears_;
}

std::vector<Fault> FaultPlan::Pending() const {
    const std::lock_guard lock(mutex_);
    // A copy taken under the lock, so it stays unchanged while other threads change the plan.
    return {faults_.begin(), faults_.end()};
}

}  // namespace tavrix::server
