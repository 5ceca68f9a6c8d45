#pragma once
// The control endpoint tests and operators drive the fault plan with. It
// answers loopback clients only: faults let anyone break the server's
// replies at will.

#include <httplib.h>

#include <string_view>

#include "server/fault_plan.h"
#include "server/request_counts.h"

namespace tavrix::server {

inline constexpr std::string_view kControlFaultPath = "/_control/fault";
inline constexpr std::string_view kControlResetPath = "/_control/reset";
inline constexpr std::string_view kControlStatsPath = "/_control/stats";

// 127.0.0.0/8, ::1 and IPv4-mapped loopback addresses, as text.
bool IsLoopbackAddress(std::string_view ip);

class ControlHandlers {
public:
    ControlHandlers(FaultPlan& faults, RequestTally& tally) : faults_(faults), tally_(tally) {}

    // POST, form fields kind, mode and count, and optionally after (fitting
    // requests let through first): one more fault waits.
    void AddFault(const httplib::Request& req, httplib::Response& res);
    // POST: no faults wait, every count is zero.
    void Reset(const httplib::Request& req, httplib::Response& res);
    // GET: {"listing":n,"downloadPost":n,"downloadGet":n}
    void Stats(const httplib::Request& req, httplib::Response& res);

private:
    FaultPlan& faults_;
    RequestTally& tally_;
};

}  // namespace tavrix::server
