// The device's volume label and the eject after a job.
#include <gtest/gtest.h>

#include "core/device/device_fixture.h"

namespace tavrix {
namespace {

using test::DeviceFixture;

TEST(WriteVolumeLabel, ElevenCharactersOnTheSelectedDrive) {
    DeviceFixture f;
    f.Add('E', test::Log("EEEE0001"), {.label = "OLD NAME"});
    // The old label is not read. "Dravolin" is written padded with three spaces to eleven
    // characters, and the brackets in the call record show the spaces.
    VolumeControl(f.drives, f.system).WriteVolumeLabel("E:");
    EXPECT_EQ(f.drives.Calls(), (std::vector<std::string>{"label E: [Dravolin   ]"}));
    EXPECT_EQ(f.drives.Volume('E')->label, "Dravolin   ");
}

TEST(EjectDeviceDisk, Sequence) {
    struct Case {
        const char* name;
        std::string drive;
        std::map<std::string, int> failing;
        bool result;
        std::vector<std::string> calls;
        std::vector<std::string> traces;
    };
    // Told removable only once ejected, between the eject and the close.
    const std::vector<std::string> all = {"open E:", "lock",  "dismount", "allow removal", "eject",
                                          "removable [SN-EEEE0001]", "close"};
    const std::vector<std::string> notEjected = {"open E:", "lock", "dismount", "allow removal", "eject", "close"};
    // An empty drive opens nothing and returns false. A failed open stops at once with false. A
    // refused lock or dismount is passed over and the eject is sent. A failed eject still returns
    // true but skips the removable notice. A failed close returns false after the notice was
    // given.
    const std::vector<Case> cases = {
        {"all steps succeed", "E:", {}, true, all, {}},
        {"no drive: nothing opened", "", {}, false, {}, {}},
        {"gone meanwhile", "Q:", {}, false, {"open Q:"}, {"IOCTL_STORAGE_EJECT_MEDIA  errorcode = 2 \n"}},
        {"access refused", "E:", {{"open", 5}}, false, {"open E:"},
         {"IOCTL_STORAGE_EJECT_MEDIA  errorcode = 5 \n"}},
        {"lock and dismount refused: the eject is sent anyway", "E:", {{"lock", 16}, {"dismount", 16}}, true, all,
         {}},
        {"eject fails: traced, still true, nobody told to unplug", "E:", {{"eject", 22}}, true, notEjected,
         {"IOCTL_STORAGE_EJECT_MEDIA  errorcode = 22 \n"}},
        {"close fails", "E:", {{"close", 9}}, false, all, {"IOCTL_STORAGE_EJECT_MEDIA  errorcode = 9 \n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceFixture f;
        f.Add('E', std::nullopt);
        for (const auto& [step, error] : c.failing) f.drives.FailStep(step, error);
        EXPECT_EQ(VolumeControl(f.drives, f.system).EjectDeviceDisk(c.drive, "SN-EEEE0001"), c.result);
        EXPECT_EQ(f.drives.Calls(), c.calls);
        EXPECT_EQ(f.system.traces, c.traces);
    }
}

}  // namespace
}  // namespace tavrix
