#pragma once
// The fixture of the contract suite: a fresh world of the kind under test.

#include <gtest/gtest.h>

#include "contract/world.h"

namespace tavrix::contract {

class WorldTest : public ::testing::TestWithParam<WorldKind> {
protected:
    void SetUp() override { world_ = GetParam().make(); }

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
