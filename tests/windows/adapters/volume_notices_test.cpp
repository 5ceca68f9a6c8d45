/*
 * Tests DecodeVolumeNotice and the hidden window that WinDriveTable::Watch creates. The first test
 * feeds records for several events and device types and compares the decoded arrival, unit mask
 * and flags. The second finds the window by class and sends it WM_DEVICECHANGE directly. It then
 * checks what the callback received, on which thread, and that the window goes with the watch.
 * Received gathers the callback's data under a mutex, since the callback runs on the watch's own
 * thread.
 */
#include "volume_notices.h"

#include <gtest/gtest.h>

#include <mutex>
#include <tuple>
#include <vector>

#include "win_drive_table.h"

namespace tavrix {
namespace {

// One bit per letter with A at bit 0: E is bit 4 (0x10), F bit 5 (0x20), Q bit 16 (0x10000).
constexpr DWORD kUnitE = 1u << ('E' - 'A');
constexpr DWORD kUnitF = 1u << ('F' - 'A');
constexpr DWORD kUnitQ = 1u << ('Q' - 'A');

// dbcv_size is the full record's size, so the decoder sees a complete volume record.
DEV_BROADCAST_VOLUME VolumeRecord(DWORD units, WORD flags = 0) {
    DEV_BROADCAST_VOLUME record{};
    record.dbcv_size = sizeof record;
    record.dbcv_devicetype = DBT_DEVTYP_VOLUME;
    record.dbcv_unitmask = units;
    record.dbcv_flags = flags;
    return record;
}

// A tuple compares all three fields in one EXPECT_EQ and prints them when they differ.
std::tuple<bool, std::uint32_t, std::uint16_t> Fields(const VolumeNotice& n) {
    return {n.arrival, n.unitMask, n.flags};
}

TEST(VolumeNoticeDecoding, OnlyVolumesArrivingOrLeaving) {
    struct Case {
        const char* name;
        WPARAM event;
        DEV_BROADCAST_VOLUME record;
        std::optional<VolumeNotice> notice;
    };
    // Only the device type differs from a good volume record, so the type alone decides the
    // result.
    const auto withType = [](DWORD type) {
        DEV_BROADCAST_VOLUME record = VolumeRecord(kUnitE);
        record.dbcv_devicetype = type;
        return record;
    };
    // A header-sized record lacks the volume fields, so it must yield nothing.
    DEV_BROADCAST_VOLUME shortRecord = VolumeRecord(kUnitE);
    shortRecord.dbcv_size = sizeof(DEV_BROADCAST_HDR);
    // Cases without .notice expect no notice. Units map to letters only in bits 0 to 25: kUnitE |
    // 1<<30 keeps just kUnitE, and 1<<27 alone keeps nothing.
    const Case kCases[] = {
        {.name = "a volume arrives",
         .event = DBT_DEVICEARRIVAL,
         .record = VolumeRecord(kUnitE),
         .notice = VolumeNotice{.arrival = true, .unitMask = kUnitE, .flags = 0}},
        {.name = "a volume leaves",
         .event = DBT_DEVICEREMOVECOMPLETE,
         .record = VolumeRecord(kUnitE),
         .notice = VolumeNotice{.arrival = false, .unitMask = kUnitE, .flags = 0}},
        {.name = "a disc: the media flag kept",
         .event = DBT_DEVICEARRIVAL,
         .record = VolumeRecord(kUnitQ, DBTF_MEDIA),
         .notice = VolumeNotice{.arrival = true, .unitMask = kUnitQ, .flags = DBTF_MEDIA}},
        {.name = "a network share: the net flag kept",
         .event = DBT_DEVICEREMOVECOMPLETE,
         .record = VolumeRecord(kUnitF, DBTF_NET),
         .notice = VolumeNotice{.arrival = false, .unitMask = kUnitF, .flags = DBTF_NET}},
        {.name = "two volumes at once",
         .event = DBT_DEVICEARRIVAL,
         .record = VolumeRecord(kUnitE | kUnitF),
         .notice = VolumeNotice{.arrival = true, .unitMask = kUnitE | kUnitF, .flags = 0}},
        {.name = "units past Z: dropped",
         .event = DBT_DEVICEARRIVAL,
         .record = VolumeRecord(kUnitE | 1u << 30),
         .notice = VolumeNotice{.arrival = true, .unitMask = kUnitE, .flags = 0}},
        {.name = "only units past Z:", .event = DBT_DEVICEARRIVAL, .record = VolumeRecord(1u << 27)},
        {.name = "no unit", .event = DBT_DEVICEARRIVAL, .record = VolumeRecord(0)},
        {.name = "a removal asked for", .event = DBT_DEVICEQUERYREMOVE, .record = VolumeRecord(kUnitE)},
        {.name = "a removal pending", .event = DBT_DEVICEREMOVEPENDING, .record = VolumeRecord(kUnitE)},
        {.name = "a port", .event = DBT_DEVICEARRIVAL, .record = withType(DBT_DEVTYP_PORT)},
        {.name = "a device interface", .event = DBT_DEVICEARRIVAL, .record = withType(DBT_DEVTYP_DEVICEINTERFACE)},
        {.name = "a record too short for a volume", .event = DBT_DEVICEARRIVAL, .record = shortRecord},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::optional<VolumeNotice> decoded =
            DecodeVolumeNotice(c.event, reinterpret_cast<const DEV_BROADCAST_HDR*>(&c.record));
        // ASSERT stops the case when presence differs, so the dereferences below only run when
        // both have a value.
        ASSERT_EQ(decoded.has_value(), c.notice.has_value());
        if (decoded) {
            EXPECT_EQ(Fields(*decoded), Fields(*c.notice));
        }
    }
    EXPECT_FALSE(DecodeVolumeNotice(DBT_DEVICEARRIVAL, nullptr).has_value()) << "a notice without a record";
}

// What the watch's callback was given, and on which thread.
class Received {
public:
    // The callback captures this, so Received must outlive the watch; `received` is declared
    // before `watch` and so is destroyed after it.
    std::function<void(const VolumeNotice&)> Callback() {
        return [this](const VolumeNotice& notice) {
            std::lock_guard lock(mutex_);
            notices_.push_back(Fields(notice));
            threads_.push_back(::GetCurrentThreadId());
        };
    }
    std::vector<std::tuple<bool, std::uint32_t, std::uint16_t>> Notices() {
        std::lock_guard lock(mutex_);
        return notices_;
    }
    std::vector<DWORD> Threads() {
        std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    std::mutex mutex_;
    std::vector<std::tuple<bool, std::uint32_t, std::uint16_t>> notices_;
    std::vector<DWORD> threads_;
};

// Wine broadcasts nothing when a drive is linked, so the test sends the
// system's notices to the watch's window itself; SendMessageW returns once
// the window has handled each.
TEST(VolumeNoticeWindow, HiddenTopLevelWindowPassesVolumeNoticesOn) {
    // No window of this class exists beforehand, so the one found after Watch is the watch's.
    ASSERT_EQ(::FindWindowW(kVolumeNoticeWindowClass, nullptr), nullptr) << "no watch before";
    Received received;
    WinDriveTable table;
    std::unique_ptr<DriveWatch> watch = table.Watch(received.Callback());
    ASSERT_NE(watch, nullptr);
    const HWND window = ::FindWindowW(kVolumeNoticeWindowClass, nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(::IsWindowVisible(window));
    EXPECT_EQ(::GetAncestor(window, GA_PARENT), ::GetDesktopWindow()) << "top-level, not message-only";

    // The query-remove record is dropped by the watch, so four sends yield three notices.
    const struct {
        WPARAM event;
        DEV_BROADCAST_VOLUME record;
    } kSent[] = {
        {DBT_DEVICEARRIVAL, VolumeRecord(kUnitE)},
        {DBT_DEVICEQUERYREMOVE, VolumeRecord(kUnitE)},  // not passed on
        {DBT_DEVICEREMOVECOMPLETE, VolumeRecord(kUnitE)},
        {DBT_DEVICEARRIVAL, VolumeRecord(kUnitQ, DBTF_MEDIA)},
    };
    for (const auto& sent : kSent) {
        // SendMessageW returns only after the window's thread has handled the message, so every
        // notice is recorded before Notices() is read below.
        EXPECT_EQ(::SendMessageW(window, WM_DEVICECHANGE, sent.event, reinterpret_cast<LPARAM>(&sent.record)), TRUE)
            << "every device notice allowed";
    }
    const std::vector<std::tuple<bool, std::uint32_t, std::uint16_t>> expected = {
        {true, kUnitE, 0}, {false, kUnitE, 0}, {true, kUnitQ, DBTF_MEDIA}};
    EXPECT_EQ(received.Notices(), expected);
    // Each notice must have come from a thread other than the test's.
    for (DWORD thread : received.Threads()) EXPECT_NE(thread, ::GetCurrentThreadId()) << "the watch's own thread";

    // Destroying the watch must take its window with it.
    watch.reset();
    EXPECT_EQ(::FindWindowW(kVolumeNoticeWindowClass, nullptr), nullptr) << "the window goes with the watch";
    // The count is unchanged, so nothing reached the callback after the reset.
    EXPECT_EQ(received.Notices().size(), expected.size());
}

}  // namespace
}  // namespace tavrix
