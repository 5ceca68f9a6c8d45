// The Linux worlds of the contract suite: drives as folders of the host, or
// as FAT32 images mounted through fusefat.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "contract/world.h"
#include "adapters/linux/fake_sysfs.h"
#include "emulated_drives.h"
#include "linux_drive_table.h"
#include "posix_disk.h"
#include "support/fat_image.h"
#include "support/mountinfo_text.h"
#include "support/temp_drives.h"

namespace tavrix::contract {
namespace {

namespace fs = std::filesystem;
using test::FatImage;
using test::TempFolder;
using test::WriteHostFile;

// ---- on the host's file system

// Makes `entries` below `root`; links lead into `outside`.
void Populate(const fs::path& root, const std::vector<Entry>& entries, const fs::path& outside) {
    fs::create_directories(root);
    for (const Entry& e : entries) {
        const fs::path at = root / e.path;
        fs::create_directories(at.parent_path());
        switch (e.kind) {
            case EntryKind::kFile:
                WriteHostFile(at, e.content);
                // A volume not made as asked would make every case meaningless.
                if (test::ReadHostFile(at) != e.content) throw std::runtime_error("cannot write " + at.string());
                break;
            case EntryKind::kFolder: fs::create_directories(at); break;
            case EntryKind::kFifo:
                if (::mkfifo(at.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + at.string());
                break;
            case EntryKind::kLinkOut: fs::create_symlink(outside / "secret", at); break;
            case EntryKind::kFolderLinkOut: fs::create_directory_symlink(outside, at); break;
        }
    }
}

// The common part of the worlds whose volumes are folders of a temporary folder.
class HostWorld : public World {
public:
    HostWorld() {
        for (const auto& [path, content] : kOutside) WriteHostFile(outside_ / path, content);
    }

    std::map<std::string, std::string> Outside() const override { return test::HostTree(outside_); }

    void Unblock(char letter, const std::string& path) override {
        auto it = roots_.find(Upper(letter));
        if (it == roots_.end()) return;
        const int fd = ::open((it->second / path).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) unblockers_.push_back(fd);  // kept open until the world goes
    }

    ~HostWorld() override {
        for (int fd : unblockers_) ::close(fd);
    }

protected:
    // A fresh folder for the next volume, filled as `volume` says.
    fs::path NewRoot(const NewVolume& volume) {
        const fs::path root = temp_.path() / ("volume-" + std::to_string(++volumes_));
        Populate(root, volume.entries, outside_);
        return root;
    }

    TempFolder temp_;
    const fs::path outside_ = temp_.path() / "outside";
    std::map<char, fs::path> roots_;  // letter -> root of its volume
    int volumes_ = 0;

private:
    std::vector<int> unblockers_;
};

// Drives as entries of a folder (TAVRIX_DRIVES).
class EmulatedWorld : public HostWorld {
public:
    EmulatedWorld() { fs::create_directories(folder_); }

    DriveTable& Table() override { return drives_; }
    DiskPort& Disk() override { return disk_; }

    char Plug(const NewVolume& volume) override {
        const char letter = Upper(volume.letter);
        const fs::path root = NewVolumeRoot(volume);
        fs::remove(Side(letter, ".label"));
        if (!volume.label.empty()) WriteHostFile(Side(letter, ".label"), volume.label + "\n");
        WriteHostFile(Side(letter, ".size"), std::to_string(volume.totalBytes));
        WriteHostFile(Side(letter, ".type"), TypeName(volume.type));
        // The entry last: with it the drive is there, side files and all. Made
        // aside and renamed over the old one, as "ln -sfn" does.
        const fs::path made = Side(letter, ".new");
        fs::create_directory_symlink(root, made);
        fs::rename(made, Side(letter, ""));
        const auto replaced = roots_.find(letter);
        const std::optional<fs::path> old =
            replaced != roots_.end() ? std::optional(replaced->second) : std::nullopt;
        roots_[letter] = root;
        if (old) LetGo(*old);
        return letter;
    }

    // The entry made anew over the old one replaces it in one rename.
    char Swap(char letter, const NewVolume& volume) override {
        NewVolume in = volume;
        in.letter = letter;
        return Plug(in);
    }

    void Pull(char letter) override {
        letter = Upper(letter);
        fs::remove(Side(letter, ""));
        for (const char* side : {".label", ".size", ".type"}) fs::remove(Side(letter, side));
        if (const auto it = roots_.find(letter); it != roots_.end()) {
            const fs::path root = it->second;
            roots_.erase(it);
            LetGo(root);
        }
    }

    std::string CannotArrangeLabel(const NewVolume&) const override { return {}; }
    std::string CannotArrangeSize(const NewVolume&) const override { return {}; }
    std::string CannotArrangeType(const NewVolume&) const override { return {}; }
    std::string CannotSetLabels() const override { return {}; }
    std::string CannotOpenVolumes() const override { return {}; }
    std::string CannotEject() const override { return {}; }
    std::string CannotWatch() const override { return {}; }
    std::string CannotRemoveFifos() const override { return {}; }
    std::string CannotHold(EntryKind) const override { return {}; }
    std::string CannotRewriteInOneOpening() const override { return {}; }

protected:
    // The root of a new volume, holding `volume`'s entries.
    virtual fs::path NewVolumeRoot(const NewVolume& volume) { return NewRoot(volume); }
    // No entry leads to `root` any more.
    virtual void LetGo(const fs::path&) {}

private:
    static const char* TypeName(DriveType type) {
        switch (type) {
            case DriveType::kFixed: return "fixed";
            case DriveType::kRemote: return "remote";
            case DriveType::kCdrom: return "cdrom";
            case DriveType::kRamdisk: return "ramdisk";
            default: return "removable";
        }
    }
    fs::path Side(char letter, const char* suffix) const {
        fs::path entry = folder_ / std::string{static_cast<char>(letter - 'A' + 'a'), ':'};
        entry += suffix;
        return entry;
    }

    const fs::path folder_ = temp_.path() / "drives";
    EmulatedDrives drives_{folder_};
    PosixDisk disk_{drives_};
};

// The PC's drive table over a mount table and sysfs of the test's own: the
// mount points are plain temporary folders (nothing is mounted), the devices
// behind them exist only in the fake sysfs and as nodes in a fake /dev.
//
// Device sources name no real device ("/dev/contract-..."): udisks2, where it
// runs, then knows none of them and touches nothing of the PC's.
class MountTableWorld final : public HostWorld {
public:
    MountTableWorld() {
        fs::create_directories(dev_ / "disk" / "by-label");
        WriteHostFile(mountinfo_, "");
    }

    DriveTable& Table() override { return table_; }
    DiskPort& Disk() override { return disk_; }

    // Both in one write of the mount table. The table gives the new volume
    // the lowest free letter, which is the one just freed unless a lower one is.
    char Swap(char letter, const NewVolume& volume) override {
        if (auto replaced = roots_.find(Upper(letter)); replaced != roots_.end()) {
            lines_.erase(replaced->second);
            roots_.erase(replaced);
        }
        return Plug(volume);
    }

    char Plug(const NewVolume& volume) override {
        const fs::path root = NewRoot(volume);
        const int n = volumes_;
        const std::string at = test::MountinfoEscaped(root.string());
        const std::string id = std::to_string(100 + n) + " 1 ";
        std::string line;
        switch (volume.type) {
            case DriveType::kCdrom: {
                const unsigned minor = static_cast<unsigned>(n);
                const std::string name = "sr" + std::to_string(n);
                sys_.AddDisk(Bus("ata", n), name, 11, minor, true, "5");
                line = id + "11:" + std::to_string(minor) + " / " + at + " ro - iso9660 /dev/contract-" + name + " ro";
                LinkLabel(volume.label, name, 11, minor);
                break;
            }
            default: {  // a USB stick, or a disk on the SATA bus
                const bool usb = volume.type != DriveType::kFixed;
                const unsigned minor = static_cast<unsigned>(16 * n);
                const std::string name = "sdx" + std::to_string(n);
                const fs::path disk = sys_.AddDisk(Bus(usb ? "usb" : "ata", n), name, 8, minor, false, "0");
                sys_.AddPartition(disk, name + "p1", 8, minor + 1);
                line =
                    id + "8:" + std::to_string(minor + 1) + " / " + at + " rw - vfat /dev/contract-" + name + "p1 rw";
                LinkLabel(volume.label, name + "p1", 8, minor + 1);
                break;
            }
        }
        lines_[root] = line;
        WriteMountInfo();
        for (char letter : table_.Letters()) {
            if (table_.RootFolder(letter) == root) {
                roots_[letter] = root;
                return letter;
            }
        }
        throw std::runtime_error("the drive table gave no letter to " + root.string());
    }

    void Pull(char letter) override {
        auto it = roots_.find(Upper(letter));
        if (it == roots_.end()) return;
        lines_.erase(it->second);
        roots_.erase(it);
        WriteMountInfo();
    }

    std::string CannotPlug(const NewVolume& volume) const override {
        if (volume.type == DriveType::kRemote || volume.type == DriveType::kRamdisk)
            return "only file systems of block devices are volumes of the PC's drive table";
        return {};
    }
    std::string CannotArrangeLabel(const NewVolume& volume) const override {
        if (volume.label.empty())
            return "an unlabelled volume reads the label of the host file system holding its folder";
        return nodeError_;
    }
    std::string CannotArrangeSize(const NewVolume&) const override {
        return "the size is that of the host file system holding the mount point";
    }
    std::string CannotArrangeType(const NewVolume&) const override { return {}; }
    std::string CannotOpenVolumes() const override { return {}; }
    std::string CannotSetLabels() const override {
        return "a label would be written to the host file system holding the mount points";
    }
    std::string CannotEject() const override {
        return "nothing is mounted: only the test changes this mount table, and no device is behind it";
    }
    std::string CannotRemoveFifos() const override { return {}; }
    std::string CannotWatch() const override {
        return "the kernel tells of changes only through its own mount table, not a plain file";
    }
    std::string CannotHold(EntryKind) const override { return {}; }
    std::string CannotRewriteInOneOpening() const override { return {}; }

private:
    static std::string Bus(const std::string& kind, int n) {
        const std::string k = std::to_string(n);
        if (kind == "usb")
            return "pci0000:00/0000:00:14.0/usb2/2-" + k + "/2-" + k + ":1.0/host" + k + "/target" + k + ":0:0/" + k +
                   ":0:0:0";
        return "pci0000:00/0000:00:17.0/ata" + k + "/host" + k + "/target" + k + ":0:0/" + k + ":0:0:0";
    }

    // udev's by-label link for the device node `node` (made here, MAJ:MIN).
    void LinkLabel(const std::string& label, const std::string& node, unsigned major, unsigned minor) {
        if (label.empty()) return;
        if (::mknod((dev_ / node).c_str(), S_IFBLK | 0600, makedev(major, minor)) != 0) {
            nodeError_ = std::string("cannot make a device node here (") + std::strerror(errno) + "); run as root";
            return;
        }
        std::string name;
        for (char c : label) {
            const unsigned char u = static_cast<unsigned char>(c);
            if (std::isalnum(u) || std::strchr("#+-.:=@_", c) != nullptr) {
                name += c;
            } else {
                static const char kHex[] = "0123456789abcdef";
                name += std::string("\\x") + kHex[u >> 4] + kHex[u & 15];
            }
        }
        fs::create_symlink(fs::path("../..") / node, dev_ / "disk" / "by-label" / name);
    }

    void WriteMountInfo() {
        std::string text;
        for (const auto& [root, line] : lines_) text += line + "\n";
        WriteHostFile(mountinfo_, text);
    }

    const fs::path dev_ = temp_.path() / "dev";
    const fs::path mountinfo_ = temp_.path() / "mountinfo";
    test::FakeSysfs sys_{temp_.path() / "sys"};
    std::map<fs::path, std::string> lines_;  // mount point -> its line
    std::string nodeError_;
    LinuxDriveTable table_{{sys_.Root(), dev_, mountinfo_}};
    PosixDisk disk_{table_};
};

// Emulated drives whose roots are FAT32 images mounted through fusefat: the
// file system of a real device disk under the POSIX disk. Every image is
// checked with fsck once its drive is pulled or replaced, or at the world's
// end: a damaged one fails the test.
class FatWorld final : public EmulatedWorld {
public:
    // The first volume's image made at once: it tells whether FAT can be
    // mounted here at all.
    FatWorld() : spare_(NewImage()) {}

    ~FatWorld() override {
        spare_.reset();
        for (auto& [root, image] : images_) ExpectClean(*image);
    }

    std::string CannotRunHere() const override {
        if (!spare_ || spare_->CannotMount().empty()) return {};
        return "no FAT image can be mounted here: " + spare_->CannotMount();
    }
    bool MustRunHere() const override { return test::FatRequired(); }
    std::string CannotHold(EntryKind kind) const override {
        switch (kind) {
            case EntryKind::kFifo: return "FAT holds no FIFOs";
            case EntryKind::kLinkOut:
            case EntryKind::kFolderLinkOut: return "FAT holds no symbolic links";
            default: return {};
        }
    }
    std::string CannotRewriteInOneOpening() const override {
        return "fusefat 0.1a, not FAT, fails there: a write through an opening that has read the file lands "
               "elsewhere or nowhere, and a file truncated and written through one opening loses its clusters";
    }

protected:
    fs::path NewVolumeRoot(const NewVolume& volume) override {
        for (const Entry& e : volume.entries) {
            if (const std::string why = CannotHold(e.kind); !why.empty())
                throw std::logic_error("a FAT volume cannot hold \"" + e.path + "\": " + why);
        }
        std::unique_ptr<FatImage> image = spare_ ? std::move(spare_) : NewImage();
        if (!image->mounted()) throw std::runtime_error("no FAT image mounted: " + image->CannotMount());
        Populate(image->root(), volume.entries, outside_);
        const fs::path root = image->root();
        images_[root] = std::move(image);
        return root;
    }

    // As a desktop does with a stick pulled out: unmounted, or, while a view
    // still holds it, taken out of the tree and checked at the world's end.
    void LetGo(const fs::path& root) override {
        const auto it = images_.find(root);
        if (it == images_.end()) return;
        if (!it->second->Unmount()) {
            it->second->Detach();
            return;
        }
        ExpectClean(*it->second);
        images_.erase(it);
    }

private:
    std::unique_ptr<FatImage> NewImage() {
        return std::make_unique<FatImage>(temp_.path() / ("fat-" + std::to_string(++images_made_)));
    }

    static void ExpectClean(FatImage& image) {
        const test::FatCheck check = image.Check();
        EXPECT_TRUE(check.clean) << "the FAT image " << image.image() << " is damaged:\n" << check.output;
    }

    int images_made_ = 0;
    std::unique_ptr<FatImage> spare_;
    std::map<fs::path, std::unique_ptr<FatImage>> images_;  // by mount point
};

}  // namespace

std::vector<WorldKind> AllWorlds() {
    return {
        {"Memory", MakeMemoryWorld},
        {"Emulated", [] { return std::unique_ptr<World>(new EmulatedWorld); }},
        {"Fat", [] { return std::unique_ptr<World>(new FatWorld); }},
        {"MountTable", [] { return std::unique_ptr<World>(new MountTableWorld); }},
    };
}

}  // namespace tavrix::contract
