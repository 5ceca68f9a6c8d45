#include "win_disk.h"

#include <windows.h>
// <windows.h> names CreateDirectoryW this way; the port's own name is meant here.
#undef CreateDirectory

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <sstream>

#include "disk_through.h"
#include "folder_drives.h"
#include "ports/device_path.h"
#include "unix_shell.h"
#include "volume_name_fake.h"
#include "win_drive_table.h"

namespace tavrix {
namespace {

using test::FolderDrives;
using test::ReadThrough;
using test::RunUnix;
using test::UnderWine;
using test::UnixFolder;
using test::WindowsPathOf;

constexpr OpenMode kModes[] = {OpenMode::kRead, OpenMode::kCreate, OpenMode::kExistingWrite};

// What one name of a FAT disk may hold, and a folder name long enough that a
// few of them pass MAX_PATH.
constexpr std::size_t kLongestName = 255;
constexpr std::size_t kLongFolderName = 220;
const std::wstring kVolume = L"\\\\?\\Volume{0e6f2a31-7c55-11ee-b962-0242ac120002}\\";

// A name of exactly kLongestName characters: `letter` over and over, ".bin".
std::string LongestName(char letter) { return std::string(kLongestName - 4, letter) + ".bin"; }

TEST(PathBelow, NamesJoinedBelowTheRoot) {
    const std::string longest = LongestName('f');
    const std::string folder(kLongFolderName, 'd');
    const std::wstring wideLongest(longest.begin(), longest.end());
    const std::wstring wideFolder(folder.begin(), folder.end());
    const struct {
        std::wstring root;
        std::vector<std::string> names;
        std::wstring path;
    } kCases[] = {
        {L"E:\\", {}, L"E:\\"},
        {L"E:\\", {"a.bin"}, L"E:\\a.bin"},
        {L"E:\\", {"Function", "code", "a.p1"}, L"E:\\Function\\code\\a.p1"},
        {kVolume, {}, kVolume},
        {kVolume, {"Function", "code", "a.p1"}, kVolume + L"Function\\code\\a.p1"},
        {L"E:\\", {"caf\xC3\xA9", "\xE2\x82\xAC"}, L"E:\\caf\u00E9\\\u20AC"},
        // Past MAX_PATH, below either kind of root, whole.
        {L"\\\\?\\E:\\",
         {folder, folder, longest},
         L"\\\\?\\E:\\" + wideFolder + L"\\" + wideFolder + L"\\" + wideLongest},
        {kVolume,
         {folder, folder, folder, folder, longest},
         kVolume + wideFolder + L"\\" + wideFolder + L"\\" + wideFolder + L"\\" + wideFolder + L"\\" + wideLongest},
    };
    for (const auto& c : kCases) EXPECT_EQ(PathBelow(c.root, c.names), c.path) << c.names.size() << " names";
}

// Roots whose paths must pass MAX_PATH: those of a letter or a share get the
// long form; a volume's name has it already.
TEST(LongFormOf, TheFormThatPassesMaxPath) {
    const struct {
        const char* name;
        std::wstring root;
        std::wstring longForm;
    } kCases[] = {
        {.name = "a drive's root", .root = L"E:\\", .longForm = L"\\\\?\\E:\\"},
        {.name = "in lower case", .root = L"e:\\", .longForm = L"\\\\?\\e:\\"},
        {.name = "a folder for a root", .root = L"Z:\\tmp\\x\\e\\", .longForm = L"\\\\?\\Z:\\tmp\\x\\e\\"},
        {.name = "slashes for backslashes", .root = L"Z:/tmp/x/e/", .longForm = L"\\\\?\\Z:\\tmp\\x\\e\\"},
        {.name = "a share", .root = L"\\\\server\\share\\", .longForm = L"\\\\?\\UNC\\server\\share\\"},
        {.name = "a volume's name", .root = kVolume, .longForm = kVolume},
        {.name = "the long form already", .root = L"\\\\?\\E:\\", .longForm = L"\\\\?\\E:\\"},
        {.name = "a device", .root = L"\\\\.\\E:\\", .longForm = L"\\\\.\\E:\\"},
        {.name = "no drive", .root = L"e\\", .longForm = L"e\\"},
        {.name = "a letter alone", .root = L"E:", .longForm = L"E:"},
    };
    for (const auto& c : kCases) EXPECT_EQ(LongFormOf(c.root), c.longForm) << c.name;
}

// A handle's real path against its drive root's, in each way the system
// names them: a final path (drive letter), a volume's name, an object's name
// on Windows and under Wine.
TEST(LiesBelow, ANameInsideTheRootOnly) {
    const std::wstring kDeep = L"\\" + std::wstring(kLongFolderName, L'd') + L"\\" + std::wstring(kLongestName, L'f');
    const struct {
        const char* name;
        std::wstring path;
        std::wstring root;
        bool below;
    } kCases[] = {
        {.name = "a file of the drive", .path = L"\\\\?\\E:\\a.bin", .root = L"\\\\?\\E:\\", .below = true},
        {.name = "a file deep in it", .path = L"\\\\?\\E:" + kDeep, .root = L"\\\\?\\E:\\", .below = true},
        {.name = "the root itself", .path = L"\\\\?\\E:\\", .root = L"\\\\?\\E:\\", .below = false},
        {.name = "another drive", .path = L"\\\\?\\F:\\a.bin", .root = L"\\\\?\\E:\\", .below = false},
        {.name = "a root with no closing backslash", .path = L"\\\\?\\E:\\a.bin", .root = L"\\\\?\\E:", .below = true},
        {.name = "a folder's root",
         .path = L"\\\\?\\Z:\\tmp\\x\\e\\a.bin",
         .root = L"\\\\?\\Z:\\tmp\\x\\e",
         .below = true},
        {.name = "that folder itself",
         .path = L"\\\\?\\Z:\\tmp\\x\\e\\",
         .root = L"\\\\?\\Z:\\tmp\\x\\e",
         .below = false},
        {.name = "a folder beside it that begins like it",
         .path = L"\\\\?\\Z:\\tmp\\x\\e2\\a.bin",
         .root = L"\\\\?\\Z:\\tmp\\x\\e",
         .below = false},
        {.name = "outside it",
         .path = L"\\\\?\\Z:\\tmp\\x\\outside\\secret",
         .root = L"\\\\?\\Z:\\tmp\\x\\e",
         .below = false},
        {.name = "another case is another folder",
         .path = L"\\\\?\\Z:\\tmp\\x\\E\\a.bin",
         .root = L"\\\\?\\Z:\\tmp\\x\\e",
         .below = false},
        {.name = "a volume's name", .path = kVolume + L"Function\\a.p1", .root = kVolume, .below = true},
        {.name = "another volume's name",
         .path = L"\\\\?\\Volume{11111111-7c55-11ee-b962-0242ac120002}\\a.bin",
         .root = kVolume,
         .below = false},
        {.name = "an object's name",
         .path = L"\\Device\\HarddiskVolume3" + kDeep,
         .root = L"\\Device\\HarddiskVolume3\\",
         .below = true},
        {.name = "a volume whose number begins like it",
         .path = L"\\Device\\HarddiskVolume31\\a.bin",
         .root = L"\\Device\\HarddiskVolume3",
         .below = false},
        {.name = "Wine's object name", .path = L"\\??\\E:" + kDeep, .root = L"\\??\\E:\\", .below = true},
        {.name = "Wine's object name of another drive",
         .path = L"\\??\\O:\\a.bin",
         .root = L"\\??\\E:\\",
         .below = false},
        {.name = "one way against the other", .path = L"\\??\\E:\\a.bin", .root = L"\\\\?\\E:\\", .below = false},
        {.name = "no path", .path = L"", .root = L"\\\\?\\E:\\", .below = false},
        {.name = "no root", .path = L"\\\\?\\E:\\a.bin", .root = L"", .below = false},
    };
    for (const auto& c : kCases) EXPECT_EQ(LiesBelow(c.path, c.root), c.below) << c.name;
}

// The whole of a host folder as the host sees it (type, path, size, link
// target, content of the small files): what changed there shows.
std::string Snapshot(const std::string& folder) {
    const std::string listing = folder + ".listing";
    if (!RunUnix("cd " + folder + " && find . -printf '%y %p %s %l\\n' | sort > " + listing +
                 " && find . -type f -size -1k -exec md5sum {} + | sort >> " + listing))
        return "<no listing>";
    std::stringstream all;
    all << std::ifstream(std::filesystem::path(WindowsPathOf(listing))).rdbuf();
    ::DeleteFileW(WindowsPathOf(listing).c_str());
    return all.str();
}

// Drive E: is the folder "e" of a host folder; "outside" lies beside it.
class WinDiskOnAFolder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host_.made()) << "no folder on the host";
        ASSERT_TRUE(Unix("mkdir e outside && echo secret > outside/secret"));
        drives_.Map('E', host_.windowsPath() + L"\\e\\");
    }

    bool Unix(const std::string& command) { return RunUnix("cd " + host_.path() + " && " + command); }
    std::string Drive() const { return host_.path() + "/e"; }
    std::string Outside() const { return host_.path() + "/outside"; }

    UnixFolder host_;
    FolderDrives drives_;
    WinDisk disk_{drives_};
};

