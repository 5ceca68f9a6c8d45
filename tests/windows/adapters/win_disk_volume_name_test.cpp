// The disk of a job whose root is its volume's name ("\\?\Volume{...}\"), as
// on Windows, through a fake of the volume calls (Wine gives no volume a name).
#include <windows.h>
// <windows.h> names CreateDirectoryW this way; the port's own name is meant here.
#undef CreateDirectory

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>

#include "disk_through.h"
#include "folder_drives.h"
#include "unix_shell.h"
#include "volume_name_fake.h"
#include "win_disk.h"

namespace tavrix {
namespace {

using test::FolderDrives;
using test::ReadThrough;
using test::WriteThrough;
using test::RunUnix;
using test::UnixFolder;
using test::VolumeNameFake;

const std::wstring kName = VolumeNameFake::kName;
const std::wstring kOtherName = VolumeNameFake::kOtherName;

// Drive E: is the folder "e" of a host folder, a volume with a name, pinned.
class VolumeNamed : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host_.made());
        ASSERT_TRUE(Unix("mkdir -p e/sub outside && echo f > e/sub/f.txt"));
        drives_.Map('E', mountPoint_);
        view_ = disk_.PinVolume('E');
    }

    bool Unix(const std::string& command) { return RunUnix("cd " + host_.path() + " && " + command); }
    const std::wstring& PinnedRoot() const { return static_cast<const WinDisk&>(*view_).PinnedRoot(); }
    // The paths the fake was asked for by `what`.
    std::vector<std::wstring> Asked(const std::string& what) const {
        std::vector<std::wstring> paths;
        for (const auto& call : fake_.Calls())
            if (call.what == what) paths.push_back(call.path);
        return paths;
    }

    UnixFolder host_;
    std::wstring mountPoint_ = host_.windowsPath() + L"\\e\\";
    FolderDrives drives_;
    VolumeNameFake fake_{mountPoint_};
    WinDisk disk_{drives_};
    std::unique_ptr<DiskPort> view_;
};

// Every name goes to the system below the volume's name, whole, however
// long or deep; only the letter's mount point is asked about by its path.
TEST_F(VolumeNamed, NamesGoBelowTheVolumesName) {
    ASSERT_EQ(PinnedRoot(), kName);
    const std::string folder(220, 'd');
    const std::string longest = std::string(251, 'f') + ".bin";
    const std::wstring wideFolder(folder.begin(), folder.end());
    const std::wstring wideLongest(longest.begin(), longest.end());
    const struct {
        const char* name;
        std::function<bool(DiskPort&)> succeeds;
        std::string call;
        std::wstring path;  // what `call` was asked for, last
        std::string host;   // what the host then has
    } kSteps[] = {
        {"a file in the root", [](DiskPort& d) { return WriteThrough(d, "E:/a.bin", "a"); }, "CreateFileW",
         kName + L"a.bin", "test -f e/a.bin"},
        {"a folder", [](DiskPort& d) { return d.CreateDirectory("E:/Function"); }, "CreateDirectoryW",
         kName + L"Function", "test -d e/Function"},
        {"a folder in it", [](DiskPort& d) { return d.CreateDirectory("E:/Function/code"); }, "CreateDirectoryW",
         kName + L"Function\\code", "test -d e/Function/code"},
        {"a file in that", [](DiskPort& d) { return WriteThrough(d, "E:/Function/code/a.tmp", "p1"); }, "CreateFileW",
         kName + L"Function\\code\\a.tmp", "grep -qx p1 e/Function/code/a.tmp"},
        {"renamed within its folder",
         [](DiskPort& d) { return d.RenameFile("E:/Function/code/a.tmp", "E:/Function/code/a.p1"); }, "MoveFileExW",
         kName + L"Function\\code\\a.tmp -> " + kName + L"Function\\code\\a.p1",
         "test -f e/Function/code/a.p1 && test ! -e e/Function/code/a.tmp"},
        {"a long folder name", [&](DiskPort& d) { return d.CreateDirectory("E:/" + folder); }, "CreateDirectoryW",
         kName + wideFolder, "test -d e/" + folder},
        {"one in it", [&](DiskPort& d) { return d.CreateDirectory("E:/" + folder + "/" + folder); }, "CreateDirectoryW",
         kName + wideFolder + L"\\" + wideFolder, "test -d e/" + folder + "/" + folder},
        {"the longest name in that",
         [&](DiskPort& d) { return WriteThrough(d, "E:/" + folder + "/" + folder + "/" + longest, "long"); },
         "CreateFileW", kName + wideFolder + L"\\" + wideFolder + L"\\" + wideLongest,
         "grep -qx long e/" + folder + "/" + folder + "/" + longest},
        {"listed",
         [&](DiskPort& d) { return d.FileNames("E:/" + folder + "/" + folder) == std::vector<std::string>{longest}; },
         "FindFirstFileExW", kName + wideFolder + L"\\" + wideFolder + L"\\*", "true"},
        {"the root listed", [](DiskPort& d) { return d.FileNames("E:") == std::vector<std::string>{"a.bin"}; },
         "FindFirstFileExW", kName + L"*", "true"},
    };
    for (const auto& step : kSteps) {
        SCOPED_TRACE(step.name);
        fake_.ForgetCalls();
        EXPECT_TRUE(step.succeeds(*view_));
        const std::vector<std::wstring> asked = Asked(step.call);
        ASSERT_FALSE(asked.empty()) << step.call << " never called";
        EXPECT_EQ(asked.back(), step.path);
        EXPECT_TRUE(Unix(step.host));
        for (const auto& call : fake_.Calls()) {
            if (!call.path.empty() && call.path != mountPoint_) {
                EXPECT_TRUE(call.path.starts_with(kName)) << call.what << " asked for a path by the letter";
            }
        }
    }
    EXPECT_EQ(ReadThrough(*view_, "E:/Function/code/a.p1"), "p1");
}

