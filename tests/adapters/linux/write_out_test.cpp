// Write-outs started on a thread of their own, and every file closed by the
// time a flush may follow.
#include "write_out.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include "support/held_step.h"

namespace tavrix {
namespace {

using test::HeldStep;

int OpenSome() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }
bool IsClosed(int fd) { return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

TEST(WriteOut, EveryFileIsStartedOnTheThreadInTurnThenClosed) {
    HeldStep step;
    WriteOut out(step.Step());
    std::vector<int> files;
    for (int i = 0; i < 4; ++i) {
        files.push_back(OpenSome());
        out.Start(files.back());
        if (i == 0) step.WaitEntered();  // the rest come while the first is in hand
    }
    step.Release();
    step.WaitStarted(files.size());
    out.Drain();
    EXPECT_EQ(step.Started(), files);
    for (const int fd : files) EXPECT_TRUE(IsClosed(fd)) << fd;
}

TEST(WriteOut, DrainClosesWhatWaitsAndWaitsForTheFileInHand) {
    HeldStep step;
    WriteOut out(step.Step());
    const int inHand = OpenSome();
    out.Start(inHand);
    step.WaitEntered();
    const int waiting = OpenSome();
    out.Start(waiting);

    std::future<void> drained = std::async(std::launch::async, [&] { out.Drain(); });
    // Not a measure of time: Drain may not return while the step is held,
    // however long one waits here.
    EXPECT_EQ(drained.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_FALSE(IsClosed(inHand)) << "closed while its write-out was being started";
    step.Release();
    drained.get();
    EXPECT_EQ(step.Started(), std::vector<int>{inHand}) << "the waiting file was closed, not started";
    EXPECT_TRUE(IsClosed(inHand));
    EXPECT_TRUE(IsClosed(waiting));
}

TEST(WriteOut, GoingAwayClosesEveryFileAndEndsTheThread) {
    HeldStep step;
    auto out = std::make_unique<WriteOut>(step.Step());
    const int inHand = OpenSome();
    out->Start(inHand);
    step.WaitEntered();
    const int waiting = OpenSome();
    out->Start(waiting);
    std::future<void> gone = std::async(std::launch::async, [&] { out.reset(); });
    step.Release();
    gone.get();
    EXPECT_TRUE(IsClosed(inHand));
    EXPECT_TRUE(IsClosed(waiting));
}

}  // namespace
}  // namespace tavrix