// Names that Windows would take for something else (a device, a stream of
// another file, a shorter name, a pattern): refused before the disk is asked.
TEST_F(WinDiskOnAFolder, NamesRefusedAsUnsafeNeverReachTheDisk) {
    ASSERT_TRUE(Unix("cd e && echo a > a && echo t > trail && echo n > nul.txt && mkdir dir"));
    const std::string before = Snapshot(Drive());
    const char* const kNames[] = {
        "CON", "nul.txt", "Com1", "lpt9.bin", "a:stream", "a::$DATA", "trail.", "trail ", "a*",
        "a?",  "a\"b",    "a<b",  "a>b",      "a|b",      "tab\tname",
    };
    for (const char* name : kNames) {
        SCOPED_TRACE(name);
        ASSERT_FALSE(IsSafeName(name)) << "refused by the port's own rule";
        const std::string path = "E:/" + std::string(name);
        const std::string inFolder = "E:/dir/" + std::string(name);
        EXPECT_FALSE(disk_.PathFileExists(path));
        for (OpenMode mode : kModes) {
            EXPECT_EQ(disk_.Open(path, mode), nullptr) << static_cast<int>(mode);
            EXPECT_EQ(disk_.Open(inFolder, mode), nullptr) << static_cast<int>(mode);
        }
        EXPECT_EQ(disk_.Open(path + "/x.bin", OpenMode::kCreate), nullptr) << "as a folder on the way";
        EXPECT_FALSE(disk_.CreateDirectory(path));
        EXPECT_FALSE(disk_.RenameFile("E:/a", path));
        EXPECT_FALSE(disk_.RenameFile(path, "E:/moved"));
        EXPECT_FALSE(disk_.RemoveFile(path));
    }
    EXPECT_EQ(Snapshot(Drive()), before);
    EXPECT_EQ(ReadThrough(disk_, "E:/trail"), "t\n") << "the disk itself still serves";
}

// Wine marks a host link to a folder as a reparse point (in the attributes
// of its path); neither it nor a folder on the way through it is followed.
TEST_F(WinDiskOnAFolder, LinksToFoldersAreNotFollowed) {
    ASSERT_TRUE(Unix("ln -s ../outside e/out && mkdir e/x && ln -s ../../outside e/x/out"));
    const std::string outside = Snapshot(Outside());
    const std::string drive = Snapshot(Drive());
    const struct {
        const char* name;
        std::function<bool(DiskPort&)> succeeds;
    } kAttempts[] = {
        {"see through it", [](DiskPort& d) { return d.PathFileExists("E:/out/secret"); }},
        {"read through it", [](DiskPort& d) { return d.Open("E:/out/secret", OpenMode::kRead) != nullptr; }},
        {"write through it", [](DiskPort& d) { return d.Open("E:/out/secret", OpenMode::kExistingWrite) != nullptr; }},
        {"create through it", [](DiskPort& d) { return d.Open("E:/out/new", OpenMode::kCreate) != nullptr; }},
        {"make a folder through it", [](DiskPort& d) { return d.CreateDirectory("E:/out/made"); }},
        {"rename through it", [](DiskPort& d) { return d.RenameFile("E:/out/secret", "E:/out/taken"); }},
        {"remove through it", [](DiskPort& d) { return d.RemoveFile("E:/out/secret"); }},
        {"read through one in a folder", [](DiskPort& d) { return d.Open("E:/x/out/secret", OpenMode::kRead) != nullptr; }},
        {"create through one in a folder",
         [](DiskPort& d) { return d.Open("E:/x/out/new", OpenMode::kCreate) != nullptr; }},
        {"open the link for reading", [](DiskPort& d) { return d.Open("E:/out", OpenMode::kRead) != nullptr; }},
        {"open the link for writing", [](DiskPort& d) { return d.Open("E:/out", OpenMode::kExistingWrite) != nullptr; }},
        {"create over the link", [](DiskPort& d) { return d.Open("E:/out", OpenMode::kCreate) != nullptr; }},
        {"make a folder over the link", [](DiskPort& d) { return d.CreateDirectory("E:/out"); }},
        {"rename the link", [](DiskPort& d) { return d.RenameFile("E:/out", "E:/taken"); }},
    };
    for (const auto& attempt : kAttempts) EXPECT_FALSE(attempt.succeeds(disk_)) << attempt.name;
    EXPECT_TRUE(disk_.PathFileExists("E:/out")) << "the link itself is there";
    EXPECT_TRUE(disk_.PathFileExists("E:/x/out"));
    EXPECT_EQ(Snapshot(Outside()), outside);
    EXPECT_EQ(Snapshot(Drive()), drive);
}

