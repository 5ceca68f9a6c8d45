#pragma once
// The PC's drive letters as the system lists them, each volume reached
// through its root ("E:\") and its volume device ("\\.\E:").
//
// Under Wine, the letters, the types, the labels and the volume devices are
// those the mount manager knew when the Wine server started: a drive linked
// or removed later is seen by the file functions at once, but not by these.

#include "drive_probes.h"
#include "ports/drive_table.h"

namespace tavrix {

// A drive's root is probed with the system's critical-error boxes off
// (critical_errors_off.h): a letter of an empty card-reader slot is listed
// like any other.
class WinDriveTable final : public DriveTable {
public:
    explicit WinDriveTable(const DriveProbes& probes = DriveProbes{}) : probes_(probes) {}

    std::vector<char> Letters() override;
    // "E:\" while the system has a root folder for the letter.
    std::optional<std::filesystem::path> RootFolder(char letter) override;
    DriveType Type(char letter) override;
    std::optional<std::string> Label(char letter) override;
    bool SetLabel(char letter, std::string_view label) override;
    std::optional<std::uint64_t> TotalBytes(char letter) override;
    // nullptr with ERROR_INVALID_DRIVE for anything but a letter, or the
    // error of opening the volume device.
    std::unique_ptr<VolumeHandle> OpenVolume(char letter, int& error) override;
    // The system's device broadcasts (volume_notices.h); nullptr when the
    // watch's window cannot be made.
    std::unique_ptr<DriveWatch> Watch(std::function<void(const VolumeNotice&)> notify) override;

private:
    DriveProbes probes_;
};

}  // namespace tavrix
