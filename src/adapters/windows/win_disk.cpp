#include "win_disk.h"

#include <windows.h>
#include <winioctl.h>
#include <winternl.h>
// <windows.h> names CreateDirectoryW this way; the port's own name is meant here.
#undef CreateDirectory

#include <algorithm>
#include <atomic>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "critical_errors_off.h"
#include "ports/device_path.h"
#include "win_disk_calls.h"
#include "winapi/wide_text.h"

namespace tavrix {

WinDiskCalls& DiskCalls() {
    static WinDiskCalls calls;
    return calls;
}

namespace {

class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : handle_(handle == nullptr ? INVALID_HANDLE_VALUE : handle) {}
    ~UniqueHandle() {
        if (*this) ::CloseHandle(handle_);
    }
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.Release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            if (*this) ::CloseHandle(handle_);
            handle_ = other.Release();
        }
        return *this;
    }

    explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return handle_; }
    HANDLE Release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// An antivirus or the search indexer often holds a file just written for a
// moment: a call refused for a sharing or lock violation is made again,
// after pauses growing from 50 to 250 ms, about 2 s in all, before the
// refusal stands (its error the last error). Any other refusal stands at once.
template <typename Call>
auto RetriedWhileHeld(Call call) {
    constexpr DWORD kFirstPause = 50, kPauseStep = 50, kLongestPause = 250, kAllPauses = 2000;
    DWORD pause = kFirstPause;
    for (DWORD paused = 0;; paused += pause, pause = std::min(pause + kPauseStep, kLongestPause)) {
        auto result = call();
        if (result) return result;
        const DWORD error = ::GetLastError();
        if ((error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) || paused >= kAllPauses) return result;
        DiskCalls().pause(pause);
    }
}

// The file in a volume's root that a view holds open to lock the volume.
constexpr char kLockName[] = "~tavrix-update.lock";

// Reads and writes go in pieces that a DWORD counts.
constexpr std::size_t kPiece = std::size_t{1} << 30;

// Files changed through a disk since its last FlushVolume, by their paths.
using UnflushedFiles = std::vector<std::wstring>;

class WinFile final : public DiskFile {
public:
    // A file opened for writing reports, as it is closed, that it holds
    // changes not flushed yet (emptying it on opening is one).
    WinFile(UniqueHandle file, std::shared_ptr<UnflushedFiles> unflushed, std::wstring path, bool changed)
        : file_(std::move(file)), unflushed_(std::move(unflushed)), path_(std::move(path)), changed_(changed) {}

    std::int64_t Read(std::span<char> into) override {
        std::size_t done = 0;
        while (done < into.size()) {
            const DWORD ask = static_cast<DWORD>(std::min(into.size() - done, kPiece));
            DWORD got = 0;
            if (!::ReadFile(file_.Get(), into.data() + done, ask, &got, nullptr)) return -1;
            if (got == 0) break;
            done += got;
        }
        return static_cast<std::int64_t>(done);
    }

    bool Seek(std::int64_t offset) override {
        if (offset < 0) return false;
        LARGE_INTEGER to{};
        to.QuadPart = offset;
        return ::SetFilePointerEx(file_.Get(), to, nullptr, FILE_BEGIN) != 0;
    }

    bool Write(std::span<const char> data) override {
        while (!data.empty()) {
            const DWORD ask = static_cast<DWORD>(std::min(data.size(), kPiece));
            DWORD written = 0;
            changed_ = true;
            if (!::WriteFile(file_.Get(), data.data(), ask, &written, nullptr) || written == 0) return false;
            data = data.subspan(written);
        }
        return true;
    }

    bool Sync() override {
        const bool flushed = ::FlushFileBuffers(file_.Get()) != 0;
        if (flushed) changed_ = false;
        return flushed;
    }

    bool Close() override {
        const HANDLE file = file_.Release();
        if (file == INVALID_HANDLE_VALUE) return false;
        if (changed_ && unflushed_) unflushed_->push_back(path_);
        return ::CloseHandle(file) != 0;
    }

private:
    UniqueHandle file_;
    std::shared_ptr<UnflushedFiles> unflushed_;  // none for a file opened to read
    std::wstring path_;
    bool changed_;
};

enum class Kind { kMissing, kFile, kFolder, kOther };  // other: a reparse point, a device, a pipe

