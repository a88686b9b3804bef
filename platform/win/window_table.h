#pragma once
// Inside the platform only: the table behind HWND and WNDPROC handles. The
// native layers (forms, tray, clipboard, drag and drop, X11 windows) register
// their windows here and send the desktop's events through SendMessageA, so that
// whatever procedure is in front of a window sees them.

#include <functional>
#include <string>

#include "platform/win/winapi.h"

namespace platform::win {

using WindowProcedure = std::function<LRESULT(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam)>;

struct WindowInfo {
  std::string className;
  std::string text;
  // The native object behind the window (a QWidget* for forms and controls),
  // or null for private message windows.
  void* native = nullptr;
  // What DefWindowProcA does for this window; null: return 0.
  WindowProcedure defaultProc;
  // Lets the native layer apply a new extended style (a tool window has no
  // taskbar entry); may be null.
  std::function<void(LONG_PTR exStyle)> exStyleChanged;
};

// Makes a window handle whose procedure is `proc`.
HWND CreateWindowHandle(WNDPROC proc, WindowInfo info);
// The handle is dead from now on; posted messages to it are dropped.
void DestroyWindowHandle(HWND wnd);
// The window's information, or null for a dead or unknown handle. The pointer
// is valid until the window is destroyed.
WindowInfo* FindWindow(HWND wnd);
// The handle whose native object is `native`, or null.
HWND FindWindowByNative(const void* native);

// A window procedure that is a plain callable.
WNDPROC MakeProcedure(WindowProcedure proc);

}  // namespace platform::win
