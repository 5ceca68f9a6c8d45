#pragma once
// The system's volume notices: Windows broadcasts WM_DEVICECHANGE to every
// top-level window when a volume arrives or leaves; the watch owns such a
// window, hidden, on a thread of its own.
//
// Design notes. A message-only window would be simpler, but broadcasts skip
// those; so the window is top-level and never shown. Its class name is
// fixed so that a test can find it and send it a notice of its own (Wine's
// mount manager broadcasts nothing when a drive appears). The decoding of a
// notice is a plain function of the message's parameters.

#include <windows.h>
#include <dbt.h>

#include <functional>
#include <memory>
#include <optional>

#include "ports/drive_table.h"

namespace tavrix {

inline constexpr wchar_t kVolumeNoticeWindowClass[] = L"TavrixVolumeNotices";

// The notice a WM_DEVICECHANGE carries (its wParam `event` and the record its
// lParam points to), or nullopt when it is not a volume arriving or leaving.
std::optional<VolumeNotice> DecodeVolumeNotice(WPARAM event, const DEV_BROADCAST_HDR* record);

// Calls `notify` on the watch's thread for every volume notice the window
// receives until the watch is destroyed; nullptr when the window cannot be made.
std::unique_ptr<DriveWatch> WatchVolumes(std::function<void(const VolumeNotice&)> notify);

}  // namespace tavrix
