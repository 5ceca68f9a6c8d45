#pragma once
// The device disk's files on Windows: device-disk paths resolved through the
// drive table to the drive's root folder ("E:\a\b").
//
// Design notes. Paths are built below the root in its long form ("\\?\E:\";
// a volume's name has it already), so that what a FAT disk holds (names of
// 255 characters, folders inside folders, paths of thousands of characters)
// passes MAX_PATH without a manifest. Each folder on the way to a name must
// be a plain folder, never a reparse point (a symbolic link or a junction),
// and is held open without delete sharing while the operation runs, so that
// it cannot be renamed or replaced meanwhile; the drive's root is held too,
// sharing everything (no root can be renamed). A handle lies on the drive
// when it carries the root's volume marks (the serial number
// GetFileInformationByHandle gives, and FileIdInfo's where the file system
// gives one) and its real path lies below the root's, both named the same
// way: their final paths (GetFinalPathNameByHandleW), or, where the system
// names no final path (Wine, past MAX_PATH), their objects' names
// (NtQueryObject). A file is opened with FILE_FLAG_OPEN_REPARSE_POINT and
// kept only when, once open, it is a regular file (no folder, reparse point,
// device or pipe) on the drive; a file being created is made with
// CREATE_NEW, or else opened as it is, and emptied only after those checks,
// so nothing else is ever made or emptied; one made and then refused is
// removed through its own handle (opened with DELETE for that), so no empty
// file is left. A name whose attributes the system cannot give although it
// lists it (Wine's view of a FIFO) is refused before it is opened. A name is
// removed through a handle opened for DELETE alone (no reading or writing,
// so that nothing waits for a writer) once that handle shows a file or a
// reparse point on the drive; a pipe or a device shows no volume, so it is
// never removed.
//
// FileNames lists a folder once and keeps what the listing shows as files
// (no folder, reparse point or device), at most kMostFileNames of them; each
// is then confirmed on a handle opened for its attributes alone (which
// neither waits nor is kept out by a holder that shares nothing), without
// following a reparse point: a regular file on the drive, as Open checks it.
// So a link leading off the drive, which Wine lists as a file, and a FIFO,
// which it lists as a file but cannot describe, are left out; a name gone
// meanwhile or held with no sharing is left out too, as Open could not open
// it either.
//
// LockVolume takes the volume for a view with the file "~tavrix-update.lock"
// in the volume's root (below the view's own root: the volume's name, or the
// letter's root), opened with no sharing at all, FILE_FLAG_DELETE_ON_CLOSE
// and the hidden attribute, and held by the view until it goes; however its
// holder ends, the system closes the handle and the file goes, unless the
// disk is pulled first: a lock file found there that no one holds is taken
// over. A sharing violation is another job's lock. Anything else at that
// name (a folder, a FIFO, Wine's view of a link) is never opened this way,
// as closing would delete what a link leads to; a file made and then found
// off the drive goes as its handle closes. Other operations on that name
// fail while it is held; listing it does not.
//
// A pinned view takes the identity of the volume the letter leads to when it
// is pinned: the volume's name ("\\?\Volume{...}\") where the system gives
// one, the marks and file index of its root folder, and the root's object ID
// where the file system gives one without making it. On every operation it
// checks that the letter still leads to that identity. It resolves paths
// below the volume's name, so that no operation can reach another volume
// given the letter in between; where the system does not resolve volume
// names (Wine), below the letter's root. Through a volume name it holds
// nothing open but its lock file once taken, and goes before an eject, so
// the volume can still be locked and dismounted; through a letter's root it
// holds that root open (sharing everything): that is where the identity
// needs it, see below, and such a system has no lock or dismount of its own
// to spoil.
//
// Every operation runs with the system's critical-error boxes off for its
// thread (critical_errors_off.h): a drive whose medium went fails the call
// instead of asking the user. A file open or a rename refused because
// another program holds the file for a moment (a sharing or lock violation)
// is tried again for about 2 s first; the lock file's open is not, as a
// holder there is another job. The system calls that reach names and
// volumes go through win_disk_calls.h's table, so that a test can run the
// branch of a volume's name, which Wine never takes.
//
// What Wine cannot show. Its mount manager reads the drives once, when the
// Wine server starts: for a drive linked later it gives no volume name and
// no label, and the serial numbers it gives follow the letter (or are 0), not
// the volume. It names a file, and gives it the serial number, of the
// deepest drive it last saw holding it, so nothing in a folder of the drive
// that another letter leads to lies on the drive as the checks see it. The
// root's object ID is what tells volumes apart there: Wine makes it of the
// host's device and inode numbers. A host frees a device number when its
// volume goes and gives it to the next one, so the view holds the root
// open, which keeps the number taken. Wine shows a symbolic
// link to a file as that file (no reparse point; only links to folders carry
// that attribute, and only in the attributes of their path) and opens what
// it leads to, even with FILE_FLAG_OPEN_REPARSE_POINT; the handle's real
// path is then the target's (and its marks are of the target's volume, where
// Wine's mount manager knows that), which is how a link leading off the
// drive is told. Deleting by such a handle would delete the target, so the
// link is removed instead by renaming a new empty file over its name, which
// Wine does to the name itself, and removing that. A link to a file of the
// drive itself cannot be told from that file there. Wine 8 cannot remove a
// FIFO by any Win32 means: deleting it (by name, on close, or by disposition
// on its pipe handle) and renaming it fail, and renaming a file over it is
// denied.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ports/disk_port.h"
#include "ports/drive_table.h"

