#include "win_disk.h"

#include <windows.h>
#include <winioctl.h>
// <windows.h> names CreateDirectoryW this way; the port's own name is meant here.
#undef CreateDirectory

#include <algorithm>
#include <atomic>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "ports/device_path.h"
#include "winapi/wide_text.h"

namespace tavrix {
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
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return KindOfAttributes(attributes);
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return Kind::kMissing;
    // Listed but not described (a FIFO under Wine): there, but nothing to open.
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileW(path.c_str(), &found);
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
    UniqueHandle folder(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr));
    if (!folder || KindOf(folder.Get()) != Kind::kFolder) return {};
    return folder;
}

std::wstring WithClosingBackslash(std::wstring path) {
    if (path.empty() || path.back() != L'\\') path += L'\\';
    return path;
}

bool IsReachableFolder(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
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

// Where a handle really is, as the system names it ("\\?\E:\a"); empty when
// it names nothing.
std::wstring FinalPathOf(HANDLE handle) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return {};
        if (n < path.size()) return path.substr(0, n);
        path.resize(n + 1);
    }
}

// The drive a handle must lie on: its root's volume marks and its root,
// held open by the operation.
struct Drive {
    WinDisk::Marks marks;
    HANDLE root = INVALID_HANDLE_VALUE;
};

// Whether `handle` lies on `drive`. A handle that Wine opened through a link
// is what the link leads to: its marks are of the target's volume where
// Wine's mount manager knows it, and its real path is always the target's.
// Wine names real paths after what it last saw of the drives, seen again at
// most once a second: a path is compared with the root's named just before
// and just after, and taken only when those two agree.
bool OnDrive(HANDLE handle, const Drive& drive) {
    const std::optional<WinDisk::Marks> marks = MarksOf(handle);
    if (!marks || marks->serial != drive.marks.serial) return false;
    if (drive.marks.idSerial && marks->idSerial != drive.marks.idSerial) return false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::wstring rootBefore = FinalPathOf(drive.root);
        const std::wstring path = FinalPathOf(handle);
        const std::wstring rootAfter = FinalPathOf(drive.root);
        if (rootBefore != rootAfter) continue;  // the drives were seen again meanwhile
        if (rootAfter.empty()) return true;     // the system names no real paths
        const std::wstring rootPath = WithClosingBackslash(rootAfter);
        return path.size() > rootPath.size() && path.starts_with(rootPath);
    }
    return false;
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
    return UniqueHandle(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// A name opened to be removed: DELETE only, so that a FIFO opens without
// waiting for a writer; the name itself where it is a reparse point.
UniqueHandle OpenForRemoval(const std::wstring& path) {
    return UniqueHandle(::CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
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
    const UniqueHandle handle = OpenForRemoval(path);
    if (!handle) return false;
    const Kind kind = KindOf(handle.Get());
    if (kind == Kind::kFolder || ::GetFileType(handle.Get()) != FILE_TYPE_DISK) return false;
    return OnDrive(handle.Get(), drive) && RemoveByHandle(handle.Get());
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
    if (::GetVolumeNameForVolumeMountPointW(mountPoint.c_str(), name, MAX_PATH))
        volume.name = WithClosingBackslash(name);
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
    target.root = std::move(*root);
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
    const std::optional<Target> target = Resolve(path);
    if (!target) return false;
    if (target->names.empty()) return true;  // opened as a folder to resolve it
    return KindOf(target->path) != Kind::kMissing;
}

std::optional<std::vector<std::string>> WinDisk::FileNames(std::string_view path) {
    const std::optional<Target> target = Resolve(path);
    if (!target) return std::nullopt;
    // A plain folder on the pinned drive, held while it is listed.
    UniqueHandle folder = target->names.empty() ? UniqueHandle() : OpenPlainFolder(target->path);
    if (!target->names.empty() && (!folder || !OnDrive(folder.Get(), target->onDrive))) return std::nullopt;
    const std::wstring& listed = target->names.empty() ? target->root : target->path;
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileExW(WithClosingBackslash(listed).append(L"*").c_str(), FindExInfoBasic,
                                             &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return std::nullopt;
    std::vector<std::string> names;
    bool whole = true;
    do {
        const std::wstring_view name(found.cFileName);
        if (name == L"." || name == L"..") continue;
        if (names.size() == kMostFileNames) {
            whole = false;
            break;
        }
        names.push_back(WideToUtf8(name));
    } while (::FindNextFileW(search, &found));
    if (whole && ::GetLastError() != ERROR_NO_MORE_FILES) whole = false;  // a read that failed part way
    ::FindClose(search);
    if (!whole) return std::nullopt;
    return names;
}

bool WinDisk::CreateDirectory(std::string_view path) {
    const std::optional<Target> target = Resolve(path);
    if (!target || target->names.empty()) return false;
    return ::CreateDirectoryW(target->path.c_str(), nullptr) != 0;
}

std::unique_ptr<DiskFile> WinDisk::Open(std::string_view path, OpenMode mode) {
    const std::optional<Target> target = Resolve(path);
    if (!target || target->names.empty()) return nullptr;
    // Not even opened: opening a device or a pipe may do something, or wait.
    const Kind kind = KindOf(target->path);
    if (kind == Kind::kFolder || kind == Kind::kOther) return nullptr;
    if (kind == Kind::kMissing && mode != OpenMode::kCreate) return nullptr;

    const DWORD access = mode == OpenMode::kRead ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    const auto open = [&](DWORD disposition) {
        return UniqueHandle(::CreateFileW(target->path.c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    };
    // Made only where nothing is, not even a link leading nowhere (which
    // OPEN_ALWAYS would follow, to make its target); what is there is opened.
    UniqueHandle file = mode == OpenMode::kCreate && kind == Kind::kMissing ? open(CREATE_NEW) : UniqueHandle();
    if (!file) file = open(OPEN_EXISTING);
    // Checked again on what was opened: the name may have changed meanwhile.
    if (!file || KindOf(file.Get()) != Kind::kFile || !OnDrive(file.Get(), target->onDrive)) return nullptr;
    if (mode == OpenMode::kCreate && !::SetEndOfFile(file.Get())) return nullptr;  // at offset 0, just opened
    const bool writing = mode != OpenMode::kRead;
    return std::make_unique<WinFile>(std::move(file), writing ? unflushed_ : nullptr, target->path,
                                     mode == OpenMode::kCreate);
}

bool WinDisk::RenameFile(std::string_view from, std::string_view to) {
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
        const UniqueHandle source(::CreateFileW(sourcePath.c_str(), FILE_READ_ATTRIBUTES,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!source || KindOf(source.Get()) != Kind::kFile || !OnDrive(source.Get(), target->onDrive)) return false;
    }
    if (!::MoveFileExW(sourcePath.c_str(), target->path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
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
    if (!Resolve(path)) return false;
    UnflushedFiles& files = *unflushed_;
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    // Kept whole until every one is flushed: after a failure, the next flush tries them all again.
    for (const std::wstring& path : files) {
        const UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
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
        const UniqueHandle made(::CreateFileW(standPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!made) return false;
    }
    if (!::MoveFileExW(standPath.c_str(), target->path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        RemoveIfOnDrive(standPath, target->onDrive);
        return false;
    }
    return RemoveIfOnDrive(target->path, target->onDrive);
}

std::unique_ptr<DiskPort> WinDisk::PinVolume(char letter) {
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

// Interim: taken over by the lock file (work in progress).
VolumeLock WinDisk::LockVolume() { return VolumeLock::kUnavailable; }

}  // namespace tavrix
