// The pool of connections on clients that do nothing: the order work is
// taken in, holding a connection, opening further ones, dropping one the
// server would not keep, and abandoning what is left.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <vector>

#include "net/connection_pool.h"
#include "support/fake_http.h"

namespace tavrix {
namespace {

// A client that sends nothing; another can always be made. It keeps the
// cancel flag it is told to watch.
class IdleHttp final : public HttpPort {
public:
    int RequestText(std::string_view, std::string_view, std::string_view, std::string&) override { return kHttpOk; }
    int RequestToBuffer(std::string_view, std::string_view, std::string_view, std::int64_t&, std::span<char>,
                        const BodyObserver&) override {
        return kHttpOk;
    }
    int RequestByLength(std::string_view, std::string_view, std::string_view, std::int64_t&, std::span<char>,
                        const BodyObserver&) override {
        return kHttpOk;
    }
    std::unique_ptr<HttpPort> Another() const override { return std::make_unique<IdleHttp>(); }
    void WatchCancel(const std::atomic<bool>* cancel) override { cancel_ = cancel; }
    bool Cancelled() const { return cancel_ != nullptr && *cancel_; }

private:
    const std::atomic<bool>* cancel_ = nullptr;
};

struct Ran {
    int id, connection, attempts;
};

class ConnectionPoolTest : public ::testing::Test {
protected:
    ConnectionPoolTest() : requests(std::make_unique<IdleHttp>(), ServerEndpoints::Default()), pool(requests) {}

    // Work `id` that succeeds, or fails on every connection but the first;
    // it takes a moment, as a request does, so that work waits meanwhile.
    ConnectionPool::Work Recorded(int id, bool failsOnFurther = false) {
        return [this, id, failsOnFurther](int connection, int attempts) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (failsOnFurther && connection != 0) return false;
            const std::lock_guard lock(mutex);
            ran.push_back({id, connection, attempts});
            return true;
        };
    }
    std::vector<int> Order() {
        const std::lock_guard lock(mutex);
        std::vector<int> ids;
        for (const Ran& r : ran) ids.push_back(r.id);
        return ids;
    }

    ServerRequests requests;
    ConnectionPool pool;
    std::mutex mutex;
    std::vector<Ran> ran;
};

TEST_F(ConnectionPoolTest, OneConnectionTakesWorkInTheOrderSubmittedAndWaitsForARelease) {
    pool.SetMaxConnections(1);
    pool.Begin();
    using Lane = ConnectionPool::Lane;
    const auto a = pool.Submit(Lane::kDownload, true, Recorded(1));
    const auto b = pool.Submit(Lane::kListing, false, Recorded(2));
    const auto c = pool.Submit(Lane::kDownload, true, Recorded(3));
    pool.WaitFor(*a);
    // The connection holds the first download's bytes: nothing else runs.
    EXPECT_FALSE(pool.Done(*b));
    EXPECT_EQ(Order(), std::vector<int>{1});
    pool.Release(*a);
    pool.WaitFor(*c);
    pool.Release(*c);
    EXPECT_EQ(Order(), (std::vector<int>{1, 2, 3}));  // the listing kept its place
    for (const auto& t : {a, b, c}) {
        EXPECT_TRUE(t->Ok());
        EXPECT_EQ(t->Connection(), 0);
    }
    pool.End();
    EXPECT_EQ(pool.Opened(), 1);
}

TEST_F(ConnectionPoolTest, OpensFurtherConnectionsAsTheServerAnswersUpToTheMost) {
    pool.SetMaxConnections(3);
    pool.Begin();
    std::vector<ConnectionPool::TicketPtr> tickets;
    for (int i = 0; i < 60; ++i) tickets.push_back(pool.Submit(ConnectionPool::Lane::kDownload, false, Recorded(i)));
    for (const auto& t : tickets) pool.WaitFor(*t);
    pool.End();
    EXPECT_EQ(pool.Opened(), 3);
    EXPECT_EQ(pool.Dropped(), 0);
    ASSERT_EQ(ran.size(), 60u);
    EXPECT_EQ(ran.front().connection, 0);  // alone at first
    std::set<int> connections;
    for (const Ran& r : ran) {
        connections.insert(r.connection);
        EXPECT_EQ(r.attempts, r.connection == 0 ? ConnectionPool::kAttempts : 1);
    }
    EXPECT_EQ(connections, (std::set<int>{0, 1, 2}));
}

TEST_F(ConnectionPoolTest, AConnectionTheServerWillNotKeepIsDroppedAndItsWorkDoneByAnother) {
    pool.SetMaxConnections(4);
    pool.Begin();
    std::vector<ConnectionPool::TicketPtr> tickets;
    for (int i = 0; i < 40; ++i)
        tickets.push_back(pool.Submit(ConnectionPool::Lane::kDownload, false, Recorded(i, true)));
    for (const auto& t : tickets) {
        pool.WaitFor(*t);
        EXPECT_TRUE(t->Ok());
        EXPECT_EQ(t->Connection(), 0);
    }
    pool.End();
    // The second connection failed its first request: the walk went on
    // with the first alone, every piece of work done there, once.
    EXPECT_EQ(pool.Opened(), 2);
    EXPECT_EQ(pool.Dropped(), 1);
    std::vector<int> order = Order();
    std::sort(order.begin(), order.end());
    std::vector<int> expected(40);
    for (int i = 0; i < 40; ++i) expected[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(order, expected);
}

TEST_F(ConnectionPoolTest, WorkThatThrowsFailsAndTheConnectionGoesOn) {
    pool.SetMaxConnections(1);
    pool.Begin();
    const auto throwing = pool.Submit(ConnectionPool::Lane::kDownload, false, [](int, int) -> bool {
        throw std::bad_alloc();  // no room for a download buffer
    });
    const auto next = pool.Submit(ConnectionPool::Lane::kListing, false, Recorded(1));
    pool.WaitFor(*next);
    EXPECT_TRUE(pool.Done(*throwing));
    EXPECT_FALSE(throwing->Ok());
    EXPECT_TRUE(next->Ok());
    pool.End();
}

TEST_F(ConnectionPoolTest, AbandonedWorkFailsAndWhatRunsIsCancelled) {
    auto* first = new IdleHttp;
    ServerRequests own(std::unique_ptr<HttpPort>(first), ServerEndpoints::Default());
    ConnectionPool abandoning(own);
    abandoning.SetMaxConnections(1);
    abandoning.Begin();
    std::atomic<bool> started{false};
    const auto running = abandoning.Submit(ConnectionPool::Lane::kDownload, false, [&](int, int) {
        started = true;
        while (!first->Cancelled()) std::this_thread::yield();
        return false;
    });
    std::atomic<bool> queuedRan{false};
    const auto queued = abandoning.Submit(ConnectionPool::Lane::kDownload, false, [&](int, int) {
        queuedRan = true;
        return true;
    });
    while (!started) std::this_thread::yield();
    abandoning.Abandon();
    abandoning.WaitFor(*running);
    abandoning.WaitFor(*queued);
    EXPECT_FALSE(running->Ok());
    EXPECT_FALSE(queued->Ok());
    EXPECT_FALSE(queuedRan);
    abandoning.End();
    // After the walk the first connection serves its owner again.
    EXPECT_FALSE(first->Cancelled());
    // Nothing submitted after a walk's end runs.
    EXPECT_FALSE(abandoning.Submit(ConnectionPool::Lane::kListing, false, Recorded(9))->Ok());
}

}  // namespace
}  // namespace tavrix
