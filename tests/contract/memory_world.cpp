// The world on the in-memory fakes: the same on every platform.
#include "contract/world.h"
#include "support/memory_disk.h"
#include "support/memory_drives.h"

namespace tavrix::contract {
namespace {

// A World built on MemoryDrives and MemoryDisk. It can arrange every case, and links never lead
// out of memory.
class MemoryWorld final : public World {
public:
    DriveTable& Table() override { return drives_; }
    DiskPort& Disk() override { return disk_; }

    // Translates each entry of the NewVolume into the MemoryVolume. Links are given fixed targets
    // outside the volume, which nothing in memory follows. The letter is returned upper-cased.
    char Plug(const NewVolume& volume) override {
        test::MemoryVolume memory;
        memory.type = volume.type;
        memory.totalBytes = volume.totalBytes;
        memory.label = volume.label;
        for (const Entry& e : volume.entries) {
            switch (e.kind) {
                case EntryKind::kFile: memory.File(e.path, e.content); break;
                case EntryKind::kFolder: memory.Folder(e.path); break;
                case EntryKind::kFifo: memory.Fifo(e.path); break;
                case EntryKind::kLinkOut: memory.Link(e.path, "/outside/secret"); break;
                case EntryKind::kFolderLinkOut: memory.Link(e.path, "/outside"); break;
            }
        }
        // Plugging under a letter that is already taken replaces the volume there.
        drives_.Plug(volume.letter, std::move(memory));
        return Upper(volume.letter);
    }
    void Pull(char letter) override { drives_.Pull(letter); }
    char Swap(char letter, const NewVolume& volume) override {
        NewVolume in = volume;
        in.letter = letter;
        return Plug(in);  // a plug under a taken letter replaces its volume
    }

    // An empty reason means the world can do it. These always return empty, so no contract case is
    // skipped or noted on this world.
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

    // Links lead nowhere in memory; what they name stays as it was.
    std::map<std::string, std::string> Outside() const override { return kOutside; }
    // Nothing on the memory drives blocks, so there is nothing to unblock.
    void Unblock(char, const std::string&) override {}

private:
    test::MemoryDrives drives_;
    // Declared after drives_, so it is constructed after the drives it is handed.
    test::MemoryDisk disk_{drives_};
};

}  // namespace

// Each call gives a fresh world with no volumes plugged.
std::unique_ptr<World> MakeMemoryWorld() { return std::make_unique<MemoryWorld>(); }

}  // namespace tavrix::contract
