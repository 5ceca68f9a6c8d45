#pragma once
// Where the dialog goes on the screen.

#include <windows.h>

namespace tavrix::win32 {

// Centres `window` in the work area of the monitor it is on (the screen
// without the taskbar), as MFC's CDialog starts its dialogs; one larger
// than the work area keeps its top-left corner on it.
void CentreInWorkArea(HWND window);

}  // namespace tavrix::win32
