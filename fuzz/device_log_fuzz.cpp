// The device update log: its bytes to the serial tail. Checks, for any log
// content: the tail is the (at most) 8 bytes from offset 3 up to a zero
// byte, as they are, and the SN field's text shows it and gives it back.
// And a log the tool writes for a tail reads back as that tail.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/status_line.h"
#include "device/device_log.h"
#include "device/device_serial.h"
#include "fuzz_check.h"
#include "support/null_window.h"

namespace {

// A disk of whole files in memory, enough for the log's read and its
// write-then-rename; folders exist once created.
class MemoryDisk final : public tavrix::DiskPort {
public:
    std::map<std::string, std::string, std::less<>> files;
    std::map<std::string, bool, std::less<>> folders;

    bool PathFileExists(std::string_view path) override {
        return files.contains(path) || folders.contains(path);
    }
    bool CreateDirectory(std::string_view path) override {
        return folders.emplace(std::string(path), true).second;
    }
    std::unique_ptr<tavrix::DiskFile> Open(std::string_view path, tavrix::OpenMode mode) override {
        auto it = files.find(path);
        if (mode == tavrix::OpenMode::kCreate) {
            it = files.insert_or_assign(std::string(path), std::string()).first;
        } else if (it == files.end()) {
            return nullptr;
        }
        return std::make_unique<File>(it->second);
    }
    bool RenameFile(std::string_view from, std::string_view to) override {
        auto it = files.find(from);
        if (it == files.end()) return false;
        std::string bytes = std::move(it->second);
        files.erase(it);
        files.insert_or_assign(std::string(to), std::move(bytes));
        return true;
    }
    bool RemoveFile(std::string_view path) override {
        auto it = files.find(path);
        if (it == files.end()) return false;
        files.erase(it);
        return true;
    }
    bool FlushVolume(std::string_view) override { return true; }  // memory is as durable as it gets here
    std::unique_ptr<tavrix::DiskPort> PinVolume(char) override { return nullptr; }
    tavrix::VolumeLock LockVolume() override { return tavrix::VolumeLock::kUnavailable; }

private:
    class File final : public tavrix::DiskFile {
    public:
        explicit File(std::string& bytes) : bytes_(bytes) {}
        std::int64_t Read(std::span<char> into) override {
            // A regular file: past its end a read gives nothing, not an error.
            if (at_ >= bytes_.size()) return 0;
            const std::size_t n = std::min(into.size(), bytes_.size() - at_);
            std::copy_n(bytes_.data() + at_, n, into.data());
            at_ += n;
            return static_cast<std::int64_t>(n);
        }
        bool Seek(std::int64_t offset) override {
            if (offset < 0) return false;
            at_ = static_cast<std::size_t>(offset);
            return true;
        }
        bool Write(std::span<const char> data) override {
            bytes_.replace(std::min(at_, bytes_.size()), data.size(), data.data(), data.size());
            at_ += data.size();
            return true;
        }
        bool Sync() override { return true; }
        bool Close() override { return true; }

    private:
        std::string& bytes_;
        std::size_t at_ = 0;
    };
};

constexpr std::string_view kDrive = "E:";
constexpr std::string_view kLogPath = "E:/Resource/snlog.bin";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view log(reinterpret_cast<const char*>(data), size);
    MemoryDisk disk;
    disk.folders.emplace("E:/Resource", true);
    disk.files.emplace(std::string(kLogPath), std::string(log));

    std::string_view raw = log.size() > 3 ? log.substr(3, tavrix::DeviceLayout::kSerialTailLength) : std::string_view();
    raw = raw.substr(0, raw.find('\0'));

    const auto tail = tavrix::ReadSerialTail(disk, kDrive);
    FUZZ_CHECK(tail.has_value());
    FUZZ_CHECK(*tail == raw);
    if (raw.size() == tavrix::DeviceLayout::kSerialTailLength) FUZZ_CHECK(tavrix::SerialTailOf(tavrix::SerialText(raw)) == raw);
    // Reading leaves the log as it was.
    FUZZ_CHECK(disk.files.at(std::string(kLogPath)) == log);

    // The tool's own log for a tail of the input's first 8 bytes.
    const std::string_view written = log.substr(0, tavrix::DeviceLayout::kSerialTailLength);
    MemoryDisk fresh;
    tavrix::test::NullWindow window;  // the status line needs one; nothing is shown
    tavrix::StatusLine status(window);
    FUZZ_CHECK(tavrix::WriteDeviceLog(fresh, kDrive, written, {2024, 2, 29, 23, 59, 58}, status) == 1);
    const std::string& file = fresh.files.at(std::string(kLogPath));
    FUZZ_CHECK(file == "SN:" + std::string(written) + "\r\nUpdate Time:2024-02-29 23:59:58\n" + std::string(1, '\0'));
    FUZZ_CHECK(fresh.files.size() == 1);  // no temporary file left beside it
    if (written.size() == tavrix::DeviceLayout::kSerialTailLength) {
        const auto back = tavrix::ReadSerialTail(fresh, kDrive);
        FUZZ_CHECK(back.has_value());
        FUZZ_CHECK(*back == written.substr(0, written.find('\0')));
    }
    return 0;
}
