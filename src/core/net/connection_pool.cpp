#include "net/connection_pool.h"

#include <algorithm>
#include <exception>
#include <system_error>

namespace tavrix {

ConnectionPool::ConnectionPool(ServerRequests& first) : first_(first) { first_.WatchCancel(&cancel_); }

ConnectionPool::~ConnectionPool() {
    Abandon();
    End();
    first_.WatchCancel(nullptr);
}

void ConnectionPool::SetMaxConnections(int count) { wanted_ = std::clamp(count, 1, kMostConnections); }

int ConnectionPool::MaxConnections() const { return std::min(wanted_, 1 + static_cast<int>(others_.size())); }

ServerRequests& ConnectionPool::Requests(int index) {
    return index == 0 ? first_ : *others_[static_cast<std::size_t>(index - 1)];
}

void ConnectionPool::Begin() {
    End();
    // The clients are made once and kept, with their connections, for the next walks.
    while (1 + static_cast<int>(others_.size()) < wanted_) {
        std::unique_ptr<ServerRequests> another = first_.Another();
        if (!another) break;
        another->WatchCancel(&cancel_);
        others_.push_back(std::move(another));
    }
    cancel_ = false;
    running_ = true;
    const std::lock_guard lock(mutex_);
    max_ = MaxConnections();
    priority_ = max_ > 1;
    holding_.assign(static_cast<std::size_t>(max_), false);
    answered_.assign(static_cast<std::size_t>(max_), false);
    opened_ = 0;
    dropped_ = 0;
    finished_ = 0;
    stopping_ = false;
    abandoned_ = false;
    // Without a thread for the first connection nothing would run: every
    // request fails at once instead.
    if (!Open(0)) abandoned_ = true;
}

bool ConnectionPool::Open(int connection) {
    try {
        threads_.emplace_back(&ConnectionPool::Serve, this, connection);
    } catch (const std::system_error&) {
        max_ = opened_;  // no thread to be had: the walk goes on with those it has
        return false;
    }
    ++opened_;
    answered_.assign(answered_.size(), false);
    return true;
}

ConnectionPool::TicketPtr ConnectionPool::Submit(Lane lane, bool holds, Work work) {
    auto ticket = std::make_shared<Ticket>();
    ticket->lane_ = lane;
    ticket->holds_ = holds;
    ticket->work_ = std::move(work);
    const std::lock_guard lock(mutex_);
    ticket->order_ = submitted_++;
    if (!running_ || abandoned_) {
        Finish(*ticket, false);  // nothing will run it
        return ticket;
    }
    (lane == Lane::kListing ? listings_ : downloads_).push_back(ticket);
    changed_.notify_all();
    return ticket;
}

bool ConnectionPool::Done(const Ticket& ticket) const {
    const std::lock_guard lock(mutex_);
    return ticket.state_ == Ticket::State::kDone;
}

void ConnectionPool::WaitFor(const Ticket& ticket) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ticket.state_ == Ticket::State::kDone; });
}

std::uint64_t ConnectionPool::Finished() const {
    const std::lock_guard lock(mutex_);
    return finished_;
}

void ConnectionPool::WaitPast(std::uint64_t seen) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return finished_ > seen; });
}

void ConnectionPool::Release(Ticket& ticket) {
    const std::lock_guard lock(mutex_);
    if (!ticket.holds_ || ticket.released_ || ticket.state_ != Ticket::State::kDone) return;
    ticket.released_ = true;
    if (ticket.connection_ >= 0) holding_[static_cast<std::size_t>(ticket.connection_)] = false;
    changed_.notify_all();
}

void ConnectionPool::Abandon() {
    const std::lock_guard lock(mutex_);
    // The queues are emptied before what runs is cancelled: a connection
    // whose request ends now finds nothing more to take.
    abandoned_ = true;
    for (std::deque<TicketPtr>* queue : {&listings_, &downloads_}) {
        for (const TicketPtr& ticket : *queue) Finish(*ticket, false);
        queue->clear();
    }
    cancel_ = true;
    changed_.notify_all();
}

void ConnectionPool::End() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }
    // No thread is added once stopping_ is set.
    for (std::thread& thread : threads_) thread.join();
    const std::lock_guard lock(mutex_);
    threads_.clear();
    for (std::deque<TicketPtr>* queue : {&listings_, &downloads_}) {
        for (const TicketPtr& ticket : *queue) Finish(*ticket, false);
        queue->clear();
    }
    running_ = false;
    cancel_ = false;  // the first connection serves the caller again
}

int ConnectionPool::Opened() const {
    const std::lock_guard lock(mutex_);
    return opened_;
}

int ConnectionPool::Dropped() const {
    const std::lock_guard lock(mutex_);
    return dropped_;
}

bool ConnectionPool::HasWork() const { return !listings_.empty() || !downloads_.empty(); }

ConnectionPool::TicketPtr ConnectionPool::TakeNext() {
    std::deque<TicketPtr>* from = nullptr;
    if (listings_.empty()) {
        from = &downloads_;
    } else if (downloads_.empty() || priority_) {
        from = &listings_;
    } else {
        from = listings_.front()->order_ < downloads_.front()->order_ ? &listings_ : &downloads_;
    }
    TicketPtr ticket = std::move(from->front());
    from->pop_front();
    return ticket;
}

// Each open connection has answered since the last one was opened (none
// was dropped: then no more are opened), and work is waiting: the server
// takes one more.
void ConnectionPool::MaybeOpenNext() {
    if (stopping_ || abandoned_ || dropped_ > 0 || opened_ >= max_ || !HasWork()) return;
    if (std::count(answered_.begin(), answered_.end(), true) < opened_) return;
    Open(opened_);
}

void ConnectionPool::Finish(Ticket& ticket, bool ok) {
    ticket.ok_ = ok;
    ticket.state_ = Ticket::State::kDone;
    ++finished_;
}

void ConnectionPool::Serve(int connection) {
    const auto index = static_cast<std::size_t>(connection);
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [&] { return stopping_ || (!holding_[index] && HasWork()); });
        if (stopping_) return;
        TicketPtr ticket = TakeNext();
        ticket->state_ = Ticket::State::kRunning;
        ticket->connection_ = connection;
        lock.unlock();
        bool ok = false;
        try {
            ok = ticket->work_(connection, connection == 0 ? kAttempts : 1);
        } catch (const std::exception&) {
            ok = false;  // such as no memory for a buffer: the request failed
        }
        lock.lock();
        if (!ok && connection != 0 && !abandoned_ && !stopping_) {
            // The server would not have this connection: the rest of the walk
            // goes on with those it keeps, and another makes this request.
            ticket->state_ = Ticket::State::kQueued;
            ticket->connection_ = -1;
            (ticket->lane_ == Lane::kListing ? listings_ : downloads_).push_front(std::move(ticket));
            ++dropped_;  // no more are opened in this walk
            changed_.notify_all();
            return;
        }
        Finish(*ticket, ok);
        if (ticket->holds_) holding_[index] = true;
        if (ok) {
            answered_[index] = true;
            MaybeOpenNext();
        }
        changed_.notify_all();
    }
}

}  // namespace tavrix
