/*
 * Inspects another thread's or program's windows from outside: texts, classes, styles, combo rows,
 * rectangles and owned message boxes. FindMessageBox walks top-level windows through OneBox,
 * passing a BoxSearch in the LPARAM. ReadBox gathers a box's static and button children through
 * OnePart into BoxParts and sums them up as a SeenBox. WaitFor lets a test poll until a box shows
 * before it reads or presses it.
 */
#include "window_probe.h"

#include <thread>

namespace tavrix::test {

// The condition is checked before the clock, so one already true returns true at once; a zero
// deadline still gets one check.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::wstring TextOf(HWND window) {
    // Asked of the window itself: for another program's control the system
    // would give only the text the control was made with.
    wchar_t text[1024] = {};
    DWORD_PTR copied = 0;
    // Text longer than 1023 characters is cut. If the window is hung or 10 seconds pass, the
    // buffer stays zeroed and an empty string comes back.
    SendMessageTimeoutW(window, WM_GETTEXT, std::size(text), reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 10000,
                        &copied);
    return text;
}

std::wstring ClassOf(HWND window) {
    wchar_t name[256] = {};
    GetClassNameW(window, name, static_cast<int>(std::size(name)));
    return name;
}

LONG StyleOf(HWND window) { return GetWindowLongW(window, GWL_STYLE); }
LONG ExStyleOf(HWND window) { return GetWindowLongW(window, GWL_EXSTYLE); }

std::vector<std::wstring> ComboRows(HWND combo) {
    std::vector<std::wstring> rows;
    const LRESULT count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        wchar_t row[512] = {};
        // A row too long for the buffer with its terminator empties the whole result rather than
        // truncating it.
        if (SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0) >= static_cast<LRESULT>(std::size(row)))
            return {};
        SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(row));
        rows.emplace_back(row);
    }
    return rows;
}

// CB_ERR (-1) when no row is selected.
int ComboSelection(HWND combo) { return static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0)); }

RECT RectIn(HWND window, HWND parent) {
    RECT r{};
    GetWindowRect(window, &r);
    // The RECT is laid out as two POINTs. A null parent leaves screen coordinates.
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

RECT UnitsToPixels(HWND dialog, int x, int y, int width, int height) {
    // As the dialog manager places a control: origin and size each converted
    // on their own (converting the far edge instead rounds differently).
    RECT r{x, y, width, height};
    MapDialogRect(dialog, &r);
    // right and bottom held width and height. At 2 pixels per unit, x 10 and width 50 become left
    // 20 and right 120.
    return {r.left, r.top, r.left + r.right, r.top + r.bottom};
}

namespace {

struct BoxSearch {
    HWND owner;
    HWND found;
};

BOOL CALLBACK OneBox(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<BoxSearch*>(param);
    // Visible: a box is shown once its text and buttons are in place.
    if (GetWindow(window, GW_OWNER) == search->owner && IsWindowVisible(window) && ClassOf(window) == L"#32770" &&
        TextOf(window) == L"Dravolin") {
        search->found = window;
        // FALSE stops the enumeration at the first match.
        return FALSE;
    }
    return TRUE;
}

struct BoxParts {
    std::vector<HWND> statics;
    std::vector<HWND> buttons;
};

BOOL CALLBACK OnePart(HWND child, LPARAM param) {
    auto* parts = reinterpret_cast<BoxParts*>(param);
    const std::wstring name = ClassOf(child);
    // Statics are kept even when hidden, since ReadBox checks icon visibility itself. Hidden
    // buttons are dropped, so okOnly counts only pressable ones.
    if (_wcsicmp(name.c_str(), L"Static") == 0) parts->statics.push_back(child);
    if (_wcsicmp(name.c_str(), L"Button") == 0 && IsWindowVisible(child)) parts->buttons.push_back(child);
    return TRUE;
}

}  // namespace

HWND FindMessageBox(HWND owner) {
    BoxSearch search{owner, nullptr};
    EnumWindows(OneBox, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

SeenBox ReadBox(HWND box) {
    BoxParts parts;
    EnumChildWindows(box, OnePart, reinterpret_cast<LPARAM>(&parts));
    SeenBox seen;
    for (HWND s : parts.statics) {
        if ((StyleOf(s) & SS_TYPEMASK) == SS_ICON) {
            // Any visible static with an icon handle sets icon, and it stays set.
            seen.icon = seen.icon || (IsWindowVisible(s) && SendMessageW(s, STM_GETICON, 0, 0) != 0);
        } else if (const std::wstring text = TextOf(s); !text.empty()) {
            // With several text statics, the last one enumerated wins.
            seen.text = text;
        }
    }
    seen.okOnly = parts.buttons.size() == 1 && GetDlgCtrlID(parts.buttons[0]) == IDOK;
    seen.thread = GetWindowThreadProcessId(box, nullptr);
    return seen;
}

void PressOk(HWND box) {
    // Posted, so the call returns without waiting for the box's thread. lParam carries the OK
    // button's handle as a real click's notification does.
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
}

}  // namespace tavrix::test
