#pragma once
// Other calls in the place of the disk's system calls (win_disk_calls.h) for
// one test; the system's are back once this goes.

#include "win_disk_calls.h"

namespace tavrix::test {

class DiskCallsStandIn {
public:
    explicit DiskCallsStandIn(const WinDiskCalls& calls) : saved_(DiskCalls()) { DiskCalls() = calls; }
    ~DiskCallsStandIn() { DiskCalls() = saved_; }
    DiskCallsStandIn(const DiskCallsStandIn&) = delete;
    DiskCallsStandIn& operator=(const DiskCallsStandIn&) = delete;

private:
    WinDiskCalls saved_;
};

}  // namespace tavrix::test