// A handle lies on the drive when its final path lies below the root's, both
// as the system names them: below the volume's name, or below its letter
// where the volume has one. A folder where another volume is mounted, or a
// letter that names another volume now, is not the drive.
TEST_F(VolumeNamed, OnTheDriveOnlyBelowTheRootsFinalPath) {
    const struct {
        const char* name;
        std::wstring root;  // the final path of the root
        std::wstring sub;   // of the folder "sub"; below the root's when empty
        bool onDrive;
    } kCases[] = {
        {.name = "both below the volume's name", .root = kName, .sub = L"", .onDrive = true},
        {.name = "both below its letter", .root = L"\\\\?\\E:\\", .sub = L"", .onDrive = true},
        {.name = "another volume mounted in a folder", .root = kName, .sub = kOtherName, .onDrive = false},
        {.name = "the letter now another volume's", .root = kName, .sub = L"\\\\?\\E:\\sub", .onDrive = false},
        {.name = "a volume's name that begins like it",
         .root = kName,
         .sub = kName.substr(0, kName.size() - 2) + L"0}\\sub",
         .onDrive = false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        fake_.NameAs(L"", c.root);
        fake_.NameAs(L"sub", c.sub.empty() ? c.root + L"sub" : c.sub);
        EXPECT_EQ(ReadThrough(*view_, "E:/sub/f.txt").has_value(), c.onDrive);
        EXPECT_EQ(view_->FileNames("E:/sub").has_value(), c.onDrive);
        EXPECT_EQ(view_->Open("E:/sub/new.bin", OpenMode::kCreate) != nullptr, c.onDrive);
        EXPECT_EQ(Unix("test -e e/sub/new.bin"), c.onDrive) << "a file made off the drive is removed";
        EXPECT_TRUE(Unix("rm -f e/sub/new.bin && grep -qx f e/sub/f.txt"));
    }
}

// Once the letter leads to another volume, the view reaches nothing.
TEST_F(VolumeNamed, NothingOnceTheLetterLeadsToAnotherVolume) {
    ASSERT_TRUE(view_->PathFileExists("E:/sub/f.txt"));
    fake_.Mount(kOtherName);
    EXPECT_FALSE(view_->PathFileExists("E:/sub/f.txt"));
    EXPECT_EQ(ReadThrough(*view_, "E:/sub/f.txt"), std::nullopt);
    EXPECT_EQ(view_->FileNames("E:/sub"), std::nullopt);
    EXPECT_FALSE(view_->CreateDirectory("E:/made"));
    EXPECT_TRUE(Unix("test ! -e e/made"));
    fake_.Mount(kName);
    EXPECT_TRUE(view_->PathFileExists("E:/sub/f.txt")) << "back where it was";
}

// The job's own checks of its volume run with the critical-error boxes off
// (a disk pulled meanwhile fails a call, with no box), and leave the
// thread's mode as it was.
TEST_F(VolumeNamed, CriticalErrorBoxesOffForEveryCall) {
    constexpr DWORD kBoxesOff = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;
    const DWORD original = ::GetThreadErrorMode();
    ASSERT_TRUE(::SetThreadErrorMode(0, nullptr));
    fake_.ForgetCalls();
    const std::unique_ptr<DiskPort> view = disk_.PinVolume('E');
    EXPECT_TRUE(view->PathFileExists("E:/sub/f.txt"));
    EXPECT_TRUE(WriteThrough(*view, "E:/sub/g.txt", "g"));
    EXPECT_TRUE(view->RenameFile("E:/sub/g.txt", "E:/sub/h.txt"));
    EXPECT_TRUE(view->FileNames("E:/sub").has_value());
    EXPECT_TRUE(view->FlushVolume("E:"));
    EXPECT_EQ(view->LockVolume(), VolumeLock::kTaken);
    EXPECT_TRUE(view->RemoveFile("E:/sub/h.txt"));
    EXPECT_EQ(::GetThreadErrorMode(), 0u);
    ::SetThreadErrorMode(original, nullptr);
    ASSERT_FALSE(fake_.Calls().empty());
    for (const auto& call : fake_.Calls()) EXPECT_EQ(call.mode & kBoxesOff, kBoxesOff) << call.what;
    EXPECT_FALSE(Asked("GetVolumeNameForVolumeMountPointW").empty());
}

}  // namespace
}  // namespace tavrix
