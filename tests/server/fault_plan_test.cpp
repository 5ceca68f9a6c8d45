// Fault descriptions and the order in which requests use faults up.
#include "server/fault_plan.h"

#include <gtest/gtest.h>

#include <thread>

namespace tavrix::server {
namespace {

// Each text has the form kind:mode:count. It must parse to exactly the matching Fault, and the
// error string must stay empty.
TEST(ParseFault, GoodDescriptions) {
    const std::vector<std::pair<std::string, Fault>> cases = {
        {"listing:reset:1", {FaultKind::kListing, FaultMode::kReset, 1}},
        {"download:stall:3", {FaultKind::kDownload, FaultMode::kStall, 3}},
        {"any:truncate:10", {FaultKind::kAny, FaultMode::kTruncate, 10}},
        {"listing:nonjson:2", {FaultKind::kListing, FaultMode::kNonJson, 2}},
        {"any:refuse:1", {FaultKind::kAny, FaultMode::kRefuse, 1}},
        {"download:wrongbytes:1", {FaultKind::kDownload, FaultMode::kWrongBytes, 1}},
    };
    for (const auto& [text, fault] : cases) {
        SCOPED_TRACE(text);
        std::string error;
        EXPECT_EQ(ParseFault(text, error), fault);
        EXPECT_EQ(error, "");
    }
}

// Texts that must be refused: missing parts, a count that is zero, negative, not a number,
// followed by other characters or too large, an unknown kind or mode, wrong letter case, a mode
// that does not fit its kind (wrongbytes on a listing, nonjson or refuse on a download), and an
// extra field. Each must give nullopt and a non-empty error.
TEST(ParseFault, BadDescriptions) {
    for (const char* text :
         {"", "listing", "listing:reset", "listing:reset:", "listing:reset:0", "listing:reset:-1",
          "listing:reset:x", "listing:reset:1x", "listing:reset:99999999999", "upload:reset:1",
          "listing:boom:1", "Listing:reset:1", "listing:wrongbytes:1", "download:nonjson:1",
          "download:refuse:1", "listing:reset:1:2"}) {
        SCOPED_TRACE(text);
        std::string error;
        EXPECT_EQ(ParseFault(text, error), std::nullopt);
        EXPECT_FALSE(error.empty());
    }
}

// The GET download skips the listing refusal and takes the "any" wrongbytes. The POST takes one of
// the two truncates. The first listing takes the refusal; the second passes the truncate, which
// fits downloads only, and takes the "any" reset. The third finds nothing it fits. The last
// truncate then goes to a GET, and after that nothing is left.
TEST(FaultPlan, RequestsTakeTheFirstFittingFaultInOrder) {
    FaultPlan plan;
    plan.Add({FaultKind::kListing, FaultMode::kRefuse, 1});
    plan.Add({FaultKind::kAny, FaultMode::kWrongBytes, 1});
    plan.Add({FaultKind::kDownload, FaultMode::kTruncate, 2});
    plan.Add({FaultKind::kAny, FaultMode::kReset, 1});

    const std::vector<std::pair<RequestKind, std::optional<FaultMode>>> steps = {
        {RequestKind::kDownloadGet, FaultMode::kWrongBytes},  // "any", and fits downloads
        {RequestKind::kDownloadPost, FaultMode::kTruncate},
        {RequestKind::kListing, FaultMode::kRefuse},
        {RequestKind::kListing, FaultMode::kReset},
        {RequestKind::kListing, std::nullopt},
        {RequestKind::kDownloadGet, FaultMode::kTruncate},
        {RequestKind::kDownloadGet, std::nullopt},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(plan.Take(steps[i].first), steps[i].second);
    }
    // A fault whose count reaches zero is removed, so nothing stays pending once every count is
    // spent.
    EXPECT_TRUE(plan.Pending().empty());
}

TEST(FaultPlan, ClearDropsEverything) {
    FaultPlan plan;
    plan.Add({FaultKind::kAny, FaultMode::kReset, 5});
    plan.Clear();
    EXPECT_EQ(plan.Take(RequestKind::kListing), std::nullopt);
}

// Four threads make 50 calls each, 200 in all, against a count of 100. Exactly 100 calls may get
// the fault, so Take must count down under mutual exclusion, with no use lost and none doubled.
TEST(FaultPlan, ConcurrentRequestsUseEachFaultExactlyOnce) {
    FaultPlan plan;
    plan.Add({FaultKind::kAny, FaultMode::kReset, 100});
    std::atomic<int> taken{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                if (plan.Take(RequestKind::kDownloadPost)) ++taken;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(taken.load(), 100);
}

}  // namespace
}  // namespace tavrix::server
