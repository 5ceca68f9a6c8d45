// The Win32 dialog on drives held in memory and a scripted server: its
// template as the system built it, the calls the worker carries to its
// thread, the DISK list, the volume notices, closing, and whole jobs driven
// through the Update button with the message boxes answered as a user does.
#include <gtest/gtest.h>
#include <windows.h>

#include <commctrl.h>
#include <dbt.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cwctype>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include "app/job_messages.h"
#include "box_answerer.h"
#include "dialog_template.h"
#include "support/fake_http.h"
#include "support/fake_system.h"
#include "support/intercepting_http.h"
#include "support/md5_hex.h"
#include "support/memory_disk.h"
#include "support/memory_drives.h"
#include "version.h"
#include "win32/update_window.h"
#include "winapi/wide_text.h"
#include "window_probe.h"

namespace tavrix {
namespace {

using test::BoxAnswerer;
using test::ComboRows;
using test::ComboSelection;
using test::FakeExchange;
using test::FakeHttp;
using test::Md5Hex;
using test::RectIn;
using test::SeenBox;
using test::StyleOf;
using test::TextOf;
using test::UnitsToPixels;
using test::WaitFor;

const std::string kLinkOk = R"({"returnCode":"0000","list":[{"filename":"a.p1","downloadable":"true"}]})";

std::string RootWithFile(const std::string& name, const std::string& md5) {
    return R"({"returnCode":"0000","list":[{"directory":"false","filename":")" + name +
           R"(","downloadable":"true","md5":")" + md5 + R"("}]})";
}

// A device disk fresh from the factory: its label and the update log with its serial tail.
test::MemoryVolume DeviceDisk(const std::string& label, const std::string& tail) {
    return test::MemoryVolume{.label = label}.File("Resource/snlog.bin",
                                                   "SN:" + tail + "\r\nUpdate Time:2026-01-01 00:00:00\n" + '\0');
}

DEV_BROADCAST_VOLUME VolumeNotice(char letter, WORD flags = 0) {
    DEV_BROADCAST_VOLUME notice{};
    notice.dbcv_size = sizeof(notice);
    notice.dbcv_devicetype = DBT_DEVTYP_VOLUME;
    notice.dbcv_unitmask = 1u << (letter - 'A');
    notice.dbcv_flags = flags;
    return notice;
}

std::vector<std::wstring> Wide(const std::vector<std::string>& rows) {
    std::vector<std::wstring> wide;
    for (const std::string& row : rows) wide.push_back(Utf8ToWide(row));
    return wide;
}

bool CloseGrayed(HWND dialog) {
    return (GetMenuState(GetSystemMenu(dialog, FALSE), SC_CLOSE, MF_BYCOMMAND) & MF_GRAYED) != 0;
}

int ProgressOf(HWND bar) { return static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0)); }

class DialogTest : public ::testing::Test {
protected:
    DialogTest() { drives.Plug('E', DeviceDisk("DRAVOLIN", "ABCD1234")); }
    ~DialogTest() override { Stop(); }

    // The dialog on a thread of its own, as the program runs it; `hook`
    // sees every request before the scripted server answers it.
    void Start(std::function<void(const test::RecordedRequest&)> hook = {}) {
        auto fake = std::make_unique<FakeHttp>();
        http = fake.get();
        auto hooked = std::make_unique<test::InterceptingHttp>(
            std::move(fake), [hook](const test::RecordedRequest& r) -> std::optional<FakeExchange> {
                if (hook) hook(r);
                return std::nullopt;
            });
        main = std::make_unique<win32::UpdateWindow>(std::move(hooked), disk, drives, system,
                                                     ServerEndpoints::ForServer("http://update.test:6060"));
        ended = false;
        windowThread = std::thread([this] {
            endCode = main->Run(GetModuleHandleW(nullptr));
            ended = true;
        });
        ASSERT_TRUE(WaitFor([&] { return main->dialog.Started() != nullptr || ended; }));
        dialog = main->dialog.Started();
        ASSERT_NE(dialog, nullptr) << "the dialog did not start";
    }

    // Closes the dialog as the user does once any job is over, and waits for its end.
    void Stop() {
        if (!windowThread.joinable()) return;
        WaitFor([&] { return ended || (main->app.CanClose() && !main->app.WorkerActive()); });
        if (!ended) PostMessageW(dialog, WM_CLOSE, 0, 0);
        windowThread.join();
        dialog = nullptr;
    }

    HWND Item(int id) const { return GetDlgItem(dialog, id); }
    DWORD DialogThread() const { return GetWindowThreadProcessId(dialog, nullptr); }
    bool JobOver() const { return main->app.LastOutcome() != kOutcomeNone && !main->app.WorkerActive(); }

    test::MemoryDrives drives;
    test::MemoryDisk disk{drives};
    test::FakeSystem system;
    FakeHttp* http = nullptr;
    std::unique_ptr<win32::UpdateWindow> main;
    std::atomic<HWND> dialog{nullptr};
    std::atomic<bool> ended{false};
    INT_PTR endCode = 0;
    BoxAnswerer user{[this] { return dialog.load(); }};
    std::thread windowThread;
};

