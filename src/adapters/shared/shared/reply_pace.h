#pragma once
// Whether a reply comes in fast enough: fewer than `bytes` in any `window`
// since the request began is a stall. The caller tells it every byte as it
// arrives; it only does arithmetic on the times it is given, so tests drive
// it with made-up times.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace tavrix {

class ReplyPace {
public:
    using Clock = std::chrono::steady_clock;

    // A zero window or byte count turns the check off.
    ReplyPace(std::chrono::milliseconds window, std::int64_t bytes, Clock::time_point start);

    void Received(Clock::time_point now, std::int64_t bytes);
    bool Stalled(Clock::time_point now) const;
    // When the reply counts as stalled if nothing more arrives; nullopt when
    // the check is off.
    std::optional<Clock::time_point> Deadline() const;

private:
    struct Sample {
        Clock::time_point at;
        std::int64_t received;  // in all, by then
    };

    bool Off() const { return window_.count() <= 0 || bytes_ <= 0; }

    std::chrono::milliseconds window_;
    std::int64_t bytes_;
    std::int64_t received_ = 0;
    Clock::time_point last_;  // of the latest bytes, or the start
    // Spaced by about an eighth of the window: the latest one at least a
    // window old, and the later ones.
    std::deque<Sample> samples_;
};

}  // namespace tavrix
