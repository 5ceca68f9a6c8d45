#pragma once
// The system's device-change broadcast, as the main window receives it. The
// window was designed for Windows, whose volume notices carry these codes:
// an event (a volume arrived, or its removal is complete) and a record of
// the volume's kind, its drive letters as a unit mask (bit 0 for A:) and
// flags (a medium inserted into a drive already there, a network volume).
// Every platform delivers its volume changes in this form, so that the
// window's handling is one and the same; this is the one place that
// vocabulary is spelled out.

#include <cstdint>

namespace tavrix {

inline constexpr unsigned kDeviceArrival = 0x8000;         // DBT_DEVICEARRIVAL
inline constexpr unsigned kDeviceRemoveComplete = 0x8004;  // DBT_DEVICEREMOVECOMPLETE
inline constexpr int kDeviceTypeVolume = 2;                // DBT_DEVTYP_VOLUME
inline constexpr std::uint16_t kVolumeFlagMedia = 0x1;     // DBTF_MEDIA
inline constexpr std::uint16_t kVolumeFlagNet = 0x2;       // DBTF_NET

struct DeviceBroadcast {
    int deviceType = kDeviceTypeVolume;
    std::uint32_t unitMask = 0;
    std::uint16_t flags = 0;
};

// Whether the window acts on a notice of `event` now. From the Update click
// to the job's end (busy) it takes none, so that the rows, the selected drive
// and the serial stay fixed for the job; and no removal while the worker
// runs.
inline bool TakesNotice(unsigned event, bool busy, bool jobRunning) {
    if (busy) return false;
    return event != kDeviceRemoveComplete || !jobRunning;
}

// 'A' plus the index of the lowest of bits 0-25 set in `unitMask`; the
// character after 'Z' when none is.
inline char DriveLetterFromUnitMask(std::uint32_t unitMask) {
    int index = 0;
    while (index < 26 && (unitMask & (1u << index)) == 0) ++index;
    return static_cast<char>('A' + index);
}

}  // namespace tavrix
