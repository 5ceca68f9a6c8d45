/*
 * Checks that the Linux system's current local time has a recent year and fields within calendar
 * ranges.
 */
#include "linux_system.h"

#include <gtest/gtest.h>

namespace tavrix {
namespace {

TEST(LinuxSystem, LocalTimeIsPlausible) {
    LinuxSystem system;
    const LocalTime t = system.Now();
    EXPECT_GE(t.year, 2024);
    EXPECT_TRUE(t.month >= 1 && t.month <= 12);
    EXPECT_TRUE(t.day >= 1 && t.day <= 31);
    EXPECT_TRUE(t.hour >= 0 && t.hour <= 23);
}

}  // namespace
}  // namespace tavrix
