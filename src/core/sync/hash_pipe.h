#pragma once
// A download's digest taken on a thread of its own while its later bytes
// arrive, so that receiving and hashing a large file overlap instead of
// following each other. The bytes are read where the download stores them:
// the thread only ever reads bytes already shown to it, and never after the
// receiving side has ended or abandoned the download.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <utility>

#include "ports/md5.h"

namespace tavrix {

class HashPipe {
public:
    // What the thread does with each run of bytes: adds them to the digest
    // (a test holds it there to see who waits for it).
    using Step = std::function<void(Md5Digest& digest, std::span<const char> bytes)>;
    explicit HashPipe(Step step = [](Md5Digest& digest, std::span<const char> bytes) { digest.Add(bytes); })
        : step_(std::move(step)) {}
    ~HashPipe() { Stop(); }
    HashPipe(const HashPipe&) = delete;
    HashPipe& operator=(const HashPipe&) = delete;

    // From now on the bytes shown go into `digest`, on the thread, the first
    // of them at `from`. false where no thread can be had: the caller hashes
    // them itself.
    bool Begin(Md5Digest& digest, const char* from);
    // The next stored bytes: false when they do not follow on from those
    // shown before (the digest then vouches for nothing).
    bool Extend(std::span<const char> piece);
    // Waits until every byte shown is in the digest; the caller has it back.
    void Finish();
    // The download failed: waits only until the thread no longer reads it,
    // so that its buffer can be filled again. Nothing when not begun.
    void Abandon();
    // Ends the thread; the next Begin starts one again.
    void Stop();

private:
    void Run();
    // The most the thread hashes at a time, so that Abandon waits little.
    static constexpr std::size_t kStep = 1024 * 1024;
    // What makes it worth waking the thread before the end.
    static constexpr std::size_t kWake = 64 * 1024;

    const Step step_;
    std::mutex mutex_;
    std::condition_variable work_;  // bytes to hash, an end, or a stop
    std::condition_variable idle_;  // the thread caught up, or let go of the buffer
    std::thread thread_;

    Md5Digest* digest_ = nullptr;  // none: not begun
    const char* next_ = nullptr;   // hashed up to here
    const char* end_ = nullptr;    // shown up to here
    bool ending_ = false;          // Finish waits: hash the rest, however little
    bool abandoned_ = false;
    bool stopping_ = false;
    bool waiting_ = false;  // the thread sleeps on `work_`
    bool reading_ = false;  // the thread hashes outside the lock
};

}  // namespace tavrix
