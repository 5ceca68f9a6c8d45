#include "win_disk.h"

#include <windows.h>
// <windows.h> names CreateDirectoryW this way; the port's own name is meant here.
#undef CreateDirectory

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <sstream>

#include "ports/device_path.h"
#include "unix_shell.h"
#include "win_drive_table.h"

namespace tavrix {
namespace {

using test::RunUnix;
using test::UnderWine;
using test::UnixFolder;
using test::WindowsPathOf;

constexpr OpenMode kModes[] = {OpenMode::kRead, OpenMode::kCreate, OpenMode::kExistingWrite};

TEST(PathBelow, NamesJoinedBelowTheRoot) {
    const std::wstring kVolume = L"\\\\?\\Volume{0e6f2a31-7c55-11ee-b962-0242ac120002}\\";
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
    };
    for (const auto& c : kCases) EXPECT_EQ(PathBelow(c.root, c.names), c.path) << c.names.size() << " names";
}

// Drives that are folders of the test's own, so that the disk's checks run
// without Wine's drive letters (which its mount manager takes only at start).
class FolderDrives final : public DriveTable {
public:
    void Map(char letter, std::filesystem::path root) { roots_[letter] = std::move(root); }

    std::vector<char> Letters() override {
        std::vector<char> letters;
        for (const auto& [letter, root] : roots_) letters.push_back(letter);
        return letters;
    }
    std::optional<std::filesystem::path> RootFolder(char letter) override {
        if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
        const auto found = roots_.find(letter);
        if (found == roots_.end()) return std::nullopt;
        return found->second;
    }
    DriveType Type(char letter) override { return RootFolder(letter) ? DriveType::kFixed : DriveType::kNoRootDir; }
    std::optional<std::string> Label(char) override { return std::nullopt; }
    bool SetLabel(char, std::string_view) override { return false; }
    std::optional<std::uint64_t> TotalBytes(char) override { return std::nullopt; }
    std::unique_ptr<VolumeHandle> OpenVolume(char, int& error) override {
        error = ERROR_NOT_SUPPORTED;
        return nullptr;
    }
    std::unique_ptr<DriveWatch> Watch(std::function<void(const VolumeNotice&)>) override { return nullptr; }

private:
    std::map<char, std::filesystem::path> roots_;
};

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

std::optional<std::string> ReadThrough(DiskPort& disk, const std::string& path) {
    std::unique_ptr<DiskFile> file = disk.Open(path, OpenMode::kRead);
    if (!file) return std::nullopt;
    std::string all;
    std::array<char, 64> buffer{};
    for (std::int64_t n; (n = file->Read(buffer)) > 0;) all.append(buffer.data(), static_cast<std::size_t>(n));
    file->Close();
    return all;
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
