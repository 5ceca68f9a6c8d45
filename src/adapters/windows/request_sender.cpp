/*
 * Sends a WinINet request and times the call, either on the caller's thread or, given a deadline,
 * on a thread of its own while the caller waits on a condition variable. Both sides hold the
 * Shared block through a shared_ptr, so the copied body and the outcome live until whichever side
 * finishes last.
 */
#include "request_sender.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tavrix {
namespace {

using Clock = std::chrono::steady_clock;

SendOutcome SendNow(HINTERNET request, std::string_view body) {
    const Clock::time_point start = Clock::now();
    SendOutcome outcome;
    outcome.sent = HttpSendRequestW(request, nullptr, 0, body.empty() ? nullptr : const_cast<char*>(body.data()),
                                    static_cast<DWORD>(body.size()));
    outcome.error = outcome.sent ? ERROR_SUCCESS : GetLastError();
    outcome.took = Clock::now() - start;
    return outcome;
}

// What the sending thread and its caller share; the last of them frees it.
struct Shared {
    std::string body;
    std::mutex mutex;
    std::condition_variable finished;
    std::optional<SendOutcome> outcome;
};

}  // namespace

SendOutcome SendRequest(HINTERNET request, std::string_view body, std::optional<Clock::time_point> deadline) {
    if (!deadline) return SendNow(request, body);

    auto shared = std::make_shared<Shared>();
    shared->body.assign(body);
    std::thread sender([shared, request] {
        const SendOutcome outcome = SendNow(request, shared->body);
        std::lock_guard lock(shared->mutex);
        shared->outcome = outcome;
        shared->finished.notify_all();
    });
    std::unique_lock lock(shared->mutex);
    // The predicate covers a spurious wake-up and an outcome set before the wait began; if it is
    // still empty at the deadline, the thread is detached and keeps only its shared copy.
    if (shared->finished.wait_until(lock, *deadline, [&] { return shared->outcome.has_value(); })) {
        lock.unlock();
        sender.join();
        return *shared->outcome;
    }
    sender.detach();
    SendOutcome late;
    late.pastDeadline = true;
    return late;
}

}  // namespace tavrix
