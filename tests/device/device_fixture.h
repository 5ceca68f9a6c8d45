#pragma once
// An app whose drive table is held in memory, each volume's files in a
// folder of its own, for the device-disk handlers.

#include <memory>
#include <optional>

#include "app/main_window.h"
#include "posix_disk.h"
#include "support/fake_drive_table.h"
#include "support/fake_http.h"
#include "support/fake_system.h"
#include "support/recording_window.h"
#include "support/temp_drives.h"

namespace tavrix::test {

struct DeviceFixture {
    TempFolder base;
    FakeDriveTable drives;
    PosixDisk disk{drives};
    RecordingWindow window;
    FakeSystem system;
    TavrixUpdataApp app{std::make_unique<FakeHttp>(), AppPorts{window, disk, drives, system}};

    // Adds a volume; `log`, when given, is the content of its device update log.
    FakeVolume& Add(char letter, std::optional<std::string> log, FakeVolume volume = {}) {
        volume.root = base.path() / std::string(1, letter);
        std::filesystem::create_directories(volume.root);
        if (log) WriteHostFile(volume.root / "Resource" / "snlog.bin", *log);
        return drives.volumes[letter] = volume;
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
