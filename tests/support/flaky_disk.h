#pragma once
// A DiskPort in front of a real one that fails on cue, as a full disk or a
// device pulled out in the middle of a write does: a write that stores only
// part of its bytes, a rename that fails. Pinned views fail the same way.

#include <memory>
#include <string>

#include "ports/disk_port.h"

namespace tavrix::test {

struct DiskFaults {
    // Writes of some bytes to a file whose path contains this text store
    // half of them, then fail.
    std::string failWriteOf;
    // Renames onto a path containing this text fail.
    std::string failRenameTo;
    // No folder is listed, as on a disk that cannot list them.
    bool noFileNames = false;
};

class FlakyDisk final : public DiskPort {
public:
    FlakyDisk(std::unique_ptr<DiskPort> owned, DiskPort& next, std::shared_ptr<DiskFaults> faults)
        : owned_(std::move(owned)), next_(next), faults_(std::move(faults)) {}
    FlakyDisk(DiskPort& next, std::shared_ptr<DiskFaults> faults) : FlakyDisk(nullptr, next, std::move(faults)) {}

    bool PathFileExists(std::string_view path) override { return next_.PathFileExists(path); }
    std::optional<std::vector<std::string>> FileNames(std::string_view path) override {
        if (faults_->noFileNames) return std::nullopt;
        return next_.FileNames(path);
    }
    bool CreateDirectory(std::string_view path) override { return next_.CreateDirectory(path); }
    std::unique_ptr<DiskFile> Open(std::string_view path, OpenMode mode) override {
        std::unique_ptr<DiskFile> file = next_.Open(path, mode);
        if (!file || faults_->failWriteOf.empty() || path.find(faults_->failWriteOf) == std::string_view::npos)
            return file;
        return std::make_unique<HalfWrite>(std::move(file));
    }
    bool RenameFile(std::string_view from, std::string_view to) override {
        if (!faults_->failRenameTo.empty() && to.find(faults_->failRenameTo) != std::string_view::npos) return false;
        return next_.RenameFile(from, to);
    }
    bool RemoveFile(std::string_view path) override { return next_.RemoveFile(path); }
    bool FlushVolume(std::string_view path) override { return next_.FlushVolume(path); }
    VolumeLock LockVolume() override { return next_.LockVolume(); }
    std::unique_ptr<DiskPort> PinVolume(char letter) override {
        std::unique_ptr<DiskPort> pinned = next_.PinVolume(letter);
        DiskPort& view = *pinned;
        return std::make_unique<FlakyDisk>(std::move(pinned), view, faults_);
    }

private:
    class HalfWrite final : public DiskFile {
    public:
        explicit HalfWrite(std::unique_ptr<DiskFile> file) : file_(std::move(file)) {}
        std::int64_t Read(std::span<char> into) override { return file_->Read(into); }
        bool Seek(std::int64_t offset) override { return file_->Seek(offset); }
        bool Write(std::span<const char> data) override {
            if (data.empty()) return file_->Write(data);  // nothing to cut off
            file_->Write(data.first(data.size() / 2));
            return false;
        }
        bool Sync() override { return file_->Sync(); }
        bool Close() override { return file_->Close(); }

    private:
        std::unique_ptr<DiskFile> file_;
    };

    std::unique_ptr<DiskPort> owned_;  // a pinned view this one stands in front of
    DiskPort& next_;
    std::shared_ptr<DiskFaults> faults_;
};

}  // namespace tavrix::test