TEST_F(DialogTest, FrameTitleAndFontAreTheTemplates) {
    Start();
    EXPECT_EQ(TextOf(dialog), L"Dravolin Update Tool V" + Utf8ToWide(kVersion));

    const LONG style = StyleOf(dialog);
    const struct {
        const char* what;
        LONG bit;
        bool set;
    } bits[] = {
        {"caption", WS_CAPTION, true},           {"system menu", WS_SYSMENU, true},
        {"minimise box", WS_MINIMIZEBOX, true},  {"maximise box", WS_MAXIMIZEBOX, false},
        {"sizing border", WS_THICKFRAME, false}, {"modal frame", DS_MODALFRAME, true},
        {"font of its own", DS_SETFONT, true},
    };
    for (const auto& b : bits) EXPECT_EQ((style & b.bit) != 0, b.set) << b.what;
    EXPECT_NE(test::ExStyleOf(dialog) & WS_EX_TOPMOST, 0) << "stays above other windows";
    EXPECT_NE(test::ExStyleOf(dialog) & WS_EX_DLGMODALFRAME, 0);

    // The client area is the template's 231 units wide and 100 high.
    RECT client{};
    GetClientRect(dialog, &client);
    const RECT size = UnitsToPixels(dialog, 0, 0, 231, 100);
    EXPECT_EQ(client.right, size.right);
    EXPECT_EQ(client.bottom, size.bottom);

    // Cambria 14 pt, normal weight (the family may be missing: the name is what was asked).
    LOGFONTW font{};
    const auto handle = reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
    ASSERT_NE(handle, nullptr);
    ASSERT_NE(GetObjectW(handle, sizeof(font), &font), 0);
    EXPECT_STREQ(font.lfFaceName, L"Cambria");
    EXPECT_EQ(font.lfWeight, FW_NORMAL);
    HDC screen = GetDC(nullptr);
    EXPECT_EQ(font.lfHeight, -MulDiv(14, GetDeviceCaps(screen, LOGPIXELSY), 72));
    ReleaseDC(nullptr, screen);
}

// The DPI the screen is at, for a program that is aware of it (the tests
// carry the program's manifest).
int ScreenDpi() {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi;
}

TEST_F(DialogTest, StartsCentredInItsScreensWorkArea) {
    Start();
    RECT frame{};
    GetWindowRect(dialog, &frame);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(dialog, MONITOR_DEFAULTTONEAREST), &monitor));
    const RECT& work = monitor.rcWork;
    ASSERT_LT(frame.right - frame.left, work.right - work.left) << "the screen is too small to tell";
    // As much room on either side, but for the pixel that halving leaves.
    EXPECT_LE(std::abs((frame.left - work.left) - (work.right - frame.right)), 1)
        << frame.left << " to " << frame.right << " in " << work.left << " to " << work.right;
    EXPECT_LE(std::abs((frame.top - work.top) - (work.bottom - frame.bottom)), 1)
        << frame.top << " to " << frame.bottom << " in " << work.top << " to " << work.bottom;
}

TEST_F(DialogTest, CaptionAndTaskbarShowTheProgramsIcon) {
    Start();
    const struct {
        const char* what;
        WPARAM which;
        int side;  // the system's size for it
    } icons[] = {
        {"big: taskbar, Alt+Tab", ICON_BIG, GetSystemMetrics(SM_CXICON)},
        {"small: caption", ICON_SMALL, GetSystemMetrics(SM_CXSMICON)},
    };
    for (const auto& i : icons) {
        SCOPED_TRACE(i.what);
        const auto icon = reinterpret_cast<HICON>(SendMessageW(dialog, WM_GETICON, i.which, 0));
        ASSERT_NE(icon, nullptr);
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(icon, &info));
        BITMAP picture{};
        GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof(picture), &picture);
        EXPECT_EQ(picture.bmWidth, i.side) << "not drawn at the system's size";
        if (info.hbmColor) DeleteObject(info.hbmColor);
        if (info.hbmMask) DeleteObject(info.hbmMask);
    }
}