// Wine 8 opens a host FIFO without waiting and gives a pipe handle; the disk
// refuses it before that, as Wine lists it but cannot give its attributes.
// (Nor can it delete or rename one: both fail with ERROR_INVALID_PARAMETER.)
TEST_F(WinDiskOnAFolder, AFifoIsThereButNeverOpened) {
    ASSERT_TRUE(Unix("mkfifo e/fifo"));
    for (OpenMode mode : kModes) {
        SCOPED_TRACE(static_cast<int>(mode));
        std::future<bool> opened =
            std::async(std::launch::async, [&] { return disk_.Open("E:/fifo", mode) != nullptr; });
        if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "opening waits";
            RunUnix("echo > " + Drive() + "/fifo");
        }
        EXPECT_FALSE(opened.get());
    }
    EXPECT_TRUE(disk_.PathFileExists("E:/fifo"));
    EXPECT_FALSE(disk_.RenameFile("E:/fifo", "E:/a.bin")) << "no file to give a name";
    EXPECT_FALSE(disk_.PathFileExists("E:/a.bin"));
    EXPECT_TRUE(Unix("test -p e/fifo")) << "still a FIFO, not replaced by a created file";
}

// Wine shows a link to a file as that file, even on the drive's own volume
// (here the host's): what it leads to is neither read, emptied, moved nor
// removed, and removing the link takes the link alone.
TEST_F(WinDiskOnAFolder, LinksToFilesAreNotFollowed) {
    ASSERT_TRUE(Unix("ln -s ../outside/secret e/link && echo a > e/a"));
    const std::string outside = Snapshot(Outside());
    for (OpenMode mode : kModes) EXPECT_EQ(disk_.Open("E:/link", mode), nullptr) << static_cast<int>(mode);
    EXPECT_FALSE(disk_.RenameFile("E:/link", "E:/taken"));
    EXPECT_FALSE(disk_.PathFileExists("E:/taken"));
    EXPECT_EQ(Snapshot(Outside()), outside);
    EXPECT_TRUE(disk_.RemoveFile("E:/link"));
    EXPECT_TRUE(Unix("test ! -L e/link && test ! -e e/link"));
    EXPECT_EQ(Snapshot(Outside()), outside) << "the link's target stays";
    EXPECT_EQ(ReadThrough(disk_, "E:/a"), "a\n");
    EXPECT_TRUE(disk_.RemoveFile("E:/a")) << "a file of the drive goes";
    EXPECT_TRUE(Unix("test ! -e e/a && test -z $(ls -A e)")) << "nothing left behind";
}

// A link leading nowhere is no missing name: creating over it would make
// its target, outside the drive.
TEST_F(WinDiskOnAFolder, CreatingOverALinkLeadingNowhereMakesNothing) {
    ASSERT_TRUE(Unix("ln -s ../outside/new e/dangling"));
    const std::string outside = Snapshot(Outside());
    EXPECT_EQ(disk_.Open("E:/dangling", OpenMode::kCreate), nullptr);
    EXPECT_EQ(Snapshot(Outside()), outside) << "nothing made out there";
    EXPECT_TRUE(Unix("test -L e/dangling")) << "the link stays as it was";
}

// ---- what a FAT disk holds: the longest names, deep folders

