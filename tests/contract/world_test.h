#pragma once
// The fixture of the contract suite: a fresh world of the kind under test.

#include <gtest/gtest.h>

#include "contract/world.h"

namespace tavrix::contract {

// Skips the test where `w` cannot be made on this machine, or fails it where
// the machine is meant to run that world. For a test's body or SetUp().
#define TAVRIX_SKIP_UNLESS_WORLD_RUNS(w)                                                      \
    if (const std::string tavrix_world_why = (w).CannotRunHere(); tavrix_world_why.empty()) { \
    } else if ((w).MustRunHere())                                                             \
        FAIL() << "this world must run here, but " << tavrix_world_why;                       \
    else                                                                                      \
        GTEST_SKIP() << tavrix_world_why

class WorldTest : public ::testing::TestWithParam<WorldKind> {
protected:
    void SetUp() override {
        world_ = GetParam().make();
        TAVRIX_SKIP_UNLESS_WORLD_RUNS(*world_);
    }
    // The world goes within the test, so that what it finds at its end (a
    // volume left damaged) fails the test.
    void TearDown() override { world_.reset(); }

    World& world() { return *world_; }
    DriveTable& table() { return world_->Table(); }
    DiskPort& disk() { return world_->Disk(); }
    // Another world of the same kind, for a table of cases that each need a fresh one.
    std::unique_ptr<World> FreshWorld() const { return GetParam().make(); }

private:
    std::unique_ptr<World> world_;
};

inline std::string WorldName(const ::testing::TestParamInfo<WorldKind>& info) { return info.param.name; }

#define TAVRIX_CONTRACT_ON_EVERY_WORLD(suite) \
    INSTANTIATE_TEST_SUITE_P(Worlds, suite, ::testing::ValuesIn(AllWorlds()), WorldName)

}  // namespace tavrix::contract