Kind KindOfAttributes(DWORD attributes) {
    if (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) return Kind::kOther;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Kind::kFolder;
    return Kind::kFile;
}

// What a name is, from the attributes of its path: Wine marks a link to a
// folder there and not on a handle opened through it.
Kind KindOf(const std::wstring& path) {
    const DWORD attributes = DiskCalls().fileAttributes(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return KindOfAttributes(attributes);
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return Kind::kMissing;
    // Listed but not described (a FIFO under Wine): there, but nothing to open.
    WIN32_FIND_DATAW found;
    const HANDLE search =
        DiskCalls().findFirstFile(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return Kind::kMissing;
    ::FindClose(search);
    return Kind::kOther;
}

// What an open handle is, from the handle itself: the name may have changed
// since its path was looked at.
Kind KindOf(HANDLE handle) {
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info)) return Kind::kOther;
    if (::GetFileType(handle) != FILE_TYPE_DISK) return Kind::kOther;
    return KindOfAttributes(info.FileAttributes);
}

// A folder on the way to a name, open so that it cannot be renamed, removed
// or replaced while the operation runs; none unless it is a plain folder.
UniqueHandle OpenPlainFolder(const std::wstring& path) {
    if (KindOf(path) != Kind::kFolder) return {};
    UniqueHandle folder(DiskCalls().createFile(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                               nullptr, OPEN_EXISTING,
                                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!folder || KindOf(folder.Get()) != Kind::kFolder) return {};
    return folder;
}

std::wstring WithClosingBackslash(std::wstring path) {
    if (path.empty() || path.back() != L'\\') path += L'\\';
    return path;
}

bool IsReachableFolder(const std::wstring& path) {
    const DWORD attributes = DiskCalls().fileAttributes(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// FileIdInfo, from Windows 8 on, which the headers show only to programs
// that need Windows 8; older systems refuse the class.
constexpr auto kFileIdInfo = static_cast<FILE_INFO_BY_HANDLE_CLASS>(18);
struct FileIdInfoBuffer {
    ULONGLONG volumeSerial;
    BYTE fileId[16];
};

std::optional<WinDisk::Marks> MarksOf(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) return std::nullopt;
    WinDisk::Marks marks;
    marks.serial = info.dwVolumeSerialNumber;
    FileIdInfoBuffer id{};
    if (::GetFileInformationByHandleEx(handle, kFileIdInfo, &id, sizeof id)) marks.idSerial = id.volumeSerial;
    return marks;
}

// The two ways the system names where a handle really is: its final path
// ("\\?\E:\a"), and the name of its object ("\Device\HarddiskVolume3\a" on
// Windows, "\??\E:\a" under Wine). Wine gives no final path longer than
// MAX_PATH (error 234 whatever the buffer), but the object's name whole.
enum class NameForm { kFinalPath, kObjectName };

// Where a handle really is, named `form`'s way; empty when it is not named so.
std::wstring NameOf(HANDLE handle, NameForm form) {
    if (form == NameForm::kFinalPath) {
        std::wstring path(MAX_PATH, L'\0');
        for (;;) {
            const DWORD n = DiskCalls().finalPath(handle, path.data(), static_cast<DWORD>(path.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
            if (n == 0) return {};
            if (n < path.size()) return path.substr(0, n);
            path.resize(n + 1);
        }
    }
    // Room for a few hundred characters first, then for what the system says
    // it needs (at most 64 KiB: a name's length is counted in 16 bits).
    std::vector<std::uint64_t> buffer(128);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const ULONG size = static_cast<ULONG>(buffer.size() * sizeof buffer[0]);
        ULONG needed = 0;
        if (NT_SUCCESS(::NtQueryObject(handle, ObjectNameInformation, buffer.data(), size, &needed))) {
            const auto* info = reinterpret_cast<const OBJECT_NAME_INFORMATION*>(buffer.data());
            return std::wstring(info->Name.Buffer, info->Name.Length / sizeof(wchar_t));
        }
        if (needed <= size) return {};
        buffer.resize((needed + sizeof buffer[0] - 1) / sizeof buffer[0]);
    }
    return {};
}

// The drive a handle must lie on: its root's volume marks and its root,
// held open by the operation.
struct Drive {
    WinDisk::Marks marks;
    HANDLE root = INVALID_HANDLE_VALUE;
};

// Whether `handle` lies below the drive's root as the system names both
// `form`'s way; nullopt where it does not name both that way. Wine names
// real paths after what it last saw of the drives, seen again at most once a
// second: a path is compared with the root's named just before and just
// after, and taken only when those two agree.
std::optional<bool> BelowRoot(HANDLE handle, HANDLE root, NameForm form) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::wstring rootBefore = NameOf(root, form);
        const std::wstring path = NameOf(handle, form);
        const std::wstring rootAfter = NameOf(root, form);
        if (rootBefore != rootAfter) continue;  // the drives were seen again meanwhile
        if (rootAfter.empty() || path.empty()) return std::nullopt;
        return LiesBelow(path, rootAfter);
    }
    return false;
}

// Whether `handle` lies on `drive`. A handle that Wine opened through a link
// is what the link leads to: its marks are of the target's volume where
// Wine's mount manager knows it, and its real path is always the target's.
bool OnDrive(HANDLE handle, const Drive& drive) {
    if (::GetFileType(handle) != FILE_TYPE_DISK) return false;
    const std::optional<WinDisk::Marks> marks = MarksOf(handle);
    if (!marks || marks->serial != drive.marks.serial) return false;
    if (drive.marks.idSerial && marks->idSerial != drive.marks.idSerial) return false;
    for (const NameForm form : {NameForm::kFinalPath, NameForm::kObjectName})
        if (const std::optional<bool> below = BelowRoot(handle, drive.root, form)) return *below;
    // A system that names no real paths at all leaves the marks the last word.
    return NameOf(drive.root, NameForm::kFinalPath).empty() && NameOf(drive.root, NameForm::kObjectName).empty();
}

std::optional<WinDisk::RootIdentity> IdentityOf(HANDLE root) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(root, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::nullopt;
    const std::optional<WinDisk::Marks> marks = MarksOf(root);
    if (!marks) return std::nullopt;
    WinDisk::RootIdentity identity;
    identity.marks = *marks;
    identity.index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    // Asks for an ID only; NTFS makes none for this (that would be
    // FSCTL_CREATE_OR_GET_OBJECT_ID), FAT has none.
    FILE_OBJECTID_BUFFER objectId{};
    DWORD got = 0;
    if (::DeviceIoControl(root, FSCTL_GET_OBJECT_ID, nullptr, 0, &objectId, sizeof objectId, &got, nullptr) &&
        got >= sizeof objectId.ObjectId) {
        std::array<std::uint8_t, 16> id{};
        std::copy(std::begin(objectId.ObjectId), std::end(objectId.ObjectId), id.begin());
        identity.objectId = id;
    }
    return identity;
}

// A drive's root, to read what it is; shared for everything, as no one else
// need be kept from anything a root allows.
UniqueHandle OpenRootFolder(const std::wstring& path) {
    return UniqueHandle(DiskCalls().createFile(path.c_str(), FILE_READ_ATTRIBUTES,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// A name opened to be removed: DELETE only, so that a FIFO opens without
// waiting for a writer; the name itself where it is a reparse point.
UniqueHandle OpenForRemoval(const std::wstring& path) {
    return UniqueHandle(DiskCalls().createFile(
        path.c_str(), DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

bool RemoveByHandle(HANDLE handle) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// Removes the name at `path` when, opened, it is a file or a reparse point
// on `drive`: what lies elsewhere or is a folder, a pipe or a device is left
// alone.
bool RemoveIfOnDrive(const std::wstring& path, const Drive& drive) {
    const UniqueHandle handle = RetriedWhileHeld([&] { return OpenForRemoval(path); });
    if (!handle) return false;
    const Kind kind = KindOf(handle.Get());
    if (kind == Kind::kFolder || ::GetFileType(handle.Get()) != FILE_TYPE_DISK) return false;
    return OnDrive(handle.Get(), drive) && RemoveByHandle(handle.Get());
}

// What a name listed as a file turns out to be once opened.
enum class Listed {
    kRegularFile,  // one Open would open: a regular file on the drive
    kOther,        // a folder, a pipe, or Wine's view of a link leading off the drive
    kGone,         // gone since it was listed, or going (a deletion pending)
    kHeld,         // held by one who shares nothing
    kUnknown,      // the system cannot tell
};

// What the name at `path` is: opened without following a reparse point, for
// its attributes alone, which neither waits nor keeps anyone out. Wine lists
// a link to a file as that file, and a FIFO as a file too.
Listed CheckListed(const std::wstring& path, const Drive& drive) {
    // Listed but not described (Wine's view of a FIFO): not opened at all.
    switch (KindOf(path)) {
        case Kind::kFile:
            break;
        case Kind::kMissing:
            return Listed::kGone;
        case Kind::kFolder:
        case Kind::kOther:
            return Listed::kOther;
    }
    const UniqueHandle file(DiskCalls().createFile(path.c_str(), FILE_READ_ATTRIBUTES,
                                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                   OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) {
        switch (::GetLastError()) {
            case ERROR_FILE_NOT_FOUND:
            case ERROR_PATH_NOT_FOUND:
            case ERROR_ACCESS_DENIED:
                return Listed::kGone;
            case ERROR_SHARING_VIOLATION:
                return Listed::kHeld;
            default:
                return Listed::kUnknown;
        }
    }
    return KindOf(file.Get()) == Kind::kFile && OnDrive(file.Get(), drive) ? Listed::kRegularFile : Listed::kOther;
}

}  // namespace

std::wstring PathBelow(std::wstring_view root, std::span<const std::string> names) {
    std::wstring path(root);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) path += L'\\';
        path += Utf8ToWide(names[i]);
    }
    return path;
}

std::wstring LongFormOf(std::wstring_view root) {
    constexpr std::wstring_view kLong = L"\\\\?\\";
    // Already a path the system takes as it is, or a device's.
    if (root.starts_with(kLong) || root.starts_with(L"\\\\.\\") || root.starts_with(L"\\??\\"))
        return std::wstring(root);
    std::wstring path(root);
    // The long form takes no "/" for "\" as the short one does.
    std::replace(path.begin(), path.end(), L'/', L'\\');
    if (path.starts_with(L"\\\\")) return std::wstring(kLong) + L"UNC\\" + path.substr(2);
    const bool alpha = !path.empty() && ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'));
    const bool letter = alpha && path.size() >= 3 && path[1] == L':' && path[2] == L'\\';
    return letter ? std::wstring(kLong) + path : path;
}

bool LiesBelow(std::wstring_view path, std::wstring_view root) {
    if (root.empty()) return false;
    // Where the name below the root begins: past the root's closing backslash.
    const std::size_t below = root.back() == L'\\' ? root.size() : root.size() + 1;
    return path.size() > below && path.starts_with(root) && path[below - 1] == L'\\';
}

namespace {

// A drive's root in the form that takes paths past MAX_PATH; made whole
// first (the long form resolves no "." or ".."), unless it is long already.
std::wstring LongRootOf(const std::wstring& root) {
    if (root.starts_with(L"\\\\?\\")) return root;
    std::wstring full = root;
    if (const DWORD n = ::GetFullPathNameW(root.c_str(), 0, nullptr, nullptr); n > 0) {
        std::wstring made(n, L'\0');
        const DWORD got = ::GetFullPathNameW(root.c_str(), n, made.data(), nullptr);
        if (got > 0 && got < n) full = made.substr(0, got);
    }
    return LongFormOf(full);
}

}  // namespace

// A path resolved for one operation: the folders on the way, held, and the
// path of its last name.
struct WinDisk::Target {
    char drive = 0;
    std::vector<std::string> names;  // below the root; empty for the root itself
    std::wstring root;
    std::wstring path;
    Drive onDrive;
    std::vector<UniqueHandle> folders;  // the root first
};

std::optional<std::wstring> WinDisk::MountPointOf(char letter) {
    const std::optional<std::filesystem::path> root = drives_.RootFolder(letter);
    if (!root) return std::nullopt;
    return WithClosingBackslash(root->wstring());
}

std::optional<WinDisk::Volume> WinDisk::VolumeAt(const std::wstring& mountPoint, std::shared_ptr<void>* root) {
    UniqueHandle folder = OpenRootFolder(mountPoint);
    if (!folder) return std::nullopt;
    const std::optional<RootIdentity> identity = IdentityOf(folder.Get());
    if (!identity) return std::nullopt;
    Volume volume;
    volume.root = *identity;
    wchar_t name[MAX_PATH] = {};
    if (DiskCalls().volumeName(mountPoint.c_str(), name, MAX_PATH)) volume.name = WithClosingBackslash(name);
    if (root) *root = std::shared_ptr<void>(folder.Release(), ::CloseHandle);
    return volume;
}

std::optional<std::wstring> WinDisk::RootOf(char letter) {
    if (!pin_) return MountPointOf(letter);
    if (letter != pin_->letter || !pin_->volume) return std::nullopt;  // a pinned view serves its drive only
    const std::optional<std::wstring> mountPoint = MountPointOf(letter);
    if (!mountPoint || VolumeAt(*mountPoint) != pin_->volume) return std::nullopt;
    return pin_->root;
}

const std::wstring& WinDisk::PinnedRoot() const {
    static const std::wstring kNone;
    return pin_ ? pin_->root : kNone;
}

std::optional<WinDisk::Target> WinDisk::Resolve(std::string_view path) {
    std::optional<DevicePath> parsed = ParseDevicePath(path);
    if (!parsed) return std::nullopt;
    std::optional<std::wstring> root = RootOf(parsed->drive);
    if (!root) return std::nullopt;
    Target target;
    target.drive = parsed->drive;
    target.names = std::move(parsed->names);
    target.root = LongRootOf(*root);
    // Wine gives no attributes for the path of a drive linked after it
    // started (error 433), only for a handle opened on it.
    UniqueHandle rootFolder = OpenRootFolder(target.root);
    if (!rootFolder || KindOf(rootFolder.Get()) != Kind::kFolder) return std::nullopt;
    const std::optional<RootIdentity> identity = IdentityOf(rootFolder.Get());
    // A view's root is its volume's, checked again now that it is held.
    if (!identity || (pin_ && identity != pin_->volume->root)) return std::nullopt;
    target.onDrive = Drive{identity->marks, rootFolder.Get()};
    target.folders.push_back(std::move(rootFolder));
    const std::span<const std::string> names = target.names;
    for (std::size_t depth = 1; depth < names.size(); ++depth) {
        UniqueHandle folder = OpenPlainFolder(PathBelow(target.root, names.first(depth)));
        if (!folder) return std::nullopt;
        target.folders.push_back(std::move(folder));
    }
    target.path = PathBelow(target.root, names);
    return target;
}

bool WinDisk::PathFileExists(std::string_view path) {
    const CriticalErrorsOff quiet;
    const std::optional<Target> target = Resolve(path);
    if (!target) return false;
    if (target->names.empty()) return true;  // opened as a folder to resolve it
    return KindOf(target->path) != Kind::kMissing;
}

std::optional<std::vector<std::string>> WinDisk::FileNames(std::string_view path) {
    const CriticalErrorsOff quiet;
    const std::optional<Target> target = Resolve(path);
    if (!target) return std::nullopt;
    // A plain folder on the pinned drive, held while it is listed.
    UniqueHandle folder = target->names.empty() ? UniqueHandle() : OpenPlainFolder(target->path);
    if (!target->names.empty() && (!folder || !OnDrive(folder.Get(), target->onDrive))) return std::nullopt;
    const std::wstring listed = WithClosingBackslash(target->names.empty() ? target->root : target->path);
    // What the listing shows as files; each is confirmed below, so there
    // are at most kMostFileNames of them.
    std::vector<std::wstring> files;
    WIN32_FIND_DATAW found;
    const HANDLE search =
        DiskCalls().findFirstFile((listed + L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return std::nullopt;
    bool whole = true;
    do {
        if (KindOfAttributes(found.dwFileAttributes) != Kind::kFile) continue;  // "." and ".." among the folders
        if (files.size() == kMostFileNames) {
            whole = false;
            break;
        }
        files.emplace_back(found.cFileName);
    } while (::FindNextFileW(search, &found));
    if (whole && ::GetLastError() != ERROR_NO_MORE_FILES) whole = false;  // a read that failed part way
    ::FindClose(search);
    if (!whole) return std::nullopt;

    std::vector<std::string> names;
    for (const std::wstring& name : files) {
        switch (CheckListed(listed + name, target->onDrive)) {
            case Listed::kRegularFile:
                names.push_back(WideToUtf8(name));
                break;
            case Listed::kUnknown:
                return std::nullopt;
            case Listed::kOther:
            case Listed::kGone:
            case Listed::kHeld:
                break;  // nothing Open could open
        }
    }
    return names;
}

bool WinDisk::CreateDirectory(std::string_view path) {
    const CriticalErrorsOff quiet;
    const std::optional<Target> target = Resolve(path);
    if (!target || target->names.empty()) return false;
    return DiskCalls().createFolder(target->path.c_str(), nullptr) != 0;
}

std::unique_ptr<DiskFile> WinDisk::Open(std::string_view path, OpenMode mode) {
    const CriticalErrorsOff quiet;
    const std::optional<Target> target = Resolve(path);
    if (!target || target->names.empty()) return nullptr;
    // Not even opened: opening a device or a pipe may do something, or wait.
    const Kind kind = KindOf(target->path);
    if (kind == Kind::kFolder || kind == Kind::kOther) return nullptr;
    if (kind == Kind::kMissing && mode != OpenMode::kCreate) return nullptr;

    const DWORD access = mode == OpenMode::kRead ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    const auto open = [&](DWORD disposition, DWORD moreAccess) {
        return RetriedWhileHeld([&] {
            return UniqueHandle(DiskCalls().createFile(target->path.c_str(), access | moreAccess, FILE_SHARE_READ,
                                                       nullptr, disposition,
                                                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        });
    };
    // Made only where nothing is, not even a link leading nowhere (which
    // OPEN_ALWAYS would follow, to make its target); what is there is opened.
    // A file made here can be removed through its handle (DELETE), so that
    // none is left when a check below refuses it.
    UniqueHandle file = mode == OpenMode::kCreate && kind == Kind::kMissing ? open(CREATE_NEW, DELETE) : UniqueHandle();
    const bool made = static_cast<bool>(file);
    if (!file) file = open(OPEN_EXISTING, 0);
    if (!file) return nullptr;
    // Checked again on what was opened: the name may have changed meanwhile.
    // A file found there is emptied only once it passed (at offset 0, just
    // opened); one made here is empty.
    const bool kept = KindOf(file.Get()) == Kind::kFile && OnDrive(file.Get(), target->onDrive) &&
                      (made || mode != OpenMode::kCreate || ::SetEndOfFile(file.Get()));
    if (!kept) {
        if (made) RemoveByHandle(file.Get());
        return nullptr;
    }
    const bool writing = mode != OpenMode::kRead;
    return std::make_unique<WinFile>(std::move(file), writing ? unflushed_ : nullptr, target->path,
                                     mode == OpenMode::kCreate);
}

bool WinDisk::RenameFile(std::string_view from, std::string_view to) {
    const CriticalErrorsOff quiet;
    // One folder only: the same names on two drives are two folders.
    const std::optional<DevicePath> source = ParseDevicePath(from);
    const std::optional<Target> target = Resolve(to);
    if (!source || source->names.empty() || !target || target->names.empty()) return false;
    if (source->drive != target->drive ||
        !std::equal(source->names.begin(), source->names.end() - 1, target->names.begin(), target->names.end() - 1))
        return false;
    std::vector<std::string> sourceNames = target->names;
    sourceNames.back() = source->names.back();
    const std::wstring sourcePath = PathBelow(target->root, sourceNames);
    if (KindOf(sourcePath) != Kind::kFile || KindOf(target->path) == Kind::kFolder) return false;
    // Wine renames what a link leads to: only a file on the drive is moved.
    {
        const UniqueHandle source(DiskCalls().createFile(
            sourcePath.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!source || KindOf(source.Get()) != Kind::kFile || !OnDrive(source.Get(), target->onDrive)) return false;
    }
    if (!RetriedWhileHeld([&] {
            return DiskCalls().moveFile(sourcePath.c_str(), target->path.c_str(),
                                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        }))
        return false;
    // Its data, not flushed yet, goes with it.
    std::replace(unflushed_->begin(), unflushed_->end(), sourcePath, target->path);
    return true;
}

// Renames are written through as they happen; the files changed since the
// last flush are flushed one by one, as only an administrator may flush a
// whole volume. A file gone since (removed, or renamed over) has nothing left
// to flush.
bool WinDisk::FlushVolume(std::string_view path) {
    const CriticalErrorsOff quiet;
    if (!Resolve(path)) return false;
    UnflushedFiles& files = *unflushed_;
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    // Kept whole until every one is flushed: after a failure, the next flush tries them all again.
    for (const std::wstring& path : files) {
        const UniqueHandle file = RetriedWhileHeld([&] {
            return UniqueHandle(DiskCalls().createFile(path.c_str(), GENERIC_WRITE,
                                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        });
        if (!file) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) continue;
            return false;
        }
        if (!::FlushFileBuffers(file.Get())) return false;
    }
    files.clear();
    return true;
}

bool WinDisk::RemoveFile(std::string_view path) {
    const CriticalErrorsOff quiet;
    const std::optional<Target> target = Resolve(path);
    if (!target || target->names.empty()) return false;
    const Kind kind = KindOf(target->path);
    if (kind == Kind::kMissing || kind == Kind::kFolder) return false;
    if (RemoveIfOnDrive(target->path, target->onDrive)) return true;

    // A file that leads off the drive is Wine's view of a symbolic link:
    // deleting it by handle or by name would delete its target, but a file
    // renamed over it takes the name itself, and is then removed.
    {
        const UniqueHandle there = OpenForRemoval(target->path);
        if (!there || KindOf(there.Get()) != Kind::kFile || ::GetFileType(there.Get()) != FILE_TYPE_DISK ||
            OnDrive(there.Get(), target->onDrive))
            return false;
    }
    static std::atomic<unsigned> standIns{0};
    std::vector<std::string> stand = target->names;
    stand.back() =
        "tavrix-removing-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++standIns) + ".tmp";
    const std::wstring standPath = PathBelow(target->root, stand);
    {
        const UniqueHandle made(DiskCalls().createFile(standPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                                       FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!made) return false;
    }
    if (!DiskCalls().moveFile(standPath.c_str(), target->path.c_str(),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        RemoveIfOnDrive(standPath, target->onDrive);
        return false;
    }
    return RemoveIfOnDrive(target->path, target->onDrive);
}

std::unique_ptr<DiskPort> WinDisk::PinVolume(char letter) {
    const CriticalErrorsOff quiet;
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    Pin pin;
    pin.letter = letter;
    if (const std::optional<std::wstring> mountPoint = MountPointOf(letter)) {
        std::shared_ptr<void> root;
        pin.volume = VolumeAt(*mountPoint, &root);
        // Windows resolves the name of every mounted volume; Wine resolves none.
        if (pin.volume && !pin.volume->name.empty() && IsReachableFolder(pin.volume->name)) {
            pin.root = pin.volume->name;
        } else if (pin.volume) {
            pin.root = *mountPoint;
            pin.heldRoot = std::move(root);  // keeps the volume's device number its own
        }
    }
    return std::unique_ptr<DiskPort>(new WinDisk(drives_, std::move(pin)));
}

// The volume is taken by a file in its root that its holder alone has open
// (no sharing at all) and that goes when that handle closes, however the
// holder ends. One that stayed (a disk pulled before its job ended) is
// taken over; nothing else at that name is opened, as Wine opens what a link
// leads to and would delete that on closing.
VolumeLock WinDisk::LockVolume() {
    const CriticalErrorsOff quiet;
    if (!pin_ || !pin_->volume) return VolumeLock::kUnavailable;
    if (pin_->lock) return VolumeLock::kTaken;
    // A few tries: the name may come or go between looking and opening.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::optional<Target> target = Resolve(std::string{pin_->letter, ':', '/'} + kLockName);
        if (!target) return VolumeLock::kUnavailable;
        const Listed there = CheckListed(target->path, target->onDrive);
        if (there == Listed::kHeld) return VolumeLock::kHeld;
        if (there != Listed::kRegularFile && there != Listed::kGone) return VolumeLock::kUnavailable;
        UniqueHandle lock(DiskCalls().createFile(
            target->path.c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr,
            there == Listed::kGone ? CREATE_NEW : OPEN_EXISTING,
            FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!lock) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_SHARING_VIOLATION) return VolumeLock::kHeld;
            if (error == ERROR_FILE_EXISTS || error == ERROR_FILE_NOT_FOUND) continue;
            return VolumeLock::kUnavailable;
        }
        // Closing it removes it: made here, or the lock file found there.
        if (KindOf(lock.Get()) != Kind::kFile || !OnDrive(lock.Get(), target->onDrive)) return VolumeLock::kUnavailable;
        pin_->lock = std::shared_ptr<void>(lock.Release(), ::CloseHandle);
        return VolumeLock::kTaken;
    }
    // Never what it looked like when opened: no lock to be had there (a link
    // leading nowhere shows as no name, yet cannot be made).
    return VolumeLock::kUnavailable;
}

}  // namespace tavrix