// Where the folder at `path` really is, as the system names it now.
std::wstring FinalPathOfFolder(const std::wstring& path) {
    const HANDLE folder = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return {};
    wchar_t name[MAX_PATH] = {};
    const DWORD n = ::GetFinalPathNameByHandleW(folder, name, MAX_PATH, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    ::CloseHandle(folder);
    return n > 0 && n < MAX_PATH ? std::wstring(name, n) : std::wstring();
}

// Waits (a generous deadline) until the system names the folder at `path`
// as `named` wants it.
bool WaitUntilNamed(const std::wstring& path, const std::function<bool(const std::wstring&)>& named) {
    for (int waited = 0; waited < 10'000; waited += 50) {
        if (named(FinalPathOfFolder(path))) return true;
        ::Sleep(50);
    }
    return false;
}

// A free drive letter of Wine's (from P: down to G:), led to a host folder
// while this lives; none (0) where there is no Wine or no free letter. Wine
// sees the drives again at most once a second, and names the folder's files
// (and gives them the serial number) of the drive it saw them on: the letter
// is handed out once Wine names the folder as its root, and taken back once
// it no longer does.
class LinkedLetter {
public:
    explicit LinkedLetter(const std::string& target) : target_(WindowsPathOf(target)) {
        wchar_t prefix[MAX_PATH] = {};
        if (!UnderWine() || ::GetEnvironmentVariableW(L"WINEPREFIX", prefix, MAX_PATH) == 0) return;
        char letter = 0;
        for (char l = 'P'; l >= 'G' && letter == 0; --l) {
            const wchar_t root[] = {static_cast<wchar_t>(l), L':', L'\\', L'\0'};
            if (::GetDriveTypeW(root) == DRIVE_NO_ROOT_DIR) letter = l;
        }
        if (letter == 0) return;
        std::string prefixPath;
        for (const wchar_t* c = prefix; *c; ++c) prefixPath += static_cast<char>(*c);
        link_ = prefixPath + "/dosdevices/" + static_cast<char>(letter - 'A' + 'a') + ":";
        root_ = {L'\\', L'\\', L'?', L'\\', static_cast<wchar_t>(letter), L':', L'\\'};
        if (RunUnix("ln -sfn " + target + " " + link_) &&
            WaitUntilNamed(target_, [&](const std::wstring& name) { return name == root_; }))
            letter_ = letter;
    }
    ~LinkedLetter() {
        if (link_.empty()) return;
        RunUnix("rm -f " + link_);
        WaitUntilNamed(target_, [&](const std::wstring& name) { return name != root_; });
    }
    LinkedLetter(const LinkedLetter&) = delete;
    LinkedLetter& operator=(const LinkedLetter&) = delete;

    char letter() const { return letter_; }

private:
    std::wstring target_;
    std::string link_;
    std::wstring root_;  // as the system names it: "\\?\G:\"
    char letter_ = 0;
};

// Deeper and deeper trees of folders of kLongFolderName characters, each
// ending in a file of the longest name: every operation of the disk serves
// them as it serves a short path, and leaves no file behind.
void ExpectDeepTreesServed(DiskPort& disk, char letter, const std::string& hostRoot, char tag) {
    const struct {
        const char* name;
        std::size_t folders;
        std::size_t atLeast;  // characters in the path of the file
    } kDepths[] = {
        {.name = "past MAX_PATH", .folders = 1, .atLeast = 470},
        {.name = "past a thousand characters", .folders = 4, .atLeast = 1000},
        {.name = "a few thousand characters", .folders = 12, .atLeast = 2500},
    };
    const std::string fileName = LongestName('f');
    const std::string movedName = LongestName('m');
    for (std::size_t i = 0; i < std::size(kDepths); ++i) {
        const auto& depth = kDepths[i];
        SCOPED_TRACE(depth.name);
        const std::string folderName = std::string{tag} + std::to_string(i) + std::string(kLongFolderName - 2, 'd');
        std::string folder{letter, ':'};
        std::string hostFolder = hostRoot;
        for (std::size_t level = 0; level < depth.folders; ++level) {
            folder += "/" + folderName;
            hostFolder += "/" + folderName;
            ASSERT_TRUE(disk.CreateDirectory(folder)) << "level " << level;
            EXPECT_FALSE(disk.CreateDirectory(folder)) << "there already";
        }
        const std::string file = folder + "/" + fileName;
        const std::string moved = folder + "/" + movedName;
        ASSERT_GE(file.size(), depth.atLeast);
        EXPECT_TRUE(disk.PathFileExists(folder));

        std::unique_ptr<DiskFile> made = disk.Open(file, OpenMode::kCreate);
        ASSERT_NE(made, nullptr);
        EXPECT_TRUE(WriteDurablyAndClose(*made, std::string_view("deep")));
        EXPECT_TRUE(disk.FlushVolume(file));
        EXPECT_TRUE(disk.PathFileExists(file));
        EXPECT_EQ(disk.FileNames(folder), std::vector<std::string>{fileName});
        EXPECT_EQ(ReadThrough(disk, file), "deep");

        std::unique_ptr<DiskFile> written = disk.Open(file, OpenMode::kExistingWrite);
        ASSERT_NE(written, nullptr);
        EXPECT_TRUE(WriteDurablyAndClose(*written, std::string_view("DE")));
        EXPECT_EQ(ReadThrough(disk, file), "DEep");
        std::unique_ptr<DiskFile> remade = disk.Open(file, OpenMode::kCreate);
        ASSERT_NE(remade, nullptr);
        EXPECT_TRUE(WriteDurablyAndClose(*remade, std::string_view("new")));

        EXPECT_TRUE(disk.RenameFile(file, moved));
        EXPECT_TRUE(disk.FlushVolume(folder));
        EXPECT_FALSE(disk.PathFileExists(file));
        EXPECT_EQ(ReadThrough(disk, moved), "new");
        EXPECT_TRUE(RunUnix("grep -qx new " + hostFolder + "/" + movedName)) << "where the host has it";

        EXPECT_TRUE(disk.RemoveFile(moved));
        EXPECT_FALSE(disk.PathFileExists(moved));
        EXPECT_EQ(disk.FileNames(folder), std::vector<std::string>{});
        EXPECT_TRUE(RunUnix("test $(find " + hostRoot + "/" + folderName + " -type f | wc -l) -eq 0"))
            << "no file left";
    }
}

TEST_F(WinDiskOnAFolder, DeepTreesAndTheLongestNames) {
    ExpectDeepTreesServed(disk_, 'E', Drive(), 'p');
    const std::unique_ptr<DiskPort> pinned = disk_.PinVolume('E');
    ExpectDeepTreesServed(*pinned, 'E', Drive(), 'v');
}

// The same below a volume's name ("\\?\Volume{...}\"), where Windows roots a
// pinned view: through a fake of the volume calls, as Wine names no volume.
TEST_F(WinDiskOnAFolder, DeepTreesBelowAVolumesName) {
    const test::VolumeNameFake fake(host_.windowsPath() + L"\\e\\");
    const std::unique_ptr<DiskPort> pinned = disk_.PinVolume('E');
    ASSERT_EQ(static_cast<const WinDisk&>(*pinned).PinnedRoot(), test::VolumeNameFake::kName);
    ExpectDeepTreesServed(*pinned, 'E', Drive(), 'n');
}

// The same below a drive letter's own root ("G:\"), through the system's
// drive table, by the plain disk and by a pinned view.
TEST_F(WinDiskOnAFolder, DeepTreesBelowADriveLettersRoot) {
    if (!UnderWine()) GTEST_SKIP() << "links a Wine drive letter";
    ASSERT_TRUE(Unix("mkdir g"));
    const LinkedLetter linked(host_.path() + "/g");
    ASSERT_NE(linked.letter(), 0) << "no free drive letter";
    WinDriveTable drives;
    WinDisk disk(drives);
    ExpectDeepTreesServed(disk, linked.letter(), host_.path() + "/g", 'p');
    const std::unique_ptr<DiskPort> pinned = disk.PinVolume(linked.letter());
    ExpectDeepTreesServed(*pinned, linked.letter(), host_.path() + "/g", 'v');
}

// Wine names a file after the deepest drive that holds it: in a folder of
// the drive that another letter leads to, a file is named on that letter,
// so the disk's check refuses a file it has just made there. Nothing of it
// is left, and a file that was there is neither emptied nor written.
TEST_F(WinDiskOnAFolder, AFileMadeAndThenRefusedIsRemoved) {
    if (!UnderWine()) GTEST_SKIP() << "links a Wine drive letter";
    ASSERT_TRUE(Unix("mkdir e/sub && echo old > e/sub/old.bin"));
    {
        const LinkedLetter other(Drive() + "/sub");
        ASSERT_NE(other.letter(), 0) << "no free drive letter";
        EXPECT_EQ(disk_.Open("E:/sub/new.bin", OpenMode::kCreate), nullptr) << "lies on another letter";
        EXPECT_TRUE(Unix("test ! -e e/sub/new.bin")) << "what was made is removed";
        for (OpenMode mode : kModes) EXPECT_EQ(disk_.Open("E:/sub/old.bin", mode), nullptr) << static_cast<int>(mode);
        EXPECT_TRUE(Unix("grep -qx old e/sub/old.bin && test $(ls e/sub | wc -l) -eq 1")) << "as it was";
    }
    std::unique_ptr<DiskFile> made = disk_.Open("E:/sub/new.bin", OpenMode::kCreate);
    ASSERT_NE(made, nullptr) << "without the other letter, the same file is made and kept";
    EXPECT_TRUE(WriteDurablyAndClose(*made, std::string_view("new")));
    EXPECT_TRUE(Unix("grep -qx new e/sub/new.bin"));
}

// The names listed are those Open opens there, and only those: beside what
// the contract suite checks, a hidden file and one of the longest name are
// files; a link leading nowhere is none.
TEST_F(WinDiskOnAFolder, FileNamesAreWhatOpenOpens) {
    const std::string longest = LongestName('f');
    ASSERT_TRUE(Unix("cd e && echo a > a.bin && echo h > hidden.bin && echo l > " + longest +
                     " && mkdir folder && mkfifo fifo && ln -s ../outside/secret link && ln -s ../outside out && "
                     "ln -s ../outside/new dangling"));
    ASSERT_TRUE(::SetFileAttributesW((host_.windowsPath() + L"\\e\\hidden.bin").c_str(), FILE_ATTRIBUTE_HIDDEN));
    std::optional<std::vector<std::string>> names = disk_.FileNames("E:");
    ASSERT_TRUE(names.has_value());
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{"a.bin", longest, "hidden.bin"}));
    for (const std::string& name : {longest, std::string("a.bin"), std::string("hidden.bin")})
        EXPECT_NE(ReadThrough(disk_, "E:/" + name), std::nullopt) << name;
    for (const char* name : {"folder", "fifo", "link", "out", "dangling"})
        EXPECT_EQ(disk_.Open("E:/" + std::string(name), OpenMode::kRead), nullptr) << name;
}

