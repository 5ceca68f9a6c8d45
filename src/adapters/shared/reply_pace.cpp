#include "shared/reply_pace.h"

#include <algorithm>

namespace tavrix {

ReplyPace::ReplyPace(std::chrono::milliseconds window, std::int64_t bytes, Clock::time_point start)
    : window_(window), bytes_(bytes), last_(start), samples_{{start, 0}} {}

void ReplyPace::Received(Clock::time_point now, std::int64_t bytes) {
    received_ += bytes;
    if (bytes > 0) last_ = now;
    if (Off()) return;
    if (now - samples_.back().at >= window_ / 8) samples_.push_back({now, received_});
    while (samples_.size() >= 2 && samples_[1].at <= now - window_) samples_.pop_front();
}

bool ReplyPace::Stalled(Clock::time_point now) const {
    if (Off()) return false;
    if (now - last_ >= window_) return true;  // nothing at all for a window
    // The latest sample at least a window old; the front one if none is.
    const Sample* oldest = &samples_.front();
    for (const Sample& s : samples_) {
        if (s.at > now - window_) break;
        oldest = &s;
    }
    return now - oldest->at >= window_ && received_ - oldest->received < bytes_;
}

std::optional<ReplyPace::Clock::time_point> ReplyPace::Deadline() const {
    if (Off()) return std::nullopt;
    // Samples only grow in what they count, so the first one too close to
    // the total is the one whose window runs out first.
    for (const Sample& s : samples_) {
        if (received_ - s.received < bytes_) return std::min(s.at, last_) + window_;
    }
    return last_ + window_;
}

}  // namespace tavrix
