#pragma once
// The core wired to test ports that need no platform: a recording window, a
// fake system, and drives held in memory. Drive E: is a device disk; its
// disk fails on cue (`faults`).

#include <memory>

#include "app/main_window.h"
#include "support/drive_files.h"
#include "support/fake_system.h"
#include "support/flaky_disk.h"
#include "support/memory_disk.h"
#include "support/memory_drives.h"
#include "support/recording_window.h"

namespace tavrix::test {

// Drive E:, an empty device disk of 7.9 GB labelled "DRAVOLIN", on drives
// held in memory.
struct MemoryDriveE {
    MemoryDriveE() { drives.Plug('E', MemoryVolume{.label = std::string("DRAVOLIN")}); }

    MemoryDrives drives;
    MemoryDisk memoryDisk{drives};
    std::shared_ptr<DiskFaults> faults = std::make_shared<DiskFaults>();
    FlakyDisk disk{memoryDisk, faults};
    DriveFiles e{drives, 'E'};
};

struct AppFixture : MemoryDriveE {
    explicit AppFixture(std::unique_ptr<HttpPort> http,
                        ServerEndpoints endpoints = ServerEndpoints::ForServer("http://update.test:6060"))
        : app(std::move(http), AppPorts{window, disk, drives, system}, std::move(endpoints)) {}

    RecordingWindow window;
    FakeSystem system;
    TavrixUpdataApp app;
};

// The tree mirror on its own, pointed at drive E: for the serial
// "12345678", as a job points it.
struct MirrorParts : MemoryDriveE {
    explicit MirrorParts(std::unique_ptr<HttpPort> http,
                         ServerEndpoints endpoints = ServerEndpoints::ForServer("http://update.test:6060"))
        : requests(std::move(http), std::move(endpoints)) {
        mirror.Target(disk, "E:", "12345678");
    }

    RecordingWindow window;
    StatusLine status{window};
    ServerRequests requests;
    TreeMirror mirror{requests, window, status};
};

}  // namespace tavrix::test