// A folder as large as a large tree's: every file listed.
TEST_F(WinDiskOnAFolder, FileNamesOfALargeFolder) {
    constexpr int kFiles = 1500;
    ASSERT_TRUE(
        Unix("mkdir e/big && cd e/big && for i in $(seq " + std::to_string(kFiles) + "); do : > f$i.bin; done"));
    std::optional<std::vector<std::string>> names = disk_.FileNames("E:/big");
    ASSERT_TRUE(names.has_value());
    std::vector<std::string> expected;
    for (int i = 1; i <= kFiles; ++i) expected.push_back("f" + std::to_string(i) + ".bin");
    std::sort(expected.begin(), expected.end());
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, expected);
}

// ---- the volume's lock

constexpr char kLockName[] = "~tavrix-update.lock";
constexpr wchar_t kLockRootVariable[] = L"TAVRIX_TEST_LOCK_ROOT";
// The exit code of the other process: this plus the VolumeLock it got.
constexpr DWORD kLockExitBase = 40;

// This program started again by LockInAnotherProcess does this alone,
// before any test: takes the lock of the folder drive named in
// kLockRootVariable and ends as a killed job does, holding whatever it took;
// its exit code tells what it got.
[[maybe_unused]] const bool kStartedToTakeTheLock = [] {
    wchar_t root[MAX_PATH] = {};
    if (::GetEnvironmentVariableW(kLockRootVariable, root, MAX_PATH) == 0) return false;
    FolderDrives drives;
    drives.Map('E', root);
    WinDisk disk(drives);
    const std::unique_ptr<DiskPort> view = disk.PinVolume('E');
    ::TerminateProcess(::GetCurrentProcess(), kLockExitBase + static_cast<DWORD>(view->LockVolume()));
    return true;
}();

// What a view of the folder drive at `root` gets from LockVolume in another
// process of this program (which is then killed); nullopt when it could not
// be run.
std::optional<VolumeLock> LockInAnotherProcess(const std::wstring& root) {
    std::wstring program(32768, L'\0');
    program.resize(::GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size())));
    std::wstring line = L"\"" + program + L"\"";
    SECURITY_ATTRIBUTES inherited{
        .nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = nullptr, .bInheritHandle = TRUE};
    const HANDLE nowhere = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         &inherited, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = nowhere;
    PROCESS_INFORMATION process{};
    ::SetEnvironmentVariableW(kLockRootVariable, root.c_str());
    const bool started =
        ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    ::SetEnvironmentVariableW(kLockRootVariable, nullptr);
    if (nowhere != INVALID_HANDLE_VALUE) ::CloseHandle(nowhere);
    if (!started) return std::nullopt;
    const bool ended = ::WaitForSingleObject(process.hProcess, 60'000) == WAIT_OBJECT_0;
    if (!ended) ::TerminateProcess(process.hProcess, 1);
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    if (!ended || code < kLockExitBase || code > kLockExitBase + static_cast<DWORD>(VolumeLock::kUnavailable))
        return std::nullopt;
    return static_cast<VolumeLock>(code - kLockExitBase);
}

