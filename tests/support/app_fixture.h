#pragma once
// A TavrixUpdataApp wired to test ports: a recording window, a fake system,
// and emulated drives in a temporary folder holding drive E:. Its disk fails
// on cue (`faults`), and otherwise is the emulated drives' own.

#include <memory>

#include "app/main_window.h"
#include "support/fake_system.h"
#include "support/flaky_disk.h"
#include "support/recording_window.h"
#include "support/temp_drives.h"

namespace tavrix::test {

struct AppFixture {
    explicit AppFixture(std::unique_ptr<HttpPort> http,
                        ServerEndpoints endpoints = ServerEndpoints::ForServer("http://update.test:6060"))
        : root(drives.Add('E')),
          app(std::move(http), AppPorts{window, disk, drives.table, system}, std::move(endpoints)) {}

    TempDrives drives;
    std::filesystem::path root;  // the host folder of drive E:
    std::shared_ptr<DiskFaults> faults = std::make_shared<DiskFaults>();
    FlakyDisk disk{drives.disk, faults};
    RecordingWindow window;
    FakeSystem system;
    TavrixUpdataApp app;
};

// The tree mirror on its own, pointed at drive E: of emulated drives for the
// serial "12345678", as a job points it.
struct MirrorParts {
    explicit MirrorParts(std::unique_ptr<HttpPort> http,
                         ServerEndpoints endpoints = ServerEndpoints::ForServer("http://update.test:6060"))
        : root(drives.Add('E')), requests(std::move(http), std::move(endpoints)) {
        mirror.Target(disk, "E:", "12345678");
    }

    TempDrives drives;
    std::filesystem::path root;  // the host folder of drive E:
    std::shared_ptr<DiskFaults> faults = std::make_shared<DiskFaults>();
    FlakyDisk disk{drives.disk, faults};
    RecordingWindow window;
    StatusLine status{window};
    ServerRequests requests;
    TreeMirror mirror{requests, window, status};
};

}  // namespace tavrix::test
