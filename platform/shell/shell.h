#pragma once
// The desktop's notification area (the tray): icons with a tooltip that report
// the mouse activity over them to a window of this process as a message.
//
// The icons are shown through the desktop's tray host: a StatusNotifierItem
// host where the desktop has one, an XEmbed tray (such as trayer) otherwise.
// Texts are UTF-8.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/win/winapi.h"

// Shell_NotifyIconA requests.
constexpr UINT NIM_ADD = 0;
constexpr UINT NIM_MODIFY = 1;
constexpr UINT NIM_DELETE = 2;

// NOTIFYICONDATAA.uFlags: which of the fields below are valid.
constexpr UINT NIF_MESSAGE = 0x1;
constexpr UINT NIF_ICON = 0x2;
constexpr UINT NIF_TIP = 0x4;

// cbSize of the record in its first, 88-byte form (the only one understood).
constexpr std::uint32_t NOTIFYICONDATAA_V1_SIZE = 88;

// One icon of the notification area, named by the window that receives its
// messages and an id of that window's choosing.
struct NOTIFYICONDATAA {
  std::uint32_t cbSize = 0;
  HWND hWnd = nullptr;
  UINT uID = 0;
  UINT uFlags = 0;
  UINT uCallbackMessage = 0;
  HICON hIcon = nullptr;
  char szTip[64] = {};  // zero-terminated
};

// NIM_ADD shows the icon that hWnd and uID name (taking uCallbackMessage, hIcon
// and szTip as uFlags says); NIM_MODIFY updates the fields that uFlags names;
// NIM_DELETE removes it. Returns nonzero when the request was carried out;
// 0 for a record whose cbSize is not NOTIFYICONDATAA_V1_SIZE, an add of an icon
// that is already shown, a modify or delete of one that is not, or an unknown
// request. An icon whose host has not appeared yet is shown once it does.
//
// While an icon with NIF_MESSAGE is shown, its mouse activity is posted to hWnd
// as uCallbackMessage, wParam = uID, lParam = the mouse message. The desktop
// reports a click, not separate presses and releases, so each click becomes a
// press and its release, posted together when the click is reported:
//   left click            WM_LBUTTONDOWN, WM_LBUTTONUP
//   right click           WM_RBUTTONDOWN, WM_RBUTTONUP
//   middle click          WM_MBUTTONDOWN, WM_MBUTTONUP
//   left double click     WM_LBUTTONDOWN, WM_LBUTTONUP (the first click), then
//                         WM_LBUTTONDBLCLK, WM_LBUTTONUP (the second click)
// Pointer movement over the icon is not reported (no WM_MOUSEMOVE).
BOOL Shell_NotifyIconA(UINT message, const NOTIFYICONDATAA* data);

namespace platform::shell {

// True when the desktop has a notification area that can show icons now. When
// it has none, an icon added with Shell_NotifyIconA is not seen, so a program
// must keep its window reachable some other way.
bool TrayAvailable();

// Calls `changed` on the GUI thread each time the desktop's notification area
// goes away (false) or a new one comes (true): a tray host that ends or starts
// while the program runs. Icons that were shown come back by themselves with a
// new host. Learned from the desktop's own announcements, not by asking again
// and again; a desktop whose tray cannot be watched never calls it. One
// handler at a time: a new one replaces the last, an empty one stops the calls.
void SetTrayChangeHandler(std::function<void(bool available)> changed);

// What Shell_NotifyIconA and TrayAvailable talk to: the desktop's tray, or a
// stand-in that a test puts in its place.
class TrayService {
 public:
  virtual ~TrayService() = default;
  // One Shell_NotifyIconA request, with the same answer.
  virtual BOOL NotifyIcon(UINT message, const NOTIFYICONDATAA& data) = 0;
  virtual bool Available() = 0;
};

// Puts `service` in place of the desktop's tray for the object's lifetime and
// restores the previous service afterwards. GUI thread only.
class ScopedTrayService {
 public:
  explicit ScopedTrayService(TrayService& service);
  ~ScopedTrayService();
  ScopedTrayService(const ScopedTrayService&) = delete;
  ScopedTrayService& operator=(const ScopedTrayService&) = delete;

 private:
  TrayService* previous_;
};

// Where the desktop's tray shows the icon that `wnd` and `id` name, in screen
// coordinates. Nothing while the icon is not shown through the desktop's tray
// or its host has not placed it yet (an empty rectangle).
struct IconRect {
  int x = 0, y = 0, width = 0, height = 0;
};
std::optional<IconRect> DesktopIconRect(HWND wnd, UINT id);

// The tooltip text of a record: szTip up to its zero (at most 64 bytes), less
// a UTF-8 character that the 64-byte field cut in two.
std::string TipText(const NOTIFYICONDATAA& data);

}  // namespace platform::shell