// One view at a time holds the volume: no other view, of this disk, of
// another disk of this program or of another process, gets it meanwhile,
// and nothing else the disk does trips over its lock file. It goes with the
// view, and a holder that is killed leaves none.
TEST_F(WinDiskOnAFolder, LockVolumeKeepsEveryOtherJobOut) {
    ASSERT_TRUE(Unix("echo a > e/a.bin && echo b > e/b.tmp"));
    const std::wstring root = host_.windowsPath() + L"\\e\\";
    const std::string lock = std::string("E:/") + kLockName;
    EXPECT_EQ(disk_.LockVolume(), VolumeLock::kUnavailable) << "the plain disk pins nothing";
    EXPECT_EQ(disk_.PinVolume('F')->LockVolume(), VolumeLock::kUnavailable) << "pinned to no volume";

    std::unique_ptr<DiskPort> holder = disk_.PinVolume('E');
    ASSERT_EQ(holder->LockVolume(), VolumeLock::kTaken);
    EXPECT_EQ(holder->LockVolume(), VolumeLock::kTaken) << "the holder keeps it";
    EXPECT_TRUE(Unix(std::string("test -f e/") + kLockName)) << "a file in the volume's root";
    const DWORD attributes =
        ::GetFileAttributesW((root + std::wstring(kLockName, kLockName + std::size(kLockName) - 1)).c_str());
    EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN)) << attributes;

    FolderDrives otherDrives;
    otherDrives.Map('E', root);
    WinDisk otherDisk(otherDrives);
    EXPECT_EQ(disk_.PinVolume('E')->LockVolume(), VolumeLock::kHeld) << "another view of this disk";
    EXPECT_EQ(otherDisk.PinVolume('E')->LockVolume(), VolumeLock::kHeld) << "another disk of this program";
    EXPECT_EQ(LockInAnotherProcess(root), VolumeLock::kHeld) << "another process";

    const std::optional<std::vector<std::string>> names = holder->FileNames("E:");
    ASSERT_TRUE(names.has_value()) << "the root is listed as before";
    EXPECT_NE(std::find(names->begin(), names->end(), "a.bin"), names->end());
    std::unique_ptr<DiskFile> made = holder->Open("E:/made.bin", OpenMode::kCreate);
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(WriteDurablyAndClose(*made, std::string_view("made")));
    EXPECT_TRUE(holder->RenameFile("E:/b.tmp", "E:/b.bin"));
    EXPECT_TRUE(holder->RemoveFile("E:/a.bin"));
    EXPECT_TRUE(holder->FlushVolume("E:"));
    EXPECT_TRUE(holder->PathFileExists(lock));
    EXPECT_FALSE(otherDisk.RemoveFile(lock)) << "not taken from under its holder";
    EXPECT_FALSE(otherDisk.RenameFile("E:/b.bin", lock));
    EXPECT_EQ(otherDisk.PinVolume('E')->LockVolume(), VolumeLock::kHeld) << "held all the same";
    EXPECT_EQ(ReadThrough(otherDisk, "E:/b.bin"), "b\n");

    holder.reset();
    EXPECT_TRUE(Unix(std::string("test ! -e e/") + kLockName)) << "gone with its view";
    EXPECT_EQ(LockInAnotherProcess(root), VolumeLock::kTaken) << "free again";
    EXPECT_TRUE(Unix(std::string("test ! -e e/") + kLockName)) << "a killed holder leaves none";
    EXPECT_EQ(otherDisk.PinVolume('E')->LockVolume(), VolumeLock::kTaken);
}

// A lock file left behind (its disk pulled while a job held it) is taken
// over; anything else at its name is left alone, as Wine would open what a
// link leads to and delete that with the lock.
TEST_F(WinDiskOnAFolder, LockVolumeTakesOverALeftLockFileOnly) {
    const struct {
        const char* name;
        const char* make;  // the command that makes it, given its path
        VolumeLock lock;
    } kCases[] = {
        {.name = "a lock file left behind", .make = "echo left >", .lock = VolumeLock::kTaken},
        {.name = "a folder", .make = "mkdir", .lock = VolumeLock::kUnavailable},
        {.name = "a FIFO", .make = "mkfifo", .lock = VolumeLock::kUnavailable},
        {.name = "a link to a file outside", .make = "ln -s ../outside/secret", .lock = VolumeLock::kUnavailable},
        {.name = "a link to a folder outside", .make = "ln -s ../outside", .lock = VolumeLock::kUnavailable},
        {.name = "a link leading nowhere", .make = "ln -s ../outside/new", .lock = VolumeLock::kUnavailable},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Unix(std::string("rm -rf e/") + kLockName + " && " + c.make + " e/" + kLockName));
        const std::string outside = Snapshot(Outside());
        const std::string drive = Snapshot(Drive());
        std::unique_ptr<DiskPort> view = disk_.PinVolume('E');
        EXPECT_EQ(view->LockVolume(), c.lock);
        view.reset();
        EXPECT_EQ(Snapshot(Outside()), outside);
        if (c.lock == VolumeLock::kTaken) {
            EXPECT_TRUE(Unix(std::string("test ! -e e/") + kLockName)) << "gone with the view that took it";
        } else {
            EXPECT_EQ(Snapshot(Drive()), drive);
        }
    }
}

// ---- pinned views on the drive letters

// A folder made on Wine's C: drive (the prefix's own), removed at the end.
class OnTheSystemDrive : public ::testing::Test {
protected:
    void SetUp() override {
        if (!UnderWine()) GTEST_SKIP() << "writes on the system drive";
        ASSERT_TRUE(disk_.CreateDirectory(folder_));
    }
    void TearDown() override {
        for (const char* name : {"made.bin", "b.bin", "b.tmp", "c.bin"}) disk_.RemoveFile(folder_ + "/" + name);
        ::RemoveDirectoryW(WindowsPath("made").c_str());
        ::RemoveDirectoryW(WindowsPath("").c_str());
    }
    std::wstring WindowsPath(const std::string& name) const {
        std::wstring path = L"C:\\" + std::wstring(folder_.begin() + 3, folder_.end());
        return name.empty() ? path : path + L"\\" + std::wstring(name.begin(), name.end());
    }
    bool Make(DiskPort& disk, const std::string& name, std::string_view content) {
        std::unique_ptr<DiskFile> file = disk.Open(folder_ + "/" + name, OpenMode::kCreate);
        return file && WriteDurablyAndClose(*file, content);
    }

    const std::string folder_ = "C:/tavrix-win-adapters-" + std::to_string(::GetCurrentProcessId());
    WinDriveTable drives_;
    WinDisk disk_{drives_};
};

