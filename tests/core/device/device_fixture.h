#pragma once
// An app whose drives are held in memory, for the device-disk handlers.

#include <memory>
#include <optional>

#include "app/main_window.h"
#include "support/fake_http.h"
#include "support/fake_system.h"
#include "support/memory_disk.h"
#include "support/memory_drives.h"
#include "support/recording_window.h"

namespace tavrix::test {

// A volume as the handlers' tests plug it in: a removable stick of 8 GB
// labelled "DRAVOLIN" unless a test says otherwise.
struct FakeVolume {
    DriveType type = DriveType::kRemovable;
    std::optional<std::uint64_t> totalBytes = 8'000'000'000ULL;
    std::optional<std::string> label = std::string("DRAVOLIN");
};

struct DeviceFixture {
    MemoryDrives drives;
    MemoryDisk disk{drives};
    RecordingWindow window;
    FakeSystem system;
    TavrixUpdataApp app{std::make_unique<FakeHttp>(), AppPorts{window, disk, drives, system}};

    // Plugs a volume in; `log`, when given, is the content of its device update log.
    void Add(char letter, std::optional<std::string> log, FakeVolume volume = {}) {
        MemoryVolume v{.type = volume.type, .totalBytes = volume.totalBytes, .label = volume.label};
        if (log) v.File("Resource/snlog.bin", *log);
        drives.Plug(letter, std::move(v));
    }

    // The main window's start-up steps for the device disks.
    void StartUp() { app.FindDeviceDisks(); }

    std::vector<std::string> Rows() const { return window.Rows(kIdDiskList); }
    int Selection() const { return window.Selection(kIdDiskList); }
    std::string Sn() const { return window.Text(kIdSnField); }
    const DeviceRow& Row(int i) const { return app.Disks().Row(i); }
    int Count() const { return app.Disks().Count(); }
    int DevicePresent() const { return app.Disks().DevicePresent(); }
};

inline std::string Log(const std::string& tail) { return "SN:" + tail + "\r\nUpdate Time:2024-05-06 07:08:09\n" + '\0'; }

}  // namespace tavrix::test
