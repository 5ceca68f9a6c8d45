#include "linux_system.h"

#include <gtest/gtest.h>

namespace tavrix {
namespace {

TEST(LinuxSystem, NarrowTextOfTheCodePageBecomesUtf8) {
    struct Case {
        const char* codeset;
        std::string narrow;
        std::string text;
    };
    const Case cases[] = {
        {"UTF-8", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"UTF-8", "raw\xFF", "raw\xFF"},  // nothing changes on a UTF-8 system
        {"ISO-8859-1", "caf\xE9", "caf\xC3\xA9"},
        {"ISO-8859-1", "caf\xC3\xA9", "caf\xC3\x83\xC2\xA9"},
        {"CP1252", "\x80 5", "\xE2\x82\xAC 5"},
        {"CP1252", "x\x81y", "x?y"},  // undefined in the code page
        {"ISO-8859-1", "", ""},
    };
    for (const Case& c : cases) {
        LinuxSystem system(c.codeset);
        EXPECT_EQ(system.NarrowToText(c.narrow), c.text) << c.codeset << " " << c.narrow;
    }
}

TEST(LinuxSystem, LocalTimeIsPlausible) {
    LinuxSystem system("UTF-8");
    const LocalTime t = system.Now();
    EXPECT_GE(t.year, 2024);
    EXPECT_TRUE(t.month >= 1 && t.month <= 12);
    EXPECT_TRUE(t.day >= 1 && t.day <= 31);
    EXPECT_TRUE(t.hour >= 0 && t.hour <= 23);
}

}  // namespace
}  // namespace tavrix
