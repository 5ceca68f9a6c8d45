#include "device/store_batch.h"

#include <unordered_map>
#include <utility>

#include "device/temp_names.h"
#include "ports/fat_names.h"

namespace tavrix {
namespace {

std::string FolderOf(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return std::string(path.substr(0, slash == std::string_view::npos ? 0 : slash));
}

}  // namespace

void StoreBatch::Target(DiskPort* disk, std::string drive) {
    Reset();
    disk_ = disk;
    drive_ = std::move(drive);
}

void StoreBatch::Reset() {
    pending_.clear();
    staged_.reset();
    bytes_ = 0;
    tag_ = NewJobTag();
    tempsTaken_.clear();
    reserved_.clear();
}

void StoreBatch::Reserve(const std::string& path) { reserved_.insert(FoldedName(path)); }

bool StoreBatch::IsReserved(const std::string& path) const { return reserved_.contains(FoldedName(path)); }

// The next temporary name of this job in `folder`.
std::string StoreBatch::TempPathIn(const std::string& folder) {
    int& taken = tempsTaken_[folder];
    std::string temp;
    do {
        temp = folder + "/" + TempName(tag_, ++taken);
    } while (IsReserved(temp));
    return temp;
}

void StoreBatch::SweepLeftovers(const std::string& folder, const std::vector<std::string>& fileNames) {
    if (disk_ == nullptr) return;
    for (const std::string& name : fileNames) {
        if (!IsTempName(name) || IsTempNameOf(name, tag_)) continue;
        const std::string path = folder + "/" + name;
        if (!IsReserved(path)) disk_->RemoveFile(path);
    }
}

StoreResult StoreBatch::Add(const std::string& path, const std::string& checksumPath, std::string_view checksum,
                            std::span<const char> data) {
    // The old checksum file first: a data write cut off leaves it emptied.
    StoreResult result = EmptyChecksum(checksumPath);
    if (result == StoreResult::kStored) result = Stage(path, data);
    if (result == StoreResult::kStored) Push(checksumPath, checksum);
    return result;
}

StoreResult StoreBatch::Stage(const std::string& path, std::span<const char> data) {
    Discard();
    if (disk_ == nullptr) return StoreResult::kNotOpened;
    std::string temp = TempPathIn(FolderOf(path));
    std::unique_ptr<DiskFile> file = OpenEmpty(*disk_, temp);
    if (!file) {
        disk_->RemoveFile(temp);  // whatever a refused open may have made
        return StoreResult::kNotOpened;
    }
    const bool written = file->Write(data);
    if (!file->Close() || !written) {
        disk_->RemoveFile(temp);
        return StoreResult::kNotWritten;
    }
    staged_ = Pending{.temp = std::move(temp), .path = path, .checksumPath = {}, .checksum = {}};
    stagedBytes_ = data.size();
    return StoreResult::kStored;
}

StoreResult StoreBatch::Keep(const std::string& checksumPath, std::string_view checksum) {
    if (!staged_) return StoreResult::kNotOpened;
    const StoreResult result = EmptyChecksum(checksumPath);
    if (result != StoreResult::kStored) {
        Discard();
        return result;
    }
    Push(checksumPath, checksum);
    return result;
}

void StoreBatch::Discard() {
    if (staged_ && disk_ != nullptr) disk_->RemoveFile(staged_->temp);
    staged_.reset();
}

// From now on the old checksum file vouches for nothing: it is emptied in
// place, and that is flushed before the file changes.
StoreResult StoreBatch::EmptyChecksum(const std::string& checksumPath) {
    if (disk_ == nullptr) return StoreResult::kNotOpened;
    if (disk_->PathFileExists(checksumPath)) {
        std::unique_ptr<DiskFile> old = disk_->Open(checksumPath, OpenMode::kCreate);
        if (!old) return StoreResult::kNotOpened;
        if (!old->Close()) return StoreResult::kNotWritten;
    }
    return StoreResult::kStored;
}

// The staged file joins the batch.
void StoreBatch::Push(const std::string& checksumPath, std::string_view checksum) {
    staged_->checksumPath = checksumPath;
    staged_->checksum = checksum;
    pending_.push_back(std::move(*staged_));
    staged_.reset();
    bytes_ += stagedBytes_;
}

StoreResult StoreBatch::Commit() {
    // Nothing is pending without a disk: Add refuses, and Target starts afresh.
    if (pending_.empty()) return StoreResult::kStored;
    StoreResult result = StoreResult::kStored;
    // The data first, so that no name below leads to bytes not on the device.
    if (!disk_->FlushVolume(drive_)) {
        Drop(0);
        return StoreResult::kNotWritten;
    }
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        if (!disk_->RenameFile(pending_[i].temp, pending_[i].path)) {
            Drop(i);
            return StoreResult::kNotOpened;
        }
    }
    // The names next, so that no checksum file is written before its file.
    if (!disk_->FlushVolume(drive_)) {
        Drop(pending_.size());
        return StoreResult::kNotWritten;
    }
    // One checksum file may serve several files of the batch (one name in
    // two folders, or two names FAT holds as one): it is written once, with
    // the digest of the last of them, which is the file it then stands for.
    std::vector<std::string> keys;
    keys.reserve(pending_.size());
    std::unordered_map<std::string_view, std::size_t> lastOf;
    for (const Pending& p : pending_) keys.push_back(FoldedName(p.checksumPath));
    for (std::size_t i = 0; i < keys.size(); ++i) lastOf[keys[i]] = i;
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        const Pending& p = pending_[i];
        if (lastOf.at(keys[i]) != i) continue;
        std::unique_ptr<DiskFile> file = disk_->Open(p.checksumPath, OpenMode::kCreate);
        if (!file) {
            result = StoreResult::kNotOpened;
            break;
        }
        const bool written = file->Write(p.checksum);
        if (!file->Close() || !written) {
            disk_->RemoveFile(p.checksumPath);  // part of a digest never matches one, but is no use
            result = StoreResult::kNotWritten;
            break;
        }
    }
    if (!disk_->FlushVolume(drive_) && result == StoreResult::kStored) result = StoreResult::kNotWritten;
    Drop(pending_.size());
    return result;
}

// Pending files from `from` on never take their names: their temporary files
// go. The batch is empty afterwards.
void StoreBatch::Drop(std::size_t from) {
    for (std::size_t i = from; i < pending_.size(); ++i) disk_->RemoveFile(pending_[i].temp);
    pending_.clear();
    bytes_ = 0;
}

}  // namespace tavrix