TEST_F(OnTheSystemDrive, PinnedViewServesItsVolume) {
    ASSERT_TRUE(Make(disk_, "b.tmp", "b"));
    ASSERT_TRUE(Make(disk_, "c.bin", "c"));
    const std::unique_ptr<DiskPort> pinned = disk_.PinVolume('c');
    ASSERT_NE(pinned, nullptr);
    // Windows resolves every mounted volume's name; Wine resolves none, and
    // there the view goes through the letter's root.
    wchar_t volume[MAX_PATH] = {};
    ASSERT_TRUE(::GetVolumeNameForVolumeMountPointW(L"C:\\", volume, MAX_PATH));
    EXPECT_EQ(static_cast<WinDisk&>(*pinned).PinnedRoot(), UnderWine() ? std::wstring(L"C:\\") : std::wstring(volume));
    EXPECT_EQ(disk_.PinnedRoot(), L"") << "the plain disk is pinned to nothing";

    const std::string f = folder_ + "/";
    EXPECT_TRUE(pinned->PathFileExists("C:"));
    EXPECT_TRUE(Make(*pinned, "made.bin", "made"));
    EXPECT_TRUE(pinned->CreateDirectory(f + "made"));
    EXPECT_TRUE(pinned->RenameFile(f + "b.tmp", f + "b.bin"));
    EXPECT_TRUE(pinned->RemoveFile(f + "c.bin"));
    EXPECT_EQ(ReadThrough(*pinned, f + "made.bin"), "made");
    // Done on the volume itself, as the plain disk sees it.
    EXPECT_EQ(ReadThrough(disk_, f + "made.bin"), "made");
    EXPECT_EQ(ReadThrough(disk_, f + "b.bin"), "b");
    EXPECT_FALSE(disk_.PathFileExists(f + "b.tmp"));
    EXPECT_FALSE(disk_.PathFileExists(f + "c.bin"));
    EXPECT_TRUE(disk_.PathFileExists(f + "made"));

    EXPECT_FALSE(pinned->PathFileExists("Z:/")) << "a view serves its own letter only";
    EXPECT_FALSE(pinned->PathFileExists("Z:"));
}

// Wine's mount manager knows no volume for a letter linked after it
// started, so a view pinned before the link fails even though the letter's
// paths resolve for the plain disk.
TEST(PinnedView, FailsWhenItsLetterLedNowhereAtPinTime) {
    if (!UnderWine()) GTEST_SKIP() << "links a Wine drive letter";
    wchar_t prefix[MAX_PATH] = {};
    ASSERT_GT(::GetEnvironmentVariableW(L"WINEPREFIX", prefix, MAX_PATH), 0u) << "Wine's prefix unknown";
    char letter = 0;
    for (char l = 'P'; l >= 'G' && letter == 0; --l) {
        const wchar_t root[] = {static_cast<wchar_t>(l), L':', L'\\', L'\0'};
        if (::GetDriveTypeW(root) == DRIVE_NO_ROOT_DIR) letter = l;
    }
    ASSERT_NE(letter, 0) << "every letter from G: to P: taken";
    std::string prefixPath;
    for (const wchar_t* c = prefix; *c; ++c) prefixPath += static_cast<char>(*c);
    const std::string link = prefixPath + "/dosdevices/" + static_cast<char>(letter - 'A' + 'a') + ":";

    UnixFolder volume;
    ASSERT_TRUE(volume.made());
    ASSERT_TRUE(RunUnix("cd " + volume.path() + " && echo a > a.bin && echo b > b.tmp && echo c > c.bin"));
    WinDriveTable drives;
    WinDisk disk(drives);
    const std::unique_ptr<DiskPort> pinned = disk.PinVolume(letter);
    ASSERT_NE(pinned, nullptr);
    EXPECT_EQ(static_cast<WinDisk&>(*pinned).PinnedRoot(), L"");

    ASSERT_TRUE(RunUnix("ln -sfn " + volume.path() + " " + link));
    struct Unlink {
        std::string link;
        ~Unlink() { RunUnix("rm -f " + link); }
    } unlink{link};
    const std::string d{letter, ':'};
    ASSERT_EQ(ReadThrough(disk, d + "/a.bin"), "a\n") << "the letter leads to the volume now";
    const std::string before = Snapshot(volume.path());
    const struct {
        const char* name;
        std::function<bool(DiskPort&)> succeeds;
    } kOperations[] = {
        {"see the root", [&](DiskPort& p) { return p.PathFileExists(d); }},
        {"see a file", [&](DiskPort& p) { return p.PathFileExists(d + "/a.bin"); }},
        {"read a file", [&](DiskPort& p) { return p.Open(d + "/a.bin", OpenMode::kRead) != nullptr; }},
        {"write a file", [&](DiskPort& p) { return p.Open(d + "/a.bin", OpenMode::kExistingWrite) != nullptr; }},
        {"create a file", [&](DiskPort& p) { return p.Open(d + "/made.bin", OpenMode::kCreate) != nullptr; }},
        {"make a folder", [&](DiskPort& p) { return p.CreateDirectory(d + "/made"); }},
        {"rename a file", [&](DiskPort& p) { return p.RenameFile(d + "/b.tmp", d + "/b.bin"); }},
        {"remove a file", [&](DiskPort& p) { return p.RemoveFile(d + "/c.bin"); }},
    };
    for (const auto& op : kOperations) EXPECT_FALSE(op.succeeds(*pinned)) << op.name;
    EXPECT_EQ(Snapshot(volume.path()), before);
}

// A drive letter of Wine's, linked while the test runs, to tmpfs volumes of
// its own: every such volume's root has inode 1 and Wine gives them all the
// same serial number, so only what the disk keeps of the pinned volume
// tells them apart.
class OnALinkedLetter : public ::testing::Test {
protected:
    void SetUp() override {
        if (!UnderWine()) GTEST_SKIP() << "links a Wine drive letter";
        wchar_t prefix[MAX_PATH] = {};
        ASSERT_GT(::GetEnvironmentVariableW(L"WINEPREFIX", prefix, MAX_PATH), 0u) << "Wine's prefix unknown";
        for (char l = 'P'; l >= 'G' && letter_ == 0; --l) {
            const wchar_t root[] = {static_cast<wchar_t>(l), L':', L'\\', L'\0'};
            if (::GetDriveTypeW(root) == DRIVE_NO_ROOT_DIR) letter_ = l;
        }
        ASSERT_NE(letter_, 0) << "every letter from G: to P: taken";
        std::string prefixPath;
        for (const wchar_t* c = prefix; *c; ++c) prefixPath += static_cast<char>(*c);
        link_ = prefixPath + "/dosdevices/" + static_cast<char>(letter_ - 'A' + 'a') + ":";
        ASSERT_TRUE(host_.made());
        if (!RunUnix("mkdir " + host_.path() + "/probe && mount -t tmpfs -o size=64k tavrix-probe " + host_.path() +
                     "/probe && umount " + host_.path() + "/probe"))
            GTEST_SKIP() << "cannot mount a tmpfs (not root)";
    }
    void TearDown() override {
        if (!link_.empty()) RunUnix("rm -f " + link_);
        for (int i = 1; i <= volumes_; ++i) RunUnix("umount -l " + Volume(i) + " 2>/dev/null; true");
    }

