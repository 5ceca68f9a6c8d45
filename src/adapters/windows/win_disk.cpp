#include "win_disk.h"

#include <windows.h>
// <windows.h> names CreateDirectoryW this way; the port's own name is meant here.
#undef CreateDirectory

#include <algorithm>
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

class WinFile final : public DiskFile {
public:
    explicit WinFile(UniqueHandle file) : file_(std::move(file)) {}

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
            if (!::WriteFile(file_.Get(), data.data(), ask, &written, nullptr) || written == 0) return false;
            data = data.subspan(written);
        }
        return true;
    }

    bool Sync() override { return ::FlushFileBuffers(file_.Get()) != 0; }

    bool Close() override {
        const HANDLE file = file_.Release();
        return file != INVALID_HANDLE_VALUE && ::CloseHandle(file) != 0;
    }

private:
    UniqueHandle file_;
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
    std::vector<UniqueHandle> folders;
};

std::optional<std::wstring> WinDisk::MountPointOf(char letter) {
    const std::optional<std::filesystem::path> root = drives_.RootFolder(letter);
    if (!root) return std::nullopt;
    return WithClosingBackslash(root->wstring());
}

std::optional<WinDisk::Volume> WinDisk::VolumeAt(const std::wstring& mountPoint) {
    wchar_t name[MAX_PATH] = {};
    if (!::GetVolumeNameForVolumeMountPointW(mountPoint.c_str(), name, MAX_PATH)) return std::nullopt;
    DWORD serial = 0;
    if (!::GetVolumeInformationW(mountPoint.c_str(), nullptr, 0, &serial, nullptr, nullptr, nullptr, 0))
        return std::nullopt;
    return Volume{WithClosingBackslash(name), serial};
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
    if (target->names.empty()) return IsReachableFolder(target->root);
    return KindOf(target->path) != Kind::kMissing;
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
    const DWORD disposition = mode == OpenMode::kCreate ? OPEN_ALWAYS : OPEN_EXISTING;
    UniqueHandle file(::CreateFileW(target->path.c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    // Checked again on what was opened: the name may have changed meanwhile.
    if (!file || KindOf(file.Get()) != Kind::kFile) return nullptr;
    if (mode == OpenMode::kCreate && !::SetEndOfFile(file.Get())) return nullptr;  // at offset 0, just opened
    return std::make_unique<WinFile>(std::move(file));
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
    return ::MoveFileExW(sourcePath.c_str(), target->path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) !=
           0;
}

bool WinDisk::RemoveFile(std::string_view path) {
    const std::optional<Target> target = Resolve(path);
    if (!target || target->names.empty()) return false;
    const Kind kind = KindOf(target->path);
    if (kind == Kind::kMissing || kind == Kind::kFolder) return false;
    return ::DeleteFileW(target->path.c_str()) != 0;
}

std::unique_ptr<DiskPort> WinDisk::PinVolume(char letter) {
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    Pin pin;
    pin.letter = letter;
    if (const std::optional<std::wstring> mountPoint = MountPointOf(letter)) {
        pin.volume = VolumeAt(*mountPoint);
        // Windows resolves the name of every mounted volume; Wine resolves none.
        if (pin.volume) pin.root = IsReachableFolder(pin.volume->name) ? pin.volume->name : *mountPoint;
    }
    return std::unique_ptr<DiskPort>(new WinDisk(drives_, std::move(pin)));
}

}  // namespace tavrix
