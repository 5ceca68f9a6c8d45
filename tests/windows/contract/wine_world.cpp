// The Windows worlds of the contract suite: the in-memory one, and drives
// linked into Wine under the Windows adapters.
//
// Design notes. Wine leads a drive letter to a Unix folder through the link
// $WINEPREFIX/dosdevices/<letter>:, and its file functions follow a new or
// changed link at once. Its mount manager, though, learns of drives only
// when the Wine server starts (or through Wine's own private requests), and
// the letter list, the type, the label, the serial number and the volume
// device come from it. So here:
// - each volume is a tmpfs of its own (its size is the volume's), linked in
//   one rename, and detached when pulled, as a desktop does with a stick;
// - the letter list is the system's list of DOS device names: the world
//   defines a name for each of its letters and, while any world lives,
//   takes away the names of the drives it did not make (C:, Z:), whose
//   links stay, so that Wine and the world's shell still reach them;
// - what the mount manager alone could show is said by the Cannot* reasons.
// Mounting, links and FIFOs are done by wine_world.sh on the Unix side.

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "contract/world.h"
#include "win_disk.h"
#include "win_drive_table.h"

namespace tavrix::contract {
namespace {

// Letters the world hands out: past the floppies and C:, short of Z:.
constexpr char kFirstLetter = 'D';
constexpr char kLastLetter = 'Y';

// The device name the world gives its letters: Wine's file functions go by
// the link, so the name needs no device behind it.
constexpr wchar_t kDeviceName[] = L"\\Device\\TavrixContractWorld";

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// A Unix path as Wine's file functions take it.
std::wstring UnixPath(const std::string& path) {
    std::wstring wide = L"\\\\?\\unix" + Wide(path);
    std::replace(wide.begin(), wide.end(), L'/', L'\\');
    return wide;
}

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// One argument of a command line, as the C runtime splits it again.
std::wstring Quoted(const std::string& argument) {
    std::wstring out = L"\"";
    std::size_t slashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        out.append(c == '"' ? 2 * slashes + 1 : slashes, L'\\');
        slashes = 0;
        out += static_cast<wchar_t>(static_cast<unsigned char>(c));
    }
    out.append(2 * slashes, L'\\');
    return out + L"\"";
}

std::string ReadUnixFile(const std::string& path) {
    HANDLE file = ::CreateFileW(UnixPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    std::string all;
    char buffer[4096];
    DWORD n = 0;
    while (::ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) all.append(buffer, n);
    ::CloseHandle(file);
    return all;
}

void WriteUnixFile(const std::string& path, const std::string& content) {
    HANDLE file = ::CreateFileW(UnixPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create " + path);
    DWORD written = 0;
    const bool ok = ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
                    written == content.size();
    ::CloseHandle(file);
    if (!ok) throw std::runtime_error("cannot write " + path);
}

void MakeUnixFolders(const std::string& path) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (!::CreateDirectoryW(UnixPath(folder).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
            throw std::runtime_error("cannot make the folder " + folder);
        if (slash == std::string::npos) return;
    }
}

// Runs wine_world.sh and waits for its status; its output, or an exception
// with what it wrote to its error output.
std::string RunUnix(const std::string& base, const std::vector<std::string>& arguments) {
    static std::mutex mutex;
    static int runs = 0;
    std::lock_guard lock(mutex);
    // Beside the world's folder, not in it: "remove" takes that away.
    const std::string status = base + ".run-" + std::to_string(++runs);
    const std::string output = status + ".out";
    std::wstring line = L"Z:\\bin\\sh " + Quoted(TAVRIX_WINE_WORLD_SCRIPT) + L" " + Quoted(status) + L" " +
                        Quoted(output);
    for (const std::string& argument : arguments) line += L" " + Quoted(argument);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(L"Z:\\bin\\sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process))
        throw std::runtime_error("cannot start the Unix shell: error " + std::to_string(::GetLastError()));
    // For a Unix program Wine fills `process` with no handles of it, only
    // leftovers (closing them closed our own output once): nothing to close,
    // nothing to wait on. A generous deadline: each run takes milliseconds.
    const std::wstring statusPath = UnixPath(status);
    for (int waited = 0; ::GetFileAttributesW(statusPath.c_str()) == INVALID_FILE_ATTRIBUTES; waited += 5) {
        if (waited > 60'000) throw std::runtime_error("wine_world.sh " + arguments.front() + " did not finish");
        ::Sleep(5);
    }
    const int exitStatus = std::atoi(ReadUnixFile(status).c_str());
    const std::string said = ReadUnixFile(output);
    const std::string errors = ReadUnixFile(status + ".log");
    for (const std::string& file : {status, output, status + ".log"}) ::DeleteFileW(UnixPath(file).c_str());
    if (exitStatus != 0) throw std::runtime_error("wine_world.sh " + arguments.front() + " failed: " + errors);
    return said;
}

// While any Wine world lives, the system lists only the letters the worlds
// made: the names of the other drives are taken away, and given back when
// the last world goes (or, should the program end early, with the Wine server).
class LetterScreen {
public:
    static LetterScreen& Instance() {
        static LetterScreen screen;
        return screen;
    }
    void Hold() {
        std::lock_guard lock(mutex_);
        if (holders_++ > 0) return;
        for (char letter = 'A'; letter <= 'Z'; ++letter) {
            const std::wstring name = {static_cast<wchar_t>(letter), L':'};
            wchar_t target[MAX_PATH] = {};
            if (::QueryDosDeviceW(name.c_str(), target, MAX_PATH) == 0) continue;
            if (::DefineDosDeviceW(kRemove, name.c_str(), target)) hidden_.emplace_back(name, target);
        }
    }
    void Release() {
        std::lock_guard lock(mutex_);
        if (--holders_ == 0) Restore();
    }
    ~LetterScreen() { Restore(); }

private:
    static constexpr DWORD kRemove = DDD_REMOVE_DEFINITION | DDD_RAW_TARGET_PATH | DDD_EXACT_MATCH_ON_REMOVE;

    LetterScreen() = default;
    void Restore() {
        for (const auto& [name, target] : hidden_) ::DefineDosDeviceW(DDD_RAW_TARGET_PATH, name.c_str(), target.c_str());
        hidden_.clear();
    }

    std::mutex mutex_;
    int holders_ = 0;
    std::vector<std::pair<std::wstring, std::wstring>> hidden_;
};

bool DefineLetter(char letter) {
    const std::wstring name = {static_cast<wchar_t>(letter), L':'};
    return ::DefineDosDeviceW(DDD_RAW_TARGET_PATH, name.c_str(), kDeviceName) != 0;
}

void UndefineLetter(char letter) {
    const std::wstring name = {static_cast<wchar_t>(letter), L':'};
    ::DefineDosDeviceW(DDD_REMOVE_DEFINITION | DDD_RAW_TARGET_PATH | DDD_EXACT_MATCH_ON_REMOVE, name.c_str(),
                       kDeviceName);
}

// No name, no root: no drive of anyone's under the letter.
bool LetterIsFree(char letter) {
    const std::wstring name = {static_cast<wchar_t>(letter), L':'};
    wchar_t target[MAX_PATH] = {};
    if (::QueryDosDeviceW(name.c_str(), target, MAX_PATH) != 0) return false;
    return ::GetDriveTypeW((name + L"\\").c_str()) == DRIVE_NO_ROOT_DIR;
}

class WineWorld final : public World {
public:
    WineWorld() {
        prefix_ = Environment("WINEPREFIX");
        if (prefix_.empty()) throw std::runtime_error("WINEPREFIX is not set: run under scripts/wine.sh");
        std::string root = Environment("TAVRIX_WINE_WORLD_ROOT");
        if (root.empty()) root = "/tmp";
        static int worlds = 0;
        base_ = root + "/tavrix-wine-world-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++worlds);
        MakeUnixFolders(base_);
        MakeUnixFolders(base_ + "/outside");
        for (const auto& [path, content] : kOutside) WriteUnixFile(base_ + "/outside/" + path, content);
        pageSize_ = std::strtoull(Unix({"pagesize"}).c_str(), nullptr, 10);
        if (pageSize_ == 0) throw std::runtime_error("no page size");
        LetterScreen::Instance().Hold();
    }

    ~WineWorld() override {
        std::vector<char> letters;
        for (const auto& [letter, root] : roots_) letters.push_back(letter);
        try {
            for (char letter : letters) Pull(letter);
            Unix({"remove", base_});
        } catch (const std::exception&) {
            // Left for the next start of the host; the test has its result already.
        }
        LetterScreen::Instance().Release();
    }

    DriveTable& Table() override { return table_; }
    DiskPort& Disk() override { return disk_; }

    char Plug(const NewVolume& volume) override {
        const char letter = FreeLetter(Upper(volume.letter));
        const std::string root = NewRoot(volume);
        Unix({"link", prefix_, std::string{Lower(letter)}, root});
        roots_[letter] = root;
        if (!DefineLetter(letter)) throw std::runtime_error(std::string("cannot name the drive ") + letter + ":");
        return letter;
    }

    // The new link renamed over the old one; the old volume then detached.
    char Swap(char letter, const NewVolume& volume) override {
        letter = Upper(letter);
        auto old = roots_.find(letter);
        if (old == roots_.end()) throw std::runtime_error(std::string("no volume of the world at ") + letter + ":");
        const std::string root = NewRoot(volume);
        Unix({"link", prefix_, std::string{Lower(letter)}, root});
        Unix({"unmount", old->second});
        old->second = root;
        return letter;
    }

    void Pull(char letter) override {
        letter = Upper(letter);
        auto it = roots_.find(letter);
        if (it == roots_.end()) return;
        UndefineLetter(letter);
        Unix({"unlink", prefix_, std::string{Lower(letter)}});
        Unix({"unmount", it->second});
        roots_.erase(it);
    }

    std::string CannotArrangeLabel(const NewVolume&) const override {
        return "Wine reads labels through its mount manager, which knows only the drives linked before the Wine "
               "server started: for a drive linked later GetVolumeInformationW fails (error 1)";
    }
    std::string CannotArrangeSize(const NewVolume& volume) const override {
        if (volume.totalBytes % pageSize_ == 0) return {};
        return "a tmpfs comes in whole pages of " + std::to_string(pageSize_) + " bytes: no volume of " +
               std::to_string(volume.totalBytes) + " bytes";
    }
    std::string CannotArrangeType(const NewVolume& volume) const override {
        if (volume.type == DriveType::kFixed) return {};
        return "Wine's mount manager takes drive types from the registry when the Wine server starts and knows "
               "nothing of a drive linked later, which Wine then calls fixed";
    }
    std::string CannotSetLabels() const override {
        return "SetVolumeLabelW writes the label, but GetVolumeInformationW asks Wine's mount manager, which knows "
               "no drive linked after the Wine server started";
    }
    std::string CannotOpenVolumes() const override {
        return "\\\\.\\E: opens only a volume device of Wine's mount manager, which makes none for a drive linked "
               "after the Wine server started (error 3)";
    }
    std::string CannotEject() const override { return CannotOpenVolumes(); }
    std::string CannotRemoveFifos() const override {
        return "Wine refuses every removal of a Unix FIFO (DeleteFileW and deletion by handle alike)";
    }
    std::string CannotWatch() const override {
        return "Wine's mount manager sends no WM_DEVICECHANGE when a drive is linked or unlinked";
    }
    std::string CannotHold(EntryKind) const override { return {}; }
    std::string CannotReplace(EntryKind kind) const override {
        if (kind == EntryKind::kFifo) return "Wine refuses to rename a file over a FIFO";
        if (kind == EntryKind::kFolderLinkOut) return "Windows holds a link to a folder as a folder, which no file replaces";
        return {};
    }
    std::string CannotRewriteInOneOpening() const override { return {}; }

    std::map<std::string, std::string> Outside() const override {
        std::map<std::string, std::string> tree;
        AddTree(base_ + "/outside", "", tree);
        return tree;
    }

    void Unblock(char letter, const std::string& path) override {
        auto it = roots_.find(Upper(letter));
        if (it != roots_.end()) Unix({"unblock", it->second + "/" + path});
    }

private:
    static char Lower(char letter) { return static_cast<char>(letter - 'A' + 'a'); }

    std::string Unix(const std::vector<std::string>& arguments) const { return RunUnix(base_, arguments); }

    // The letter asked for when it is free, or the next free one after it.
    static char FreeLetter(char asked) {
        if (asked < kFirstLetter || asked > kLastLetter) asked = kFirstLetter;
        for (char letter = asked;;) {
            if (LetterIsFree(letter)) return letter;
            letter = letter == kLastLetter ? kFirstLetter : static_cast<char>(letter + 1);
            if (letter == asked) throw std::runtime_error("no free drive letter");
        }
    }

    // A fresh tmpfs holding `volume`'s entries; links lead into "outside".
    std::string NewRoot(const NewVolume& volume) {
        const std::string root = base_ + "/volume-" + std::to_string(++volumes_);
        Unix({"mount", root, std::to_string(volume.totalBytes)});
        for (const Entry& e : volume.entries) {
            const std::string at = root + "/" + e.path;
            if (const std::size_t slash = at.rfind('/'); slash > root.size()) MakeUnixFolders(at.substr(0, slash));
            switch (e.kind) {
                case EntryKind::kFile: WriteUnixFile(at, e.content); break;
                case EntryKind::kFolder: MakeUnixFolders(at); break;
                case EntryKind::kFifo: Unix({"fifo", at}); break;
                case EntryKind::kLinkOut: Unix({"symlink", base_ + "/outside/secret", at}); break;
                case EntryKind::kFolderLinkOut: Unix({"symlink", base_ + "/outside", at}); break;
            }
        }
        return root;
    }

    static void AddTree(const std::string& folder, const std::string& below, std::map<std::string, std::string>& tree) {
        WIN32_FIND_DATAW found{};
        HANDLE search = ::FindFirstFileW((UnixPath(folder) + L"\\*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return;
        do {
            const std::wstring wide = found.cFileName;
            if (wide == L"." || wide == L"..") continue;
            const std::string name(wide.begin(), wide.end());
            const std::string path = below.empty() ? name : below + "/" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                AddTree(folder + "/" + name, path, tree);
            } else {
                tree[path] = ReadUnixFile(folder + "/" + name);
            }
        } while (::FindNextFileW(search, &found));
        ::FindClose(search);
    }

    std::string prefix_;
    std::string base_;
    std::uint64_t pageSize_ = 0;
    std::map<char, std::string> roots_;  // letter -> root of its volume
    int volumes_ = 0;
    WinDriveTable table_;
    WinDisk disk_{table_};
};

}  // namespace

std::vector<WorldKind> AllWorlds() {
    return {
        {"Memory", MakeMemoryWorld},
        {"Wine", [] { return std::unique_ptr<World>(new WineWorld); }},
    };
}

}  // namespace tavrix::contract