namespace tavrix {

// The path of `names` below `root` ("E:\" or "\\?\Volume{...}\", with its
// closing backslash), in the system's wide text.
std::wstring PathBelow(std::wstring_view root, std::span<const std::string> names);

// `root` ("E:\", "Z:\a\e\", "\\server\share\") in the form whose paths may
// pass MAX_PATH without a manifest ("\\?\E:\"); a root in that form already,
// or one that names no drive, as it is.
std::wstring LongFormOf(std::wstring_view root);

// Whether `path`, where a handle really is, lies below `root`, where the
// drive's root really is, both named the same way by the system ("\\?\E:\",
// "\Device\HarddiskVolume3\", with or without the closing backslash): a name
// inside the root, not the root itself nor a name that only begins like it.
bool LiesBelow(std::wstring_view path, std::wstring_view root);

class WinDisk final : public DiskPort {
public:
    // Which volume a handle is on, as the system says.
    struct Marks {
        std::uint32_t serial = 0;             // GetFileInformationByHandle's
        std::optional<std::uint64_t> idSerial;  // FileIdInfo's, where given
        bool operator==(const Marks&) const = default;
    };
    // The folder a volume's root is, as an open handle shows it.
    struct RootIdentity {
        Marks marks;
        std::uint64_t index = 0;
        std::optional<std::array<std::uint8_t, 16>> objectId;  // where the file system has one
        bool operator==(const RootIdentity&) const = default;
    };
    explicit WinDisk(DriveTable& drives) : drives_(drives) {}

    bool PathFileExists(std::string_view path) override;
    std::optional<std::vector<std::string>> FileNames(std::string_view path) override;
    bool CreateDirectory(std::string_view path) override;
    std::unique_ptr<DiskFile> Open(std::string_view path, OpenMode mode) override;
    bool RenameFile(std::string_view from, std::string_view to) override;
    bool RemoveFile(std::string_view path) override;
    bool FlushVolume(std::string_view path) override;
    std::unique_ptr<DiskPort> PinVolume(char letter) override;
    VolumeLock LockVolume() override;

    // Where a pinned view resolves its paths ("\\?\Volume{...}\" or "E:\");
    // empty for the plain disk and for a view pinned to no volume.
    const std::wstring& PinnedRoot() const;

private:
    struct Volume {
        std::wstring name;  // "\\?\Volume{...}\"; empty where the system gives none
        RootIdentity root;
        bool operator==(const Volume&) const = default;
    };
    struct Pin {
        char letter = 0;
        std::optional<Volume> volume;  // none: the drive led nowhere
        std::wstring root;
        std::shared_ptr<void> heldRoot;  // the letter's root, open, where paths go through it
        std::shared_ptr<void> lock;      // the lock file, open, once LockVolume took the volume
    };
    WinDisk(DriveTable& drives, Pin pin) : drives_(drives), pin_(std::move(pin)) {}

    // The volume at `mountPoint`, and its root, open, in `root` when asked.
    static std::optional<Volume> VolumeAt(const std::wstring& mountPoint, std::shared_ptr<void>* root = nullptr);
    std::optional<std::wstring> MountPointOf(char letter);
    std::optional<std::wstring> RootOf(char letter);

    struct Target;
    std::optional<Target> Resolve(std::string_view path);

    DriveTable& drives_;
    std::optional<Pin> pin_;
    // The paths of files changed through this disk and not flushed yet.
    std::shared_ptr<std::vector<std::wstring>> unflushed_ = std::make_shared<std::vector<std::wstring>>();
};

}  // namespace tavrix
