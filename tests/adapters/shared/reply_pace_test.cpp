// The stall check on made-up times: fewer than the minimum in any window.
#include "shared/reply_pace.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavrix {
namespace {

using std::chrono::milliseconds;
using Clock = ReplyPace::Clock;

// Shared by every case: the pace stalls once some 800 ms span holds fewer than 1000 bytes.
constexpr milliseconds kWindow{800};
constexpr std::int64_t kMinimum = 1000;

// One chunk of the reply, its time given as an offset from the pace's start.
struct Arrival {
    milliseconds at;  // after the start
    std::int64_t bytes;
};

TEST(ReplyPace, JudgesEachWindowOfTheReply) {
    struct Case {
        const char* name;
        std::vector<Arrival> arrivals;
        milliseconds judgedAt;
        bool stalled;
    };
    // Traced: the trickle brings four 100-byte chunks per 800 ms, 400 below 1000, so it has
    // stalled by 1700 ms, while the steady case brings 1600. The 50000-byte burst at 100 ms does
    // not carry over: at 900 ms nothing has come for a whole window, and at 850 ms only 750 ms
    // have passed.
    const std::vector<Case> cases = {
        {"nothing yet, within the first window", {}, milliseconds(799), false},
        {"nothing for a whole window", {}, kWindow, true},
        {"too little in the first window", {{milliseconds(100), 999}}, kWindow, true},
        {"enough in the first window", {{milliseconds(100), 1000}}, kWindow, false},
        {"steady, above the minimum", {{milliseconds(200), 400}, {milliseconds(400), 400},
                                        {milliseconds(600), 400}, {milliseconds(800), 400},
                                        {milliseconds(1000), 400}, {milliseconds(1200), 400}},
         milliseconds(1300), false},
        {"a trickle", {{milliseconds(200), 100}, {milliseconds(400), 100}, {milliseconds(600), 100},
                       {milliseconds(800), 100}, {milliseconds(1000), 100}, {milliseconds(1200), 100},
                       {milliseconds(1400), 100}, {milliseconds(1600), 100}},
         milliseconds(1700), true},
        {"a burst, then quiet for a window", {{milliseconds(100), 50'000}}, milliseconds(900), true},
        {"a burst, quiet for less than a window", {{milliseconds(100), 50'000}}, milliseconds(850),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Clock::time_point start{};
        // A fresh pace for each case, so no arrivals carry over from one case to the next.
        ReplyPace pace(kWindow, kMinimum, start);
        for (const Arrival& a : c.arrivals) pace.Received(start + a.at, a.bytes);
        EXPECT_EQ(pace.Stalled(start + c.judgedAt), c.stalled);
    }
}

TEST(ReplyPace, DeadlineIsWhenSilenceWouldMakeItStall) {
    const Clock::time_point start{};
    ReplyPace pace(kWindow, kMinimum, start);
    // With nothing received, the deadline is the end of the first window.
    EXPECT_EQ(pace.Deadline(), start + kWindow);

    pace.Received(start + milliseconds(300), 5000);
    const std::optional<Clock::time_point> deadline = pace.Deadline();
    ASSERT_TRUE(deadline.has_value());
    EXPECT_GT(*deadline, start + kWindow) << "enough came in the first window";
    // The deadline is the first instant at which Stalled turns true if nothing more arrives.
    EXPECT_FALSE(pace.Stalled(*deadline - milliseconds(1)));
    EXPECT_TRUE(pace.Stalled(*deadline));
}

TEST(ReplyPace, ZeroWindowOrMinimumTurnsItOff) {
    const Clock::time_point start{};
    // A zero window or a zero minimum turns the check off: an hour of silence is no stall, and
    // there is no deadline.
    for (const ReplyPace& pace : {ReplyPace(milliseconds(0), kMinimum, start), ReplyPace(kWindow, 0, start)}) {
        EXPECT_FALSE(pace.Stalled(start + std::chrono::hours(1)));
        EXPECT_EQ(pace.Deadline(), std::nullopt);
    }
}

}  // namespace
}  // namespace tavrix
