/*
 * Runs HashPipe's worker thread. Begin starts the thread once and points it at a buffer, and
 * Extend shows the bytes that follow. Finish or Abandon hands the buffer back, and Run hashes what
 * is shown outside the lock, in bounded steps.
 */
#include "sync/hash_pipe.h"

#include <algorithm>
#include <system_error>

namespace tavrix {

bool HashPipe::Begin(Md5Digest& digest, const char* from) {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) {
        stopping_ = false;
        try {
            thread_ = std::thread(&HashPipe::Run, this);
        } catch (const std::system_error&) {
            // With no thread, digest_ stays unset: Extend refuses, and Finish and Abandon return
            // at once.
            return false;
        }
    }
    digest_ = &digest;
    next_ = end_ = from;
    ending_ = abandoned_ = false;
    return true;
}

bool HashPipe::Extend(std::span<const char> piece) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (digest_ == nullptr || piece.data() != end_) return false;
        end_ += piece.size();
        // The thread is woken only once 64 KiB are waiting, not for every piece, and the notify
        // comes after the lock is released.
        wake = waiting_ && static_cast<std::size_t>(end_ - next_) >= kWake;
    }
    if (wake) work_.notify_one();
    return true;
}

void HashPipe::Finish() {
    std::unique_lock lock(mutex_);
    if (digest_ == nullptr) return;
    ending_ = true;
    if (waiting_) work_.notify_one();
    idle_.wait(lock, [&] { return next_ == end_ && !reading_; });
    digest_ = nullptr;
    ending_ = false;
}

void HashPipe::Abandon() {
    std::unique_lock lock(mutex_);
    if (digest_ == nullptr) return;
    abandoned_ = true;
    // Bytes shown but not yet hashed are left behind; ready() stays false while abandoned_ is set,
    // so the thread starts no further step.
    idle_.wait(lock, [&] { return !reading_; });
    digest_ = nullptr;
    abandoned_ = false;
}

void HashPipe::Stop() {
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable()) return;
        stopping_ = true;
    }
    work_.notify_one();
    thread_.join();
    thread_ = std::thread();
}

void HashPipe::Run() {
    std::unique_lock lock(mutex_);
    while (true) {
        const auto ready = [&] {
            if (stopping_) return true;
            if (digest_ == nullptr || abandoned_) return false;
            const auto shown = static_cast<std::size_t>(end_ - next_);
            return shown >= (ending_ ? 1 : kWake);
        };
        waiting_ = true;
        work_.wait(lock, ready);
        waiting_ = false;
        if (stopping_) return;

        const char* from = next_;
        // At most kStep per step: 3 MiB pending takes three 1 MiB steps, so Abandon waits for one
        // step at most.
        const std::size_t size = std::min(static_cast<std::size_t>(end_ - from), kStep);
        Md5Digest& digest = *digest_;
        reading_ = true;
        lock.unlock();
        step_(digest, std::span<const char>(from, size));
        lock.lock();
        reading_ = false;
        next_ = from + size;
        if (ending_ || abandoned_) idle_.notify_all();
    }
}

}  // namespace tavrix
