#pragma once
// Desktop tests of the real program: its windows and its tray icon as the
// desktop sees them (xwininfo, xdotool), and the mouse a person would use.
// For the test desktop of scripts/desktop-env.sh: a 1024-pixel wide screen with
// trayer's 200 x 32 panel at its top right.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace testing_support {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  int cx() const { return x + width / 2; }
  int cy() const { return y + height / 2; }
};

// True when `r` lies in trayer's panel and is the size of an icon.
bool InPanel(const Rect& r);

// The program's icon as trayer shows it: a window of the program's class
// inside the panel. `env` goes in front of the commands (another desktop's
// DISPLAY), here and below.
std::optional<Rect> ProgramIcon(const std::string& env = {});

// The program's windows that are on screen now (the icon aside), with their
// places. `env` goes in front of the commands (another desktop's DISPLAY).
std::vector<Rect> ShownWindows(const std::string& env = {});

// The program's message boxes on screen (its windows titled "Quilltalk"): their ids.
std::vector<std::string> MessageBoxes(const std::string& env = {});

// Presses Return in the message box `box`, as a person dismissing it does.
// False when xdotool failed.
bool DismissMessageBox(const std::string& box, const std::string& env = {});

// WaitUntil for what another process or the X server shows: `done` is looked
// at every 50 ms.
bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout);
// Moves the pointer to x, y and clicks `button` there. False when xdotool failed.
bool ClickAt(int x, int y, int button, const std::string& env = {});

// Opens the icon's menu with `button` and returns where it stands.
std::optional<Rect> OpenTrayMenu(const Rect& icon, int button, const std::string& env = {});

// The middle of item `index` of the tray menu, whose four items (設定,
// クリップボード無効, 停止, 終了) are of one height.
int TrayMenuItemY(const Rect& menu, int index);

// The reader window ("Quillet") as the desktop sees it.
struct WindowLook {
  bool viewable = false;
  bool normal = false;  // WM_STATE Normal (a window manager manages it, not minimised)
  bool skipsTaskbar = false;
  bool skipsPager = false;
  bool listed = false;  // in the window manager's client list, which taskbars show
  int x = 0, y = 0;
};

// The reader window's X id (decimal, as xdotool gives it); empty when there is none.
std::string ReaderWindow(const std::string& env = {});

// How the window `id` looks now; all false for an empty id.
WindowLook Look(const std::string& id, const std::string& env = {});

}  // namespace testing_support
