#pragma once
// Looking at another thread's or program's windows from outside, as a user
// (or an accessibility tool) would: texts, classes, list rows, and the
// message boxes "Dravolin" that a window owns.

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tavrix::test {

// Polls `done` until it holds or `deadline` has passed; whether it held.
// Deadlines are generous: they only stop a test that would hang.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds deadline = std::chrono::seconds(30));

std::wstring TextOf(HWND window);
std::wstring ClassOf(HWND window);
LONG StyleOf(HWND window);
LONG ExStyleOf(HWND window);

std::vector<std::wstring> ComboRows(HWND combo);
int ComboSelection(HWND combo);

// A window's rectangle in the client coordinates of `parent`.
RECT RectIn(HWND window, HWND parent);
// Dialog units of `dialog` in pixels, as its dialog manager converts them.
RECT UnitsToPixels(HWND dialog, int x, int y, int width, int height);

struct SeenBox {
    std::wstring text;
    bool icon = false;           // an icon shows beside the text
    bool okOnly = false;         // one button, OK
    DWORD thread = 0;            // the thread that shows it
};

// The message box captioned "Dravolin" that `owner` owns (null: a box owned
// by no window), once it shows; or null.
HWND FindMessageBox(HWND owner);
SeenBox ReadBox(HWND box);
// Presses OK, as a click on it does.
void PressOk(HWND box);

}  // namespace tavrix::test
