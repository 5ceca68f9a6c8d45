/*
 * Reports volume arrivals and removals through a hidden top-level window whose message loop runs
 * on a thread that NoticeWindow owns. Start launches that thread and blocks on a promise until the
 * window is made or has failed. The window gets a pointer to notify_ as its creation parameter,
 * and the window procedure reads it back to pass on each decoded notice. The destructor posts
 * WM_CLOSE; destroying the window posts WM_QUIT, which ends the loop before the join.
 */
#include "volume_notices.h"

#include <future>
#include <thread>
#include <utility>

namespace tavrix {
namespace {

// Units A: to Z:; the other bits name no drive.
constexpr DWORD kDriveUnits = (1u << 26) - 1;

LRESULT CALLBACK NoticeWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    using Notify = std::function<void(const VolumeNotice&)>;
    switch (message) {
        // WM_NCCREATE brings the creation parameter before any device message; a message that
        // comes earlier finds no pointer stored, which the null check below allows for.
        case WM_NCCREATE: {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
            break;
        }
        case WM_DEVICECHANGE: {
            auto* notify = reinterpret_cast<Notify*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
            const auto* record = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
            if (notify) {
                if (const std::optional<VolumeNotice> notice = DecodeVolumeNotice(wParam, record)) (*notify)(*notice);
            }
            return TRUE;  // never stands in the way of a removal query
        }
        case WM_CLOSE:
            ::DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            ::PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

bool RegisterNoticeClass(HINSTANCE instance) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = NoticeWindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kVolumeNoticeWindowClass;
    return ::RegisterClassExW(&windowClass) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

class NoticeWindow final : public DriveWatch {
public:
    explicit NoticeWindow(std::function<void(const VolumeNotice&)> notify) : notify_(std::move(notify)) {}

    ~NoticeWindow() override {
        if (!thread_.joinable()) return;
        // If WM_CLOSE cannot be posted, WM_QUIT goes straight to the thread, so GetMessageW
        // returns 0 and the loop ends before the join.
        if (!::PostMessageW(window_, WM_CLOSE, 0, 0)) ::PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
        thread_.join();
    }

    // false when the window could not be made (the thread has then ended).
    bool Start() {
        std::promise<HWND> made;
        std::future<HWND> madeWindow = made.get_future();
        // Capturing `made` by reference relies on Start blocking on the future until Run has set
        // it; Run uses the promise no further.
        thread_ = std::thread([this, &made] { Run(made); });
        window_ = madeWindow.get();
        if (window_ != nullptr) return true;
        thread_.join();
        return false;
    }

private:
    void Run(std::promise<HWND>& made) {
        threadId_ = ::GetCurrentThreadId();
        const HINSTANCE instance = ::GetModuleHandleW(nullptr);
        // Top-level (no HWND_MESSAGE parent) and never shown: broadcasts reach it.
        HWND window = RegisterNoticeClass(instance)
                          ? ::CreateWindowExW(0, kVolumeNoticeWindowClass, L"Tavrix volume notices", WS_OVERLAPPED,
                                              0, 0, 0, 0, nullptr, nullptr, instance, &notify_)
                          : nullptr;
        made.set_value(window);
        if (window == nullptr) return;
        MSG message;
        // GetMessageW returns 0 on WM_QUIT and -1 on failure; both end the loop.
        while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }

    std::function<void(const VolumeNotice&)> notify_;
    std::thread thread_;
    DWORD threadId_ = 0;
    HWND window_ = nullptr;
};

}  // namespace

std::optional<VolumeNotice> DecodeVolumeNotice(WPARAM event, const DEV_BROADCAST_HDR* record) {
    if (event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE) return std::nullopt;
    if (record == nullptr || record->dbch_devicetype != DBT_DEVTYP_VOLUME) return std::nullopt;
    if (record->dbch_size < sizeof(DEV_BROADCAST_VOLUME)) return std::nullopt;
    const auto* volume = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(record);
    // Example: a mask of (1<<27)|(1<<4) keeps only bit 4, which is E:; a mask with only bits above
    // Z: gives nullopt.
    const DWORD units = volume->dbcv_unitmask & kDriveUnits;
    if (units == 0) return std::nullopt;
    return VolumeNotice{.arrival = event == DBT_DEVICEARRIVAL, .unitMask = units, .flags = volume->dbcv_flags};
}

std::unique_ptr<DriveWatch> WatchVolumes(std::function<void(const VolumeNotice&)> notify) {
    auto watch = std::make_unique<NoticeWindow>(std::move(notify));
    // A failed Start has already joined the thread, so the destructor that runs here returns at
    // once.
    if (!watch->Start()) return nullptr;
    return watch;
}

}  // namespace tavrix
