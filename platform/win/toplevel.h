#pragma once
// The top-level windows of every program on the desktop, and bringing one to
// the foreground. Windows of this process are named by their own handles;
// windows of other programs get handles of their own on first sight, which
// stay valid for the rest of the run (they never name a window of this
// process). For the GUI thread, except SetForegroundWindow, which also works
// while the program ends, after its windows and its event loop are gone.

#include <functional>

#include "platform/win/winapi.h"

using WNDENUMPROC = BOOL (*)(HWND wnd, LPARAM lParam);

// Calls `callback` once per top-level window, topmost first, hidden ones
// included, until it returns 0. Under a window manager the programs' own
// windows are listed, not the manager's frames. False when there is no desktop
// to ask.
BOOL EnumWindows(WNDENUMPROC callback, LPARAM lParam);

// The window's class name and title as bytes of the system code page (UTF-8):
// at most maxCount - 1 bytes and a terminating zero go into `buffer`. Returns
// the number of bytes before the zero; 0 (an empty text) for an unknown window
// or a maxCount below 1.
int GetClassNameA(HWND wnd, char* buffer, int maxCount);
int GetWindowTextA(HWND wnd, char* buffer, int maxCount);

// The window that the given window's program last had active among its
// visible top-level windows (for an application's hidden window: its shown
// form), or `wnd` itself when there is none.
HWND GetLastActivePopup(HWND wnd);

// Brings the window to the foreground (raised and given the input focus). An
// application's hidden window brings its last active form; when none of its
// forms is shown, its main form is shown (as the program shows it) and comes
// forward. A window of another
// program comes forward through the window manager where one runs, and else
// through that program itself. False for an unknown window.
BOOL SetForegroundWindow(HWND wnd);

namespace platform::win {
// What bringing this program's hidden application window forward shows when
// none of its forms is shown (the program sits in the tray): the application
// registers the showing of its main form here. The handler returns the window
// it showed, or null. Without one, nothing is shown.
void SetShowWhenHidden(std::function<HWND()> show);
}  // namespace platform::win
