#pragma once
// The control endpoint tests and operators drive the fault plan with. It
// answers loopback clients only: faults let anyone break the server's
// replies at will.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/exchange.h"
#include "server/fault_plan.h"
#include "server/request_counts.h"

namespace tavrix::server {

inline constexpr std::string_view kControlFaultPath = "/_control/fault";
inline constexpr std::string_view kControlResetPath = "/_control/reset";
inline constexpr std::string_view kControlStatsPath = "/_control/stats";

// 127.0.0.0/8, ::1 and IPv4-mapped loopback addresses, as text.
bool IsLoopbackAddress(std::string_view ip);

// The name=value pairs of a form body or query: split at "&" and "=", "+"
// read as a blank and %XX decoded (a malformed escape stays as it is).
std::vector<std::pair<std::string, std::string>> ParseForm(std::string_view text);

class ControlHandlers {
public:
    ControlHandlers(FaultPlan& faults, RequestTally& tally) : faults_(faults), tally_(tally) {}

    // POST, form fields kind, mode and count, and optionally after (fitting
    // requests let through first): one more fault waits.
    void AddFault(Served& served);
    // POST: no faults wait, every count is zero.
    void Reset(Served& served);
    // GET: {"listing":n,"downloadPost":n,"downloadGet":n}
    void Stats(Served& served);

private:
    FaultPlan& faults_;
    RequestTally& tally_;
};

}  // namespace tavrix::server
