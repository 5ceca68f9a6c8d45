#pragma once
// TavrixUpdataApp: the main window's logic, free of any toolkit. It owns the
// HTTP client and the texts its controls show; its operations are the server
// requests and the steps of the update job. It reaches the window, the device
// disk and the operating system only through the ports it is given.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "app/update_state.h"
#include "net/endpoints.h"
#include "ports/disk_port.h"
#include "ports/drive_table.h"
#include "ports/http_port.h"
#include "ports/system_port.h"
#include "ports/window_port.h"
#include "sync/listing_reply.h"

namespace tavrix {

struct AppPorts {
    WindowPort& window;
    DiskPort& disk;
    DriveTable& drives;
    SystemPort& system;
};

// The system's device-change broadcast, as the window receives it.
inline constexpr unsigned kDeviceArrival = 0x8000;         // DBT_DEVICEARRIVAL
inline constexpr unsigned kDeviceRemoveComplete = 0x8004;  // DBT_DEVICEREMOVECOMPLETE
inline constexpr int kDeviceTypeVolume = 2;                // DBT_DEVTYP_VOLUME
inline constexpr std::uint16_t kVolumeFlagMedia = 0x1;     // DBTF_MEDIA
inline constexpr std::uint16_t kVolumeFlagNet = 0x2;       // DBTF_NET

struct DeviceBroadcast {
    int deviceType = kDeviceTypeVolume;
    std::uint32_t unitMask = 0;
    std::uint16_t flags = 0;
};

// 'A' plus the index of the lowest of bits 0-25 set in `unitMask`; the
// character after 'Z' when none is.
char DriveLetterFromUnitMask(std::uint32_t unitMask);

class TavrixUpdataApp {
public:
    TavrixUpdataApp(UpdateState& state, std::unique_ptr<HttpPort> client, AppPorts ports,
                    ServerEndpoints endpoints = ServerEndpoints::Default());
    // Waits for a worker that is still finishing (the eject after a success).
    ~TavrixUpdataApp();
    TavrixUpdataApp(const TavrixUpdataApp&) = delete;
    TavrixUpdataApp& operator=(const TavrixUpdataApp&) = delete;

    // The window: its start-up, the progress timer's tick, and whether it may
    // close now (never while a job runs).
    void OnInitDialog();
    void OnTimer(int id);
    bool CanClose() const;

    // The Update button: its checks, then the job on a worker thread.
    void OnUpdateClicked();
    void UpdateThreadProc();
    // Whether the worker thread is still at work (until after the eject).
    bool WorkerActive() const { return workerActive_; }
    void JoinWorker();

    // Server requests: one attempt each, the client's result code unchanged.
    int RequestListing(std::string_view url, std::string_view root, std::string_view dirPath,
                       std::string_view serial, std::string& reply);
    int DownloadByPost(std::string_view url, std::string_view root, std::string_view filePath,
                       std::string_view serial, std::int64_t& size, std::span<char> buffer);
    int DownloadByGet(std::string_view url, std::string_view root, std::string_view filePath,
                      std::string_view serial, std::int64_t& size, std::span<char> buffer);

    // Whether the update server answers for this device: 1 when the link is
    // not established, 0 when it is.
    int CheckServerLink();

    // Mirrors the server directory `name` ("" for the root, else "/" and its
    // name) at depth state.level onto the device disk. 0, or the failure kind.
    int SyncDirectory(std::string_view name);

    // Downloads, verifies and stores one file with its checksum file; the
    // outcome is in state.failureKind and state.progressActive.
    void FetchFile(std::string_view serverDir, std::string_view serverPath, std::string_view diskPath,
                   std::string_view checksumPath, std::string_view listedMd5);

    // `data` as the whole new content of the file, durable on the device and
    // never seen half-written. 1 when stored, 0 for every failure to store.
    int WriteDiskFile(std::string_view path, std::span<const char> data);

    // The device update log "Resource/snlog.bin" of driveText. 1 written, 0 not.
    int WriteDeviceLog();
    int WriteUtf8File(std::string_view path, std::string_view text);

    // Puts `text` into statusText and the status line.
    void ShowStatus(std::string_view text);

    // Device disks: the start-up scan, the DISK list with each disk's serial,
    // the user's choice of disk, and the volume notices of the system.
    void ScanDeviceDisks();
    void RefreshDeviceList();
    void OnDiskSelChange();
    void OnDeviceChange(unsigned event, const DeviceBroadcast& notice);

    // The data exchange between the SN field and DISK list and their
    // members: from the controls when `fromControls`, else to them.
    void UpdateData(bool fromControls);

    // Gives the selected disk the device's volume label.
    void WriteVolumeLabel();
    // Locks, dismounts and ejects the volume of `driveName` ("E:"). false
    // when it is empty, cannot be opened, or its handle cannot be closed.
    bool EjectDeviceDisk(std::string driveName);

    UpdateState& state;
    std::unique_ptr<HttpPort> httpClient;
    WindowPort& window;
    DiskPort& disk;
    DriveTable& drives;
    SystemPort& system;
    const ServerEndpoints endpoints;
    ListingParser listingParser;  // the one JSON reader of the run

    std::string serialText;
    std::string driveText;
    std::string volumeLabel;
    std::string diskText;
    std::string statusText;

    // State of the tree walk: the path segment of each depth, and the number
    // of unparsable listing replies since the last parsable one (which
    // outlives a job).
    std::array<std::string, kMaxLevels> pathSegments;
    int badReplyCount = 0;
    // The file each checksum file was written for during this walk: the
    // "/md5" folder is flat, and a checksum just written for one file says
    // nothing about another file of the same name in another folder.
    std::map<std::string, std::string> checksumWrittenFor;

    // How the last job ended: 0 for success, else its message number; -1 before any.
    std::atomic<int> lastOutcome{-1};

private:
    // The device disk as the job reaches it: held to the volume that was the
    // selected drive at the click (the plain disk before any job).
    DiskPort& JobDisk() { return jobDisk_ ? *jobDisk_ : disk; }
    // Whether `drive` ("E:") leads to the job's volume now.
    bool IsJobVolume(const std::string& drive);
    void LockControls(bool locked);
    // 0 when `data` has the listed MD5, else the failure kind.
    int CheckListedMd5(std::span<const char> data, std::string_view checksumPath, std::string_view listedMd5);
    bool EmptyChecksumFile(std::string_view checksumPath);
    // The data file, then its checksum file: 0, or the failure kind.
    int StoreWithChecksum(std::string_view diskPath, std::string_view checksumPath, std::string_view listedMd5,
                          std::span<const char> data);
    int SyncEntry(const ListingEntry& entry, int depth, const std::string& serverDir);
    bool WrittenForAnother(const std::string& checksumPath, const std::string& diskPath) const;
    bool AppendDevice(char letter, const std::string& label);
    // Whether `letter`'s volume is small enough to be a device disk; its label in `label`.
    bool QueryDeviceVolume(char letter, std::string& label);
    // The serial tail in `drive`'s device update log; nullopt when it cannot be read.
    std::optional<std::string> ReadSerialTail(const std::string& drive);
    void RemoveDeviceRow(int row);

    std::unique_ptr<DiskPort> jobDisk_;  // set at the click, before the worker starts
    std::thread worker_;
    std::atomic<bool> workerActive_{false};
};

}  // namespace tavrix
