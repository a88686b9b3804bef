#pragma once
// Desktop tests: top-level X windows made the way another program would make
// them (on a connection of their own, unknown to this process's window
// framework), the X server's focus and active window, and a window manager
// started for the length of a test.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class Process;

class RawXWindow {
 public:
  struct Options {
    std::string className;    // WM_CLASS class part; the instance part is "peer"
    std::string title;        // _NET_WM_NAME (UTF-8)
    std::string legacyTitle;  // WM_NAME only, when `title` is empty
    bool mapped = false;
    std::uint32_t clientLeader = 0;  // WM_CLIENT_LEADER, 0: none
  };
  explicit RawXWindow(const Options& options);
  ~RawXWindow();
  RawXWindow(const RawXWindow&) = delete;
  RawXWindow& operator=(const RawXWindow&) = delete;

  std::uint32_t id() const { return window_; }
  // Waits up to `ms` for a client message sent to this window (event mask 0,
  // so it reaches the window's creator) and returns the name of its type, or
  // empty.
  std::string WaitForClientMessage(int ms);

 private:
  void* conn_ = nullptr;
  std::uint32_t window_ = 0;
};

// The window that has the input focus (0 for none), and the window manager's
// _NET_ACTIVE_WINDOW (0 when unset).
std::uint32_t InputFocus();
std::uint32_t NetActiveWindow();
// A window's title (_NET_WM_NAME, else WM_NAME), or empty.
std::string WindowName(std::uint32_t window);
// Raises the window and gives it the input focus, as a user's click would on
// a desktop without a window manager.
void RaiseAndFocus(std::uint32_t window);
// The root's children, bottom of the stack first.
std::vector<std::uint32_t> RootStacking();
// The root child that holds `window` (the window manager's frame, or the
// window itself).
std::uint32_t TopLevelAncestor(std::uint32_t window);

// Whether a mapped window of WM_CLASS class `className`, no larger than an
// icon (64 x 64), is anywhere in the window tree: a program's tray icon
// embedded in the tray host.
bool IconWindowShown(const std::string& className);

// Starts openbox and waits until it manages the screen; stops it at the end.
class WindowManager {
 public:
  WindowManager();
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;
  bool running() const { return openbox_ != nullptr; }

 private:
  std::unique_ptr<Process> openbox_;
};

// Holds the CLIPBOARD selection on a connection of its own, offering no
// format, and notes the moment another program takes it: the X server tells
// the old owner (SelectionClear) as it carries out the new owner's request, so
// that moment leaves out the other program's own start-up.
class ClipboardTakeoverWatch {
 public:
  ClipboardTakeoverWatch();
  ~ClipboardTakeoverWatch();
  ClipboardTakeoverWatch(const ClipboardTakeoverWatch&) = delete;
  ClipboardTakeoverWatch& operator=(const ClipboardTakeoverWatch&) = delete;

  // Takes the clipboard (again) and forgets the last takeover.
  void Hold();
  // When another program took the clipboard after the last Hold, if it did.
  std::optional<std::chrono::steady_clock::time_point> TakenAt();

 private:
  void Run();
  void* conn_ = nullptr;
  std::uint32_t window_ = 0;
  std::uint32_t clipboard_ = 0;
  std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> taken_;
  std::thread thread_;
};

}  // namespace testing_support
