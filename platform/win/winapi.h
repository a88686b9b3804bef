#pragma once
// Window handles, window procedures and messages. A per-process handle table
// stands behind every HWND; the GUI thread's Qt event loop is the message loop.
// Desktop events of a form (close, system commands, activation, drops) reach it
// as messages through its current window procedure, so a procedure put in front
// of it with SetWindowLongA(GWL_WNDPROC) really sees them.
//
// Everything here is for the GUI thread, except PostMessageA and
// PostToGuiThread, which any thread may call.

#include <cstdint>
#include <functional>
#include <string>

using HWND = struct HWND__*;
using HANDLE = struct HANDLE__*;
using HICON = struct HICON__*;
using HDROP = struct HDROP__*;
using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using LONG_PTR = std::intptr_t;
using BOOL = int;

struct POINT {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// One message as a window procedure bound to an object sees it.
struct TMessage {
  UINT Msg = 0;
  WPARAM WParam = 0;
  LPARAM LParam = 0;
  LRESULT Result = 0;
};

// A method of an object that handles messages.
using TWndMethod = std::function<void(TMessage& Message)>;
// A window procedure, as a handle. GetWindowLongA(GWL_WNDPROC) returns one as
// a LONG_PTR; CallWindowProcA calls it.
using WNDPROC = struct WNDPROC__*;

// Messages
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_DROPFILES = 0x0233;
constexpr UINT WM_DRAWCLIPBOARD = 0x0308;
constexpr UINT WM_CHANGECBCHAIN = 0x030D;
constexpr UINT WM_USER = 0x0400;

// System commands (WM_SYSCOMMAND's WParam & 0xFFF0)
constexpr WPARAM SC_MINIMIZE = 0xF020;
constexpr WPARAM SC_MAXIMIZE = 0xF030;
constexpr WPARAM SC_CLOSE = 0xF060;
constexpr WPARAM SC_RESTORE = 0xF120;

// GetWindowLongA / SetWindowLongA
constexpr int GWL_WNDPROC = -4;
constexpr int GWL_EXSTYLE = -20;
constexpr LONG_PTR WS_EX_TOOLWINDOW = 0x80;

// A private hidden window whose messages go to `method`. Null when no window
// can be made.
HWND AllocateHWnd(TWndMethod method);
void DeallocateHWnd(HWND wnd);

// A window procedure that calls `method` with each message.
WNDPROC MakeObjectInstance(TWndMethod method);
void FreeObjectInstance(WNDPROC proc);

// Calls the window's current procedure at once and returns its result; 0 for a
// handle that names no window of this process.
LRESULT SendMessageA(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Queues the message for the window; it is delivered from the message loop if
// the window still exists then. False for a null handle.
BOOL PostMessageA(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Calls `proc` for the window.
LRESULT CallWindowProcA(WNDPROC proc, HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
// The window's default handling of a message (what a window does with a
// message its procedure does not handle itself).
LRESULT DefWindowProcA(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);

// GWL_WNDPROC: the current procedure (a WNDPROC as LONG_PTR); GWL_EXSTYLE: the
// extended style. SetWindowLongA returns the previous value; 0 for an unknown
// window or index.
LONG_PTR GetWindowLongA(HWND wnd, int index);
LONG_PTR SetWindowLongA(HWND wnd, int index, LONG_PTR value);

// True when the handle names a live window of this process.
bool IsWindow(HWND wnd);

// The mouse pointer's position in screen coordinates. False (and *point
// unchanged) without a desktop connection. While a ScopedPointerPosition
// lives, its point.
BOOL GetCursorPos(POINT* point);
// The user's double-click interval in milliseconds (500 without a desktop
// connection). Any thread may call it.
UINT GetDoubleClickTime();

namespace platform {
// Runs `task` on the GUI thread from its event loop, in the order posted.
// Any thread may call it.
void PostToGuiThread(std::function<void()> task);
// Dispatches every waiting message and event of the GUI thread, then returns.
void ProcessPendingMessages();

// Where the desktop says the pointer is while one of its events is handled:
// a tray host that reports a click over D-Bus gives the click's place with it,
// and the pointer the X server knows may be elsewhere (the host's panel is a
// Wayland compositor's, or the icon was chosen with the keyboard). GUI thread
// only; they nest.
class ScopedPointerPosition {
 public:
  ScopedPointerPosition(int x, int y);
  ~ScopedPointerPosition();
  ScopedPointerPosition(const ScopedPointerPosition&) = delete;
  ScopedPointerPosition& operator=(const ScopedPointerPosition&) = delete;

 private:
  const ScopedPointerPosition* previous_;
  POINT point_;
  friend BOOL ::GetCursorPos(POINT*);
};
}  // namespace platform
