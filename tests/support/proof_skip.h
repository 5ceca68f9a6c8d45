#pragma once
// A test that is the only proof of a behaviour (a real FAT label, the udisks2
// paths, a real loop device, the fault matrix's mounts) skips where the
// machine cannot run it, but in CI (CI=true) such a skip fails: a green run
// there must mean the proof ran.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace tavrix::test {

inline bool ProofMustRun() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

inline std::string ProofText(const std::string& why) {
    return ProofMustRun() ? "CI=true, yet this test cannot run here: " + why : why;
}

inline ::testing::TestPartResult::Type ProofResult() {
    return ProofMustRun() ? ::testing::TestPartResult::kFatalFailure : ::testing::TestPartResult::kSkip;
}

}  // namespace tavrix::test

// Skips with `why` (text), or fails with it where CI=true; returns from the
// test, as GTEST_SKIP does.
#define TAVRIX_SKIP_PROOF(why) \
    return GTEST_MESSAGE_(::tavrix::test::ProofText(why).c_str(), ::tavrix::test::ProofResult())
