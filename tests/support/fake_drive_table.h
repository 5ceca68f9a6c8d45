/*
 * Answers drive queries from the `volumes` map, and records each label, open and eject-step
 * request in `calls` in the order made. A letter not in the map reads as type kNoRootDir with no
 * label, size or root. `failing` is keyed by request name: "open" fails every OpenVolume, and a
 * step name fails that step on every handle. Each handle shares the table's `calls` and `failing`,
 * so a test sets faults before the sequence and reads one combined log after it.
 */
#pragma once
// A drive table held in memory: volumes with a type, a size, a label and a
// root folder, and a record of the volume requests made to it.

#include <map>
#include <vector>

#include "ports/drive_table.h"

namespace tavrix::test {

struct FakeVolume {
    DriveType type = DriveType::kRemovable;
    std::optional<std::uint64_t> totalBytes = 8'000'000'000ULL;
    std::optional<std::string> label = std::string("DRAVOLIN");
    std::filesystem::path root;  // where its files are, for the disk layer
};

class FakeDriveTable final : public DriveTable {
public:
    // std::map keeps letters sorted, so Letters() returns them in ascending order.
    std::map<char, FakeVolume> volumes;
    std::vector<std::string> calls;  // "label E: ...", "open E:", "lock", ...
    // Requests of the eject sequence that fail, with the error they give.
    std::map<std::string, int> failing;

    std::vector<char> Letters() override {
        std::vector<char> letters;
        for (const auto& [letter, volume] : volumes) letters.push_back(letter);
        return letters;
    }
    std::optional<std::filesystem::path> RootFolder(char letter) override {
        auto it = volumes.find(letter);
        // A volume whose root was left empty reports no root folder.
        if (it == volumes.end() || it->second.root.empty()) return std::nullopt;
        return it->second.root;
    }
    DriveType Type(char letter) override {
        auto it = volumes.find(letter);
        return it == volumes.end() ? DriveType::kNoRootDir : it->second.type;
    }
    std::optional<std::string> Label(char letter) override {
        auto it = volumes.find(letter);
        return it == volumes.end() ? std::nullopt : it->second.label;
    }
    bool SetLabel(char letter, std::string_view label) override {
        // Recorded before the lookup, so a request for an unknown letter still shows in `calls`,
        // then returns false.
        calls.push_back(std::string("label ") + letter + ": [" + std::string(label) + "]");
        auto it = volumes.find(letter);
        if (it == volumes.end()) return false;
        it->second.label = std::string(label);
        return true;
    }
    std::optional<std::uint64_t> TotalBytes(char letter) override {
        auto it = volumes.find(letter);
        return it == volumes.end() ? std::nullopt : it->second.totalBytes;
    }
    std::unique_ptr<VolumeHandle> OpenVolume(char letter, int& error) override;
    // Never gives a watch: it always returns nullptr and keeps no callback.
    std::unique_ptr<DriveWatch> Watch(std::function<void(const VolumeNotice&)>) override { return nullptr; }
};

class FakeVolumeHandle final : public VolumeHandle {
public:
    explicit FakeVolumeHandle(FakeDriveTable& table) : table_(table) {}
    bool Lock() override { return Step("lock"); }
    bool Dismount() override { return Step("dismount"); }
    bool AllowRemoval() override { return Step("allow removal"); }
    bool Eject() override { return Step("eject"); }
    bool Close() override { return Step("close"); }
    int LastError() const override { return error_; }

private:
    // Each step is logged, then succeeds unless its name is in `failing`; error_ keeps the last
    // failure's value and is not reset by later successes.
    bool Step(const std::string& name) {
        table_.calls.push_back(name);
        auto it = table_.failing.find(name);
        if (it == table_.failing.end()) return true;
        error_ = it->second;
        return false;
    }
    // Held by reference, so a handle must not outlive its table.
    FakeDriveTable& table_;
    int error_ = 0;
};

inline std::unique_ptr<VolumeHandle> FakeDriveTable::OpenVolume(char letter, int& error) {
    calls.push_back(std::string("open ") + letter + ":");
    // An "open" entry fails every letter with its own error; otherwise an unknown letter gives
    // error 2. With failing {"open": 5}, `error` is 5 and nullptr is returned.
    if (auto it = failing.find("open"); it != failing.end() || !volumes.contains(letter)) {
        error = it != failing.end() ? it->second : 2;
        return nullptr;
    }
    return std::make_unique<FakeVolumeHandle>(*this);
}

}  // namespace tavrix::test