    std::string Volume(int i) const { return host_.path() + "/v" + std::to_string(i); }
    // A new tmpfs holding a.bin, b.tmp and c.bin; its number.
    int Mount() {
        const int i = ++volumes_;
        const std::string v = Volume(i);
        return RunUnix("mkdir " + v + " && mount -t tmpfs -o size=64k tavrix-volume " + v + " && cd " + v +
                       " && echo a > a.bin && echo b > b.tmp && echo c > c.bin")
                   ? i
                   : 0;
    }
    // The letter led to volume `i`, in one rename.
    bool LinkTo(int i) { return RunUnix("ln -s " + Volume(i) + " " + link_ + ".new && mv -T " + link_ + ".new " + link_); }
    std::string On(const std::string& name = "") const {
        return std::string{letter_, ':'} + (name.empty() ? "" : "/" + name);
    }

    // Every operation through `view` fails and volume `i` stays as it was.
    void ExpectRefusedAndUntouched(DiskPort& view, int i) {
        const std::string before = Snapshot(Volume(i));
        const struct {
            const char* name;
            std::function<bool(DiskPort&)> succeeds;
        } kOperations[] = {
            {"see the root", [&](DiskPort& p) { return p.PathFileExists(On()); }},
            {"read a file", [&](DiskPort& p) { return p.Open(On("a.bin"), OpenMode::kRead) != nullptr; }},
            {"write a file", [&](DiskPort& p) { return p.Open(On("a.bin"), OpenMode::kExistingWrite) != nullptr; }},
            {"create a file", [&](DiskPort& p) { return p.Open(On("made.bin"), OpenMode::kCreate) != nullptr; }},
            {"make a folder", [&](DiskPort& p) { return p.CreateDirectory(On("made")); }},
            {"rename a file", [&](DiskPort& p) { return p.RenameFile(On("b.tmp"), On("b.bin")); }},
            {"remove a file", [&](DiskPort& p) { return p.RemoveFile(On("c.bin")); }},
        };
        for (const auto& op : kOperations) EXPECT_FALSE(op.succeeds(view)) << op.name;
        EXPECT_EQ(Snapshot(Volume(i)), before);
    }

    char letter_ = 0;
    std::string link_;
    UnixFolder host_;
    int volumes_ = 0;
    WinDriveTable drives_;
    WinDisk disk_{drives_};
};

TEST_F(OnALinkedLetter, PinnedViewTellsAVolumeSwappedInFromItsOwn) {
    const int first = Mount();
    const int second = Mount();
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(LinkTo(first));
    const std::unique_ptr<DiskPort> pinned = disk_.PinVolume(letter_);
    const std::wstring letterRoot = {static_cast<wchar_t>(letter_), L':', L'\\'};
    EXPECT_EQ(static_cast<WinDisk&>(*pinned).PinnedRoot(), letterRoot) << "Wine resolves no volume name";
    EXPECT_EQ(ReadThrough(*pinned, On("a.bin")), "a\n") << "the view serves the volume it was pinned to";

    ASSERT_TRUE(LinkTo(second));
    ASSERT_EQ(ReadThrough(disk_, On("a.bin")), "a\n") << "the plain disk reads the other volume";
    ExpectRefusedAndUntouched(*pinned, second);

    ASSERT_TRUE(LinkTo(first));
    EXPECT_EQ(ReadThrough(*pinned, On("a.bin")), "a\n") << "its own volume back under the letter";
    EXPECT_TRUE(pinned->RemoveFile(On("c.bin")));
    EXPECT_FALSE(disk_.PathFileExists(On("c.bin")));
}

// The host gives a new volume the device number of one gone: the view keeps
// its own taken as long as it lives.
TEST_F(OnALinkedLetter, PinnedViewTellsAVolumeMountedAfterItsOwnWentFromIt) {
    const int first = Mount();
    ASSERT_TRUE(first);
    ASSERT_TRUE(LinkTo(first));
    const std::unique_ptr<DiskPort> pinned = disk_.PinVolume(letter_);
    ASSERT_EQ(ReadThrough(*pinned, On("a.bin")), "a\n");

    ASSERT_TRUE(RunUnix("rm " + link_ + " && umount -l " + Volume(first)));
    const int second = Mount();
    ASSERT_TRUE(second);
    ASSERT_TRUE(LinkTo(second));
    ASSERT_EQ(ReadThrough(disk_, On("a.bin")), "a\n") << "the letter leads to the new volume";
    ExpectRefusedAndUntouched(*pinned, second);
    EXPECT_EQ(ReadThrough(*disk_.PinVolume(letter_), On("a.bin")), "a\n") << "a view pinned now serves it";
}

// Wine shows a link to a file as that file; removing it takes the link,
// never what it leads to (which here lies on another volume).
TEST_F(OnALinkedLetter, RemovingALinkLeavesWhatItLeadsTo) {
    const int first = Mount();
    const int other = Mount();
    ASSERT_TRUE(first && other);
    ASSERT_TRUE(RunUnix("ln -s " + Volume(other) + "/a.bin " + Volume(first) + "/link"));
    ASSERT_TRUE(LinkTo(first));
    const std::string there = Snapshot(Volume(other));
    EXPECT_EQ(disk_.Open(On("link"), OpenMode::kRead), nullptr) << "not read through";
    EXPECT_EQ(disk_.Open(On("link"), OpenMode::kCreate), nullptr) << "not emptied through";
    EXPECT_TRUE(disk_.RemoveFile(On("link")));
    EXPECT_FALSE(disk_.PathFileExists(On("link")));
    EXPECT_TRUE(RunUnix("test ! -e " + Volume(first) + "/link && test ! -L " + Volume(first) + "/link"));
    EXPECT_EQ(Snapshot(Volume(other)), there);
    EXPECT_EQ(ReadThrough(disk_, On("a.bin")), "a\n");
}

}  // namespace
}  // namespace tavrix