TEST_F(DialogTest, ADpiChangeTakesTheSuggestedRectangleAndKeepsTheBottomRow) {
    Start();
    RECT frame{};
    GetWindowRect(dialog, &frame);
    // As the system suggests it for a move to a monitor at 150 %.
    RECT suggested{frame.left + 10, frame.top + 20, frame.left + 10 + (frame.right - frame.left) * 3 / 2,
                   frame.top + 20 + (frame.bottom - frame.top) * 3 / 2};
    SendMessageW(dialog, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    RECT now{};
    GetWindowRect(dialog, &now);
    EXPECT_EQ((std::array{now.left, now.top, now.right, now.bottom}),
              (std::array{suggested.left, suggested.top, suggested.right, suggested.bottom}));

    // The status line and the bar stay anchored to the client area's bottom
    // (their top 31 and 19 units above it), at the dialog font's units.
    RECT client{};
    GetClientRect(dialog, &client);
    const struct {
        int id;
        int fromBottom;
    } anchored[] = {{kIdStatusLine, 31}, {kIdProgressBar, 19}};
    for (const auto& a : anchored) {
        SCOPED_TRACE(a.id);
        const LONG top = client.bottom - UnitsToPixels(dialog, 0, a.fromBottom, 0, 0).top;
        EXPECT_TRUE(WaitFor([&] { return RectIn(Item(a.id), dialog).top == top; }))
            << RectIn(Item(a.id), dialog).top << ", not " << top;
    }
    EXPECT_NE(SendMessageW(dialog, WM_GETICON, ICON_BIG, 0), 0);
    EXPECT_NE(SendMessageW(dialog, WM_GETICON, ICON_SMALL, 0), 0);
}

TEST(DialogControls, AreTheThemedCommonControls) {
    // What the manifest asks for: the loader takes the common controls from
    // the side-by-side store, version 6, not the system folder's version 5.
    HMODULE controls = GetModuleHandleW(L"comctl32.dll");
    ASSERT_NE(controls, nullptr);
    wchar_t path[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameW(controls, path, MAX_PATH), 0u);
    std::wstring lower = path;
    for (wchar_t& c : lower) c = towlower(c);
    EXPECT_NE(lower.find(L"\\winsxs\\"), std::wstring::npos) << path;
    EXPECT_NE(lower.find(L"microsoft.windows.common-controls_6595b64144ccf1df_6.0."), std::wstring::npos) << path;
}

// The dialog's layout, as the DPI tests record and compare it: the screen's
// DPI, the client area's size, and each control's rectangle in it.
struct Layout {
    int dpi = 0;
    SIZE client{};
    std::vector<RECT> controls;
};

Layout LayoutOf(HWND dialog) {
    Layout layout{.dpi = ScreenDpi()};
    RECT client{};
    GetClientRect(dialog, &client);
    layout.client = {client.right, client.bottom};
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        layout.controls.push_back(RectIn(child, dialog));
    return layout;
}

// Linux paths from the scripts, on Wine's drive Z: (the root).
std::string OnWine(std::string path) { return path.starts_with("/") ? "Z:" + path : path; }

void Write(const Layout& layout, const std::string& path) {
    std::ofstream out(OnWine(path));
    out << layout.dpi << ' ' << layout.client.cx << ' ' << layout.client.cy << '\n';
    for (const RECT& r : layout.controls) out << r.left << ' ' << r.top << ' ' << r.right << ' ' << r.bottom << '\n';
}

std::optional<Layout> Read(const std::string& path) {
    std::ifstream in(OnWine(path));
    Layout layout;
    if (!(in >> layout.dpi >> layout.client.cx >> layout.client.cy)) return std::nullopt;
    for (RECT r{}; in >> r.left >> r.top >> r.right >> r.bottom;) layout.controls.push_back(r);
    return layout;
}

// Run by dpi_scaling.sh: at 96 DPI it records the layout
// (TAVRIX_LAYOUT_RECORD names the file); at another DPI it compares the
// layout with that one (TAVRIX_LAYOUT_AT_96). The dialog is scaled by the
// ratio of the DPIs, to what the fonts' rounding leaves, and every control
// keeps its place relative to the client area.
TEST_F(DialogTest, LayoutScalesWithTheDpi) {
    const char* record = std::getenv("TAVRIX_LAYOUT_RECORD");
    const char* at96 = std::getenv("TAVRIX_LAYOUT_AT_96");
    if (!record && !at96) GTEST_SKIP() << "run by dpi_scaling.sh";
    Start();
    const Layout now = LayoutOf(dialog);
    // The font the template asks for, at the screen's DPI.
    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0)), sizeof(font), &font);
    EXPECT_EQ(font.lfHeight, -MulDiv(14, now.dpi, 72));
    if (record) Write(now, record);
    if (!at96) return;

    const std::optional<Layout> base = Read(at96);
    ASSERT_TRUE(base.has_value()) << at96;
    ASSERT_EQ(base->dpi, 96);
    ASSERT_NE(now.dpi, 96) << "the screen was not set to another DPI";
    const double scale = now.dpi / 96.0;
    const double width = static_cast<double>(now.client.cx) / base->client.cx;
    const double height = static_cast<double>(now.client.cy) / base->client.cy;
    EXPECT_NEAR(width, scale, 0.05 * scale) << now.client.cx << " wide at " << now.dpi << ", " << base->client.cx;
    EXPECT_NEAR(height, scale, 0.05 * scale) << now.client.cy << " high at " << now.dpi << ", " << base->client.cy;

    ASSERT_EQ(now.controls.size(), base->controls.size());
    // Each edge as a share of the client area: where it was, within 1.5 %.
    for (std::size_t i = 0; i < now.controls.size(); ++i) {
        SCOPED_TRACE(i);
        const RECT& n = now.controls[i];
        const RECT& b = base->controls[i];
        const auto across = [](LONG x, const SIZE& client) { return static_cast<double>(x) / client.cx; };
        const auto down = [](LONG y, const SIZE& client) { return static_cast<double>(y) / client.cy; };
        EXPECT_NEAR(across(n.left, now.client), across(b.left, base->client), 0.015);
        EXPECT_NEAR(across(n.right, now.client), across(b.right, base->client), 0.015);
        EXPECT_NEAR(down(n.top, now.client), down(b.top, base->client), 0.015);
        EXPECT_NEAR(down(n.bottom, now.client), down(b.bottom, base->client), 0.015);
    }
}

