#pragma once
// A TavrixUpdataApp wired to test ports: a recording window, a fake system,
// and emulated drives in a temporary folder with drive E: selected. Its disk
// fails on cue (`faults`), and otherwise is the emulated drives' own.

#include <memory>

#include "app/tavrix_updata_app.h"
#include "support/fake_system.h"
#include "support/flaky_disk.h"
#include "support/recording_window.h"
#include "support/temp_drives.h"

namespace tavrix::test {

struct AppFixture {
    explicit AppFixture(std::unique_ptr<HttpPort> http,
                        ServerEndpoints endpoints = ServerEndpoints::ForServer("http://update.test:6060"))
        : root(drives.Add('E')),
          app(state, std::move(http), AppPorts{window, disk, drives.table, system}, std::move(endpoints)) {
        app.driveText = "E:";
        state.serialTail = "12345678";
        state.requestSerial = "12345678";
    }

    TempDrives drives;
    std::filesystem::path root;  // the host folder of drive E:
    std::shared_ptr<DiskFaults> faults = std::make_shared<DiskFaults>();
    FlakyDisk disk{drives.disk, faults};
    RecordingWindow window;
    FakeSystem system;
    UpdateState state;
    TavrixUpdataApp app;
};

}  // namespace tavrix::test
