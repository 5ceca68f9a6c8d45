#pragma once
// A DiskPort in front of another that writes down, in order, every change
// made through it and every flush that succeeded, so that a test can work
// out what a power cut at any moment may leave on the device: everything up
// to the last flush, and any part of what came after it, in any order the
// device likes. Views pinned from it write into the same journal.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ports/disk_port.h"

namespace tavrix::test {

struct JournalEntry {
    enum class Kind { kContent, kRename, kRemove, kFlush };
    Kind kind;
    std::string path;     // below the drive's root: "md5/a.bin.md5"
    std::string to;       // a rename's new name
    std::string content;  // the file's whole content as it was closed
    bool synced = false;  // made durable (Sync) before it was closed: no flush needed
};
using Journal = std::vector<JournalEntry>;

class JournalDisk final : public DiskPort {
public:
    JournalDisk(DiskPort& next, std::shared_ptr<Journal> journal) : next_(next), journal_(std::move(journal)) {}
    // In front of a pinned view, which it keeps.
    JournalDisk(std::unique_ptr<DiskPort> owned, std::shared_ptr<Journal> journal)
        : owned_(std::move(owned)), next_(*owned_), journal_(std::move(journal)) {}

    bool PathFileExists(std::string_view path) override { return next_.PathFileExists(path); }
    std::optional<std::vector<std::string>> FileNames(std::string_view path) override {
        return next_.FileNames(path);
    }
    bool CreateDirectory(std::string_view path) override { return next_.CreateDirectory(path); }
    std::unique_ptr<DiskFile> Open(std::string_view path, OpenMode mode) override {
        std::unique_ptr<DiskFile> file = next_.Open(path, mode);
        if (!file || mode == OpenMode::kRead) return file;
        return std::make_unique<JournalFile>(std::move(file), journal_, Below(path), mode == OpenMode::kCreate);
    }
    bool RenameFile(std::string_view from, std::string_view to) override {
        if (!next_.RenameFile(from, to)) return false;
        journal_->push_back({JournalEntry::Kind::kRename, Below(from), Below(to), {}, false});
        return true;
    }
    bool RemoveFile(std::string_view path) override {
        if (!next_.RemoveFile(path)) return false;
        journal_->push_back({JournalEntry::Kind::kRemove, Below(path), {}, {}, false});
        return true;
    }
    bool FlushVolume(std::string_view path) override {
        if (!next_.FlushVolume(path)) return false;
        journal_->push_back({JournalEntry::Kind::kFlush, {}, {}, {}, false});
        return true;
    }
    VolumeLock LockVolume() override { return next_.LockVolume(); }
    std::unique_ptr<DiskPort> PinVolume(char letter) override {
        return std::make_unique<JournalDisk>(next_.PinVolume(letter), journal_);
    }

    // "E:/a/b" is "a/b".
    static std::string Below(std::string_view path) {
        const std::size_t slash = path.find('/');
        return std::string(slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1));
    }

private:
    // A file written through the journal: its content is written down as it
    // is closed (what a power cut can leave of a file whose data was never
    // flushed is the test's to imagine). Content written to a file opened as
    // it was is not known here, so it is written down as unknown.
    class JournalFile final : public DiskFile {
    public:
        JournalFile(std::unique_ptr<DiskFile> file, std::shared_ptr<Journal> journal, std::string path, bool emptied)
            : file_(std::move(file)),
              journal_(std::move(journal)),
              path_(std::move(path)),
              changed_(emptied),
              known_(emptied) {}
        std::int64_t Read(std::span<char> into) override { return file_->Read(into); }
        bool Seek(std::int64_t offset) override {
            known_ = known_ && offset == static_cast<std::int64_t>(content_.size());
            return file_->Seek(offset);
        }
        bool Write(std::span<const char> data) override {
            changed_ = true;
            synced_ = false;
            content_.append(data.data(), data.size());
            return file_->Write(data);
        }
        bool Sync() override {
            synced_ = file_->Sync();
            return synced_;
        }
        bool Close() override {
            if (changed_)
                journal_->push_back(
                    {JournalEntry::Kind::kContent, path_, {}, known_ ? content_ : "<unknown>", synced_});
            changed_ = false;
            return file_->Close();
        }

    private:
        std::unique_ptr<DiskFile> file_;
        std::shared_ptr<Journal> journal_;
        std::string path_;
        bool changed_;
        bool known_;  // content_ is the whole file
        bool synced_ = false;  // everything written is on the device
        std::string content_;
    };

    std::unique_ptr<DiskPort> owned_;
    DiskPort& next_;
    std::shared_ptr<Journal> journal_;
};

}  // namespace tavrix::test