// A label's id: none of its own.
constexpr DWORD kNoId = 0xFFFF;

TEST(DialogTemplateTest, HoldsTheFrameTheControlsAndTheirStyles) {
    const std::optional<test::DialogTemplate> t = test::LoadDialogTemplate(GetModuleHandleW(nullptr), 310);
    ASSERT_TRUE(t.has_value()) << "dialog 310";
    const DWORD frame = DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    EXPECT_EQ(t->style & frame, frame);
    EXPECT_EQ(t->style & (WS_MAXIMIZEBOX | WS_THICKFRAME), 0u);
    EXPECT_EQ(t->cx, 231);
    EXPECT_EQ(t->cy, 100);
    EXPECT_EQ(t->typeface, L"Cambria");
    EXPECT_EQ(t->pointSize, 14);
    EXPECT_EQ(t->weight, FW_NORMAL);

    struct Item {
        const wchar_t* className;
        DWORD id;
        const wchar_t* text;
        DWORD required;
        DWORD absent;
        short x, y, cx, cy;
    };
    const DWORD kVisibleChild = WS_CHILD | WS_VISIBLE;
    // In tab order for the three that take the focus: SN field, Update, DISK list.
    const Item items[] = {
        {L"Button", kNoId, L"UPDATE FUNCTION", kVisibleChild | BS_GROUPBOX, WS_TABSTOP, 10, 3, 211, 58},
        {L"Static", kNoId, L"SN:", kVisibleChild, WS_TABSTOP, 17, 18, 14, 11},
        {L"Edit", kIdSnField, L"", kVisibleChild | ES_READONLY | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP,
         ES_MULTILINE, 36, 18, 86, 12},
        {L"Button", kIdUpdateButton, L"Update", kVisibleChild | WS_TABSTOP, BS_DEFPUSHBUTTON, 58, 37, 96, 15},
        {L"Static", kNoId, L"DISK:", kVisibleChild, WS_TABSTOP, 130, 18, 22, 11},
        {L"ComboBox", kIdDiskList, L"", kVisibleChild | CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, CBS_SORT, 157,
         18, 57, 54},
        {L"Static", kIdStatusLine, L"PLEASE MAKE SURE YOUR PC IS ON INTERNET", kVisibleChild | SS_CENTER,
         WS_TABSTOP, 10, 69, 208, 8},
        {L"MSCTLS_PROGRESS32", kIdProgressBar, L"", kVisibleChild | WS_BORDER, WS_TABSTOP, 11, 81, 203, 8},
    };
    ASSERT_EQ(t->items.size(), std::size(items));
    for (std::size_t i = 0; i < std::size(items); ++i) {
        const Item& want = items[i];
        const test::TemplateItem& got = t->items[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(_wcsicmp(got.className.c_str(), want.className), 0) << got.className;
        EXPECT_EQ(got.id & 0xFFFF, want.id);
        EXPECT_EQ(got.text, want.text);
        EXPECT_EQ(got.style & want.required, want.required);
        EXPECT_EQ(got.style & want.absent, 0u);
        EXPECT_EQ((std::array{got.x, got.y, got.cx, got.cy}), (std::array{want.x, want.y, want.cx, want.cy}));
    }
    // The status line is one centred line; a combo box that lists, not edits.
    EXPECT_EQ(t->items[6].style & SS_TYPEMASK, static_cast<DWORD>(SS_CENTER));
    EXPECT_EQ(t->items[5].style & 0x3, static_cast<DWORD>(CBS_DROPDOWNLIST));
    EXPECT_EQ(t->items[3].style & 0xF, static_cast<DWORD>(BS_PUSHBUTTON));
}

TEST_F(DialogTest, ControlsAreWhereTheTemplatePutsThem) {
    Start();
    struct Control {
        const wchar_t* className;
        int id;  // -1: a label, no id of its own
        std::wstring text;
        LONG kind;  // the low style bits that say what the control is
        LONG kindMask;
        RECT units;  // left, top, width, height; a top below 0 counts from the client bottom
    };
    const Control controls[] = {
        {L"Button", -1, L"UPDATE FUNCTION", BS_GROUPBOX, 0xF, {10, 3, 211, 58}},
        {L"Static", -1, L"SN:", SS_LEFT, SS_TYPEMASK, {17, 18, 14, 11}},
        {L"Edit", kIdSnField, L"KQM524ABCD1234", ES_READONLY | ES_AUTOHSCROLL, ES_READONLY | ES_AUTOHSCROLL | ES_MULTILINE,
         {36, 18, 86, 12}},
        {L"Button", kIdUpdateButton, L"Update", BS_PUSHBUTTON, 0xF, {58, 37, 96, 15}},
        {L"Static", -1, L"DISK:", SS_LEFT, SS_TYPEMASK, {130, 18, 22, 11}},
        {L"ComboBox", kIdDiskList, L"E: DRAVOLIN", CBS_DROPDOWNLIST, 0x3, {157, 18, 57, 0}},
        {L"Static", kIdStatusLine, Utf8ToWide(kStatusAtStart), SS_CENTER, SS_TYPEMASK, {10, -31, 208, 8}},
        {L"msctls_progress32", kIdProgressBar, L"", 0, 0, {11, -19, 203, 8}},
    };
    RECT client{};
    GetClientRect(dialog, &client);

    // The children in template order.
    HWND child = GetWindow(dialog, GW_CHILD);
    for (const Control& c : controls) {
        SCOPED_TRACE(c.text);
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(_wcsicmp(test::ClassOf(child).c_str(), c.className), 0) << test::ClassOf(child);
        if (c.id != -1) {
            EXPECT_EQ(GetDlgCtrlID(child), c.id);
        }
        EXPECT_EQ(TextOf(child), c.text);
        EXPECT_EQ(StyleOf(child) & c.kindMask, c.kind);
        EXPECT_TRUE(IsWindowEnabled(child));

        const RECT at = RectIn(child, dialog);
        if (c.units.top >= 0) {
            const RECT expected = UnitsToPixels(dialog, c.units.left, c.units.top, c.units.right, c.units.bottom);
            EXPECT_EQ(at.left, expected.left);
            EXPECT_EQ(at.top, expected.top);
            EXPECT_EQ(at.right, expected.right);
            if (c.units.bottom > 0) {  // a combo box is as high as its font needs
                EXPECT_EQ(at.bottom, expected.bottom);
            }
        } else {
            // Anchored to the bottom of the client area: its top that many units above it.
            const RECT across = UnitsToPixels(dialog, c.units.left, -c.units.top, c.units.right, c.units.bottom);
            EXPECT_EQ(at.left, across.left);
            EXPECT_EQ(at.right, across.right);
            EXPECT_EQ(at.top, client.bottom - across.top);
            EXPECT_EQ(at.bottom - at.top, across.bottom - across.top);
        }
        child = GetWindow(child, GW_HWNDNEXT);
    }
    EXPECT_EQ(child, nullptr) << "no other control";

    // The SN field draws its border as a sunken edge.
    EXPECT_NE(test::ExStyleOf(Item(kIdSnField)) & WS_EX_CLIENTEDGE, 0);
    // The DISK list drops down below itself.
    RECT dropped{}, closed{};
    SendMessageW(Item(kIdDiskList), CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
    GetWindowRect(Item(kIdDiskList), &closed);
    EXPECT_GT(dropped.bottom, closed.bottom);
    // The bar goes from 0 to 100 and starts empty.
    PBRANGE range{};
    SendMessageW(Item(kIdProgressBar), PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    EXPECT_EQ(range.iLow, 0);
    EXPECT_EQ(range.iHigh, 100);
    EXPECT_EQ(ProgressOf(Item(kIdProgressBar)), 0);
}

TEST_F(DialogTest, TabGoesFromTheSnFieldToUpdateToTheDiskList) {
    Start();
    // The dialog manager gives the focus once the dialog is up, which on a
    // busy machine may come a little after the start is reported.
    GUITHREADINFO gui{};
    gui.cbSize = sizeof(gui);
    WaitFor([&] { return GetGUIThreadInfo(DialogThread(), &gui) && gui.hwndFocus != nullptr; });
    ASSERT_TRUE(GetGUIThreadInfo(DialogThread(), &gui));
    EXPECT_EQ(gui.hwndFocus, Item(kIdSnField)) << "the focus starts in the SN field";

    const int order[] = {kIdSnField, kIdUpdateButton, kIdDiskList, kIdSnField};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        EXPECT_EQ(GetNextDlgTabItem(dialog, Item(order[i]), FALSE), Item(order[i + 1])) << order[i];
    EXPECT_EQ(GetNextDlgTabItem(dialog, Item(kIdSnField), TRUE), Item(kIdDiskList)) << "Shift+Tab";
}

TEST_F(DialogTest, StatusLineShowsTheFirstLineAndKeepsTheWhole) {
    Start();
    const struct {
        std::string text;
        std::wstring shown;
    } cases[] = {
        {"one line", L"one line"},
        {kMessage50, L"Update Failure 50"},
        {"a\nb", L"a"},
        {"Grüße 初始化\r\nsecond", L"Grüße 初始化"},
        {"", L""},
    };
    // From this thread, as the worker calls: each call is done when it returns.
    for (const auto& c : cases) {
        main->window.SetControlText(kIdStatusLine, c.text);
        EXPECT_EQ(TextOf(Item(kIdStatusLine)), c.shown);
        EXPECT_EQ(main->window.ControlText(kIdStatusLine), c.text);
    }
    main->window.SetControlText(kIdSnField, "KQM524Ü");
    EXPECT_EQ(TextOf(Item(kIdSnField)), L"KQM524Ü");
    EXPECT_EQ(main->window.ControlText(kIdSnField), "KQM524Ü");
}

// The messages the dialog's thread takes for its dialog, counted from inside that thread.
std::atomic<int> carriedCalls{0};
std::atomic<HWND> watchedDialog{nullptr};
LRESULT CALLBACK CountCarried(int code, WPARAM wParam, LPARAM lParam) {
    const auto* sent = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && sent->hwnd == watchedDialog && sent->message == win32::kRunOnWindowThread) ++carriedCalls;
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST_F(DialogTest, CallsFromOtherThreadsAreDoneOnTheWindowsThread) {
    Start();
    watchedDialog = dialog.load();
    HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, CountCarried, nullptr, DialogThread());
    ASSERT_NE(hook, nullptr);
    win32::Win32Window& w = main->window;
    const struct {
        const char* what;
        std::function<void()> call;
        std::function<bool()> done;  // seen at once when the call returns
    } cases[] = {
        {"text", [&] { w.SetControlText(kIdSnField, "KQM524FROMWORK"); },
         [&] { return TextOf(Item(kIdSnField)) == L"KQM524FROMWORK"; }},
        {"disable", [&] { w.EnableControl(kIdUpdateButton, false); },
         [&] { return !IsWindowEnabled(Item(kIdUpdateButton)); }},
        {"progress", [&] { w.SetProgress(42); }, [&] { return ProgressOf(Item(kIdProgressBar)) == 42; }},
        {"row", [&] { w.AppendRow(kIdDiskList, "Q: THREAD"); },
         [&] { return ComboRows(Item(kIdDiskList)) == Wide({"E: DRAVOLIN", "Q: THREAD"}); }},
        {"gray close", [&] { w.EnableClose(false); }, [&] { return CloseGrayed(dialog); }},
        {"enable close", [&] { w.EnableClose(true); }, [&] { return !CloseGrayed(dialog); }},
        {"read text", [&] { EXPECT_EQ(w.ControlText(kIdSnField), "KQM524FROMWORK"); }, [] { return true; }},
        {"count rows", [&] { EXPECT_EQ(w.RowCount(kIdDiskList), 2); }, [] { return true; }},
        {"read row", [&] { EXPECT_EQ(w.RowText(kIdDiskList, 1), "Q: THREAD"); }, [] { return true; }},
        {"selected row", [&] { EXPECT_EQ(w.SelectedRow(kIdDiskList), 0); }, [] { return true; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = carriedCalls;
        c.call();
        EXPECT_EQ(carriedCalls - before, 1) << "carried by the dialog's message";
        EXPECT_TRUE(c.done());
    }
    UnhookWindowsHookEx(hook);
}

TEST_F(DialogTest, RowsKeepTheSelectionAsTheSystemListDoes) {
    Start();
    win32::Win32Window& w = main->window;
    struct Case {
        const char* what;
        int selectBefore;
        std::function<void()> change;
        std::vector<std::string> rowsAfter;
        int selectedAfter;
    };
    const Case cases[] = {
        {"append to an empty list selects nothing", -1,
         [&] {
             w.ResetRows(kIdDiskList);
             w.AppendRow(kIdDiskList, "H: ONE");
         },
         {"H: ONE"}, -1},
        {"append keeps the selection", 1, [&] { w.AppendRow(kIdDiskList, "H: ONE"); },
         {"E: A", "F: B", "G: C", "H: ONE"}, 1},
        {"appended rows are not sorted", -1, [&] { w.AppendRow(kIdDiskList, "A: FIRST"); },
         {"E: A", "F: B", "G: C", "A: FIRST"}, -1},
        {"deleting the selected row leaves none", 1, [&] { w.DeleteRow(kIdDiskList, 1); }, {"E: A", "G: C"}, -1},
        {"deleting a row above moves the selection up", 2, [&] { w.DeleteRow(kIdDiskList, 0); }, {"F: B", "G: C"},
         1},
        {"deleting a row below keeps it", 0, [&] { w.DeleteRow(kIdDiskList, 2); }, {"E: A", "F: B"}, 0},
        {"deleting a row that is not there changes nothing", 0, [&] { w.DeleteRow(kIdDiskList, 3); },
         {"E: A", "F: B", "G: C"}, 0},
        {"selecting a row that is not there selects none", 0, [&] { w.SelectRow(kIdDiskList, 7); },
         {"E: A", "F: B", "G: C"}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        w.ResetRows(kIdDiskList);
        for (const char* row : {"E: A", "F: B", "G: C"}) w.AppendRow(kIdDiskList, row);
        w.SelectRow(kIdDiskList, c.selectBefore);
        c.change();
        EXPECT_EQ(ComboRows(Item(kIdDiskList)), Wide(c.rowsAfter));
        EXPECT_EQ(ComboSelection(Item(kIdDiskList)), c.selectedAfter);
        EXPECT_EQ(w.SelectedRow(kIdDiskList), c.selectedAfter);
        EXPECT_EQ(w.RowCount(kIdDiskList), static_cast<int>(c.rowsAfter.size()));
        EXPECT_EQ(w.RowText(kIdDiskList, 0), c.rowsAfter.front());
        EXPECT_EQ(w.ControlText(kIdDiskList), c.selectedAfter < 0 ? "" : c.rowsAfter[c.selectedAfter]);
    }
}

TEST_F(DialogTest, VolumeNoticesChangeTheDiskList) {
    Start();
    ASSERT_EQ(ComboRows(Item(kIdDiskList)), Wide({"E: DRAVOLIN"}));
    struct Step {
        const char* what;
        std::function<void()> arrange;
        WPARAM event;
        DEV_BROADCAST_VOLUME notice;
        std::vector<std::string> rows;
        int selected;
        std::wstring serial;
    };
    const Step steps[] = {
        {"a device disk arrives", [&] { drives.Plug('F', DeviceDisk("SECOND", "FFFF0000")); }, DBT_DEVICEARRIVAL,
         VolumeNotice('F'), {"E: DRAVOLIN", "F: SECOND"}, 0, L"KQM524ABCD1234"},
        {"a network volume is no device disk", [&] { drives.Plug('G', DeviceDisk("NET", "GGGG0000")); },
         DBT_DEVICEARRIVAL, VolumeNotice('G', DBTF_NET), {"E: DRAVOLIN", "F: SECOND"}, 0, L"KQM524ABCD1234"},
        {"a query is no change", [&] { drives.Pull('E'); }, DBT_DEVICEQUERYREMOVE, VolumeNotice('E'),
         {"E: DRAVOLIN", "F: SECOND"}, 0, L"KQM524ABCD1234"},
        {"the first disk leaves", [] {}, DBT_DEVICEREMOVECOMPLETE, VolumeNotice('E'), {"F: SECOND"}, 0,
         L"KQM524FFFF0000"},
        {"a disk never listed leaves", [&] { drives.Pull('G'); }, DBT_DEVICEREMOVECOMPLETE, VolumeNotice('G'),
         {"F: SECOND"}, 0, L"KQM524FFFF0000"},
        {"the last disk leaves", [&] { drives.Pull('F'); }, DBT_DEVICEREMOVECOMPLETE, VolumeNotice('F'), {}, -1,
         L""},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.arrange();
        DEV_BROADCAST_VOLUME notice = s.notice;
        // As the system broadcasts it to every top-level window.
        SendMessageW(dialog, WM_DEVICECHANGE, s.event, reinterpret_cast<LPARAM>(&notice));
        EXPECT_EQ(ComboRows(Item(kIdDiskList)), Wide(s.rows));
        EXPECT_EQ(ComboSelection(Item(kIdDiskList)), s.selected);
        EXPECT_EQ(TextOf(Item(kIdSnField)), s.serial);
    }
}

TEST_F(DialogTest, ChoosingADiskShowsItsSerial) {
    drives.Plug('G', DeviceDisk("SPARE", "ZZZZ0001"));
    Start();
    ASSERT_EQ(ComboRows(Item(kIdDiskList)), Wide({"E: DRAVOLIN", "G: SPARE"}));
    // The user picks the second row: the list tells its parent.
    SendMessageW(Item(kIdDiskList), CB_SETCURSEL, 1, 0);
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(kIdDiskList, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(Item(kIdDiskList)));
    EXPECT_EQ(TextOf(Item(kIdSnField)), L"KQM524ZZZZ0001");
    EXPECT_EQ(main->app.DriveText(), "G:");
    // A selection the program makes sends no notice: the SN field stays.
    main->window.SelectRow(kIdDiskList, 0);
    EXPECT_EQ(TextOf(Item(kIdSnField)), L"KQM524ZZZZ0001");
}

TEST_F(DialogTest, AnIdleWindowClosesEveryWay) {
    const struct {
        const char* what;
        UINT message;
        WPARAM wParam;
        INT_PTR endCode;
    } cases[] = {
        {"the title-bar button", WM_CLOSE, 0, IDCANCEL},
        {"the system menu's Close, Alt+F4", WM_SYSCOMMAND, SC_CLOSE, IDCANCEL},
        {"Escape", WM_COMMAND, IDCANCEL, IDCANCEL},
        {"Enter", WM_COMMAND, IDOK, IDOK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Start();
        PostMessageW(dialog, c.message, c.wParam, 0);
        EXPECT_TRUE(WaitFor([&] { return ended.load(); }));
        Stop();
        EXPECT_EQ(endCode, c.endCode);
    }
}

TEST_F(DialogTest, JobsFromTheUpdateButton) {
    const std::string data = "device bytes";
    struct Case {
        const char* what;
        std::vector<FakeExchange> script;
        bool pullE = false;  // no disk in the DISK list
        std::string message;
        bool icon = false;
        bool shownByWorker = true;
        int outcome;
        int progress;
        bool ejected = false;
    };
    const Case cases[] = {
        {.what = "success",
         .script = {{kHttpOk, kLinkOk}, {kHttpOk, RootWithFile("a.bin", Md5Hex(data))}, {kHttpOk, data}},
         .message = kMessageSuccess, .outcome = kOutcomeSuccess, .progress = 100, .ejected = true},
        {.what = "server unreachable", .script = {{kHttpFailed, ""}, {kHttpFailed, ""}, {kHttpTimeout, ""}},
         .message = kMessage50, .outcome = kOutcome50, .progress = 0},
        {.what = "data failed its check: the application's box",
         .script = {{kHttpOk, kLinkOk}, {kHttpOk, RootWithFile("a.bin", std::string(32, '0'))}, {kHttpOk, data}},
         .message = kMessage07, .icon = true, .outcome = kOutcome07, .progress = 0},
        {.what = "no disk: refused on the window's thread", .pullE = true, .message = kMessage80,
         .shownByWorker = false, .outcome = kOutcome80, .progress = 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        drives.Plug('E', DeviceDisk("DRAVOLIN", "ABCD1234"));
        if (c.pullE) drives.Pull('E');
        Start();
        http->script.assign(c.script.begin(), c.script.end());

        struct During {
            bool running = false, updateEnabled = true, snEnabled = true, listEnabled = true;
            bool closeGrayed = false, stillOpen = false;
        };
        std::optional<During> during;
        const std::size_t before = user.Seen().size();
        user.WhileShown([&](const SeenBox&) {
            During d;
            d.running = main->app.Job().Running();
            d.updateEnabled = IsWindowEnabled(Item(kIdUpdateButton));
            d.snEnabled = IsWindowEnabled(Item(kIdSnField));
            d.listEnabled = IsWindowEnabled(Item(kIdDiskList));
            d.closeGrayed = CloseGrayed(dialog);
            if (d.running) {  // every way of closing is refused now
                SendMessageW(dialog, WM_CLOSE, 0, 0);
                SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
                SendMessageW(dialog, WM_COMMAND, IDOK, 0);
                d.stillOpen = IsWindow(dialog) && !ended;
            }
            during = d;
        });

        // The click as the button gives it: BM_CLICK returns once the app has taken it.
        SendMessageW(Item(kIdUpdateButton), BM_CLICK, 0, 0);
        ASSERT_TRUE(WaitFor([&] { return JobOver(); }));
        user.WhileShown({});

        const std::vector<SeenBox> seen = user.Seen();
        ASSERT_EQ(seen.size(), before + 1);
        EXPECT_EQ(seen.back().text, Utf8ToWide(c.message));
        EXPECT_EQ(seen.back().icon, c.icon);
        EXPECT_TRUE(seen.back().okOnly);
        EXPECT_EQ(seen.back().thread != DialogThread(), c.shownByWorker);
        EXPECT_EQ(main->app.LastOutcome(), c.outcome);
        EXPECT_EQ(ProgressOf(Item(kIdProgressBar)), c.progress);
        ASSERT_TRUE(during.has_value());
        if (c.shownByWorker) {
            EXPECT_TRUE(during->running);
            EXPECT_FALSE(during->updateEnabled);
            EXPECT_FALSE(during->snEnabled);
            EXPECT_FALSE(during->listEnabled);
            EXPECT_TRUE(during->closeGrayed);
            EXPECT_TRUE(during->stillOpen);
        } else {
            EXPECT_FALSE(during->running);
            EXPECT_FALSE(during->closeGrayed);
        }
        // Afterwards the window is usable again.
        EXPECT_TRUE(IsWindowEnabled(Item(kIdUpdateButton)));
        EXPECT_TRUE(IsWindowEnabled(Item(kIdSnField)));
        EXPECT_TRUE(IsWindowEnabled(Item(kIdDiskList)));
        EXPECT_FALSE(CloseGrayed(dialog));
        if (c.ejected) {
            EXPECT_EQ(TextOf(Item(kIdStatusLine)), L"Updated successfully.");
            const std::optional<test::MemoryVolume> device = drives.Ejected('E');
            ASSERT_TRUE(device.has_value());
            EXPECT_EQ(device->Files().at("a.bin"), data);
            EXPECT_EQ(device->label, "Dravolin   ");
            EXPECT_EQ(device->Files().at("Resource/snlog.bin").substr(0, 11), "SN:ABCD1234");
        } else if (!c.pullE) {
            EXPECT_TRUE(drives.Volume('E').has_value()) << "no eject";
        }
        Stop();
        EXPECT_TRUE(ended);
    }
}

TEST_F(DialogTest, TimerTicksMoveTheBarDuringAJob) {
    // Two top-level folders of one file each; the second file is held back
    // until the bar has shown the first folder done: 50 %.
    std::atomic<bool> release{false};
    Start([&release](const test::RecordedRequest& r) {
        if (r.url.find("b.bin") == std::string::npos) return;
        WaitFor([&] { return release.load(); });
    });
    auto folder = [](const std::string& file) {
        return R"({"returnCode":"0000","list":[{"directory":"false","filename":")" + file +
               R"(","downloadable":"true","md5":")" + Md5Hex(file) + R"("}]})";
    };
    http->script = {{kHttpOk, kLinkOk},
                    {kHttpOk, R"({"returnCode":"0000","list":[{"directory":"true","filename":"d1","downloadable":"true"},)"
                              R"({"directory":"true","filename":"d2","downloadable":"true"}]})"},
                    {kHttpOk, folder("a.bin")}, {kHttpOk, "a.bin"},
                    {kHttpOk, folder("b.bin")}, {kHttpOk, "b.bin"}};
    SendMessageW(Item(kIdUpdateButton), BM_CLICK, 0, 0);
    EXPECT_TRUE(WaitFor([&] { return ProgressOf(Item(kIdProgressBar)) == 50; }));
    release = true;
    ASSERT_TRUE(WaitFor([&] { return JobOver(); }));
    EXPECT_EQ(main->app.LastOutcome(), kOutcomeSuccess);
    EXPECT_EQ(ProgressOf(Item(kIdProgressBar)), 100);
}

}  // namespace
}  // namespace tavrix
