#pragma once
// An int that two threads read and write without a lock: the window's
// thread and the update worker share a few counters and flags. Each access
// is a relaxed atomic, so that this is well defined while keeping plain-int
// semantics: no ordering is promised between two of them, and the progress
// timer tolerates counters seen out of step.

#include <atomic>

namespace tavrix {

class RelaxedInt {
public:
    constexpr RelaxedInt(int v = 0) noexcept : value_(v) {}
    RelaxedInt(const RelaxedInt&) = delete;
    RelaxedInt& operator=(const RelaxedInt&) = delete;

    operator int() const noexcept { return value_.load(std::memory_order_relaxed); }
    RelaxedInt& operator=(int v) noexcept {
        value_.store(v, std::memory_order_relaxed);
        return *this;
    }
    // Only one thread writes each counter, so load-then-store is enough and
    // mirrors a plain increment.
    RelaxedInt& operator+=(int d) noexcept { return *this = *this + d; }
    RelaxedInt& operator++() noexcept { return *this += 1; }
    RelaxedInt& operator--() noexcept { return *this += -1; }

private:
    std::atomic<int> value_;
};

}  // namespace tavrix
