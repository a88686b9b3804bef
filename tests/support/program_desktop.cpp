/*
 * Looks at and works the desktop by running xwininfo, xdotool and xprop through Capture and
 * RunShell and picking facts out of their text. Window searches drop what InPanel accepts, so the
 * tray icon does not count as a shown window or a message box. A tray test goes from ProgramIcon
 * to OpenTrayMenu to TrayMenuItemY to ClickAt. No state is kept between calls, so each answer
 * holds just for the moment of its command, and callers poll with Eventually.
 */
#include "tests/support/program_desktop.h"

#include <cstdio>
#include <sstream>
#include <utility>

#include "tests/support/process.h"
#include "tests/support/testing.h"

using namespace std::chrono_literals;

namespace testing_support {

// The panel covers x from 824 (1024 - 200) and y from 0 to 31. The width bound of 64 keeps out the
// 200-pixel panel itself; the height is not looked at.
bool InPanel(const Rect& r) { return r.x >= 1024 - 200 && r.y < 32 && r.width > 0 && r.width <= 64; }

std::optional<Rect> ProgramIcon(const std::string& env) {
  std::istringstream tree(Capture(env + "xwininfo -root -tree"));
  std::string line;
  while (std::getline(tree, line)) {
    if (line.find("(\"quilltalk\" \"quilltalk\")") == std::string::npos) continue;
    Rect r;
    int relX = 0, relY = 0;
    const auto size = line.find(")  ");
    if (size == std::string::npos) continue;
    // After the class pair comes text such as "24x24+0+0  +830+4": size, place in the parent,
    // place on the screen. %d takes the plus sign as part of the number, so this gives x 830 and y
    // 4.
    if (std::sscanf(line.c_str() + size + 3, "%dx%d%d%d %d%d", &r.width, &r.height, &relX, &relY, &r.x, &r.y) != 6)
      continue;
    if (InPanel(r)) return r;
  }
  return std::nullopt;
}

namespace {

// The visible windows that `search` (xdotool search arguments) finds, outside
// the tray panel: their ids and places.
std::vector<std::pair<std::string, Rect>> VisibleOutsidePanel(const std::string& search, const std::string& env) {
  std::vector<std::pair<std::string, Rect>> shown;
  // A search that finds nothing prints no ids, so the result is then an empty list.
  std::istringstream ids(Capture(env + "xdotool search --onlyvisible " + search + " 2>/dev/null"));
  std::string id;
  while (ids >> id) {
    const std::string geometry = Capture(env + "xdotool getwindowgeometry " + id);
    Rect r;
    const auto pos = geometry.find("Position: ");
    const auto size = geometry.find("Geometry: ");
    if (pos == std::string::npos || size == std::string::npos) continue;
    std::sscanf(geometry.c_str() + pos, "Position: %d,%d", &r.x, &r.y);
    std::sscanf(geometry.c_str() + size, "Geometry: %dx%d", &r.width, &r.height);
    if (!InPanel(r)) shown.emplace_back(id, r);
  }
  return shown;
}

}  // namespace

std::vector<Rect> ShownWindows(const std::string& env) {
  std::vector<Rect> shown;
  for (const auto& [id, r] : VisibleOutsidePanel("--class quilltalk", env)) shown.push_back(r);
  return shown;
}

std::vector<std::string> MessageBoxes(const std::string& env) {
  std::vector<std::string> boxes;
  for (const auto& [id, r] : VisibleOutsidePanel("--name '^Quilltalk$'", env)) boxes.push_back(id);
  return boxes;
}

bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return WaitUntil(done, timeout, 50ms);
}

bool ClickAt(int x, int y, int button, const std::string& env) {
  return testing_support::RunShell(env + "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
                                   " click " + std::to_string(button)) == 0;
}

// The click's result is not looked at: a failed click shows as no menu after 3 s. If several small
// windows are up, the last one listed is returned.
std::optional<Rect> OpenTrayMenu(const Rect& icon, int button, const std::string& env) {
  ClickAt(icon.cx(), icon.cy(), button, env);
  std::optional<Rect> menu;
  Eventually(
      [&] {
        for (const Rect& r : ShownWindows(env))
          if (r.width < 300 && r.height < 200) menu = r;  // not the window
        return menu.has_value();
      },
      3s);
  return menu;
}

bool DismissMessageBox(const std::string& box, const std::string& env) {
  // With --sync xdotool waits for the focus to change; timeout ends it after 10 s, which gives a
  // non-zero status and so false.
  return testing_support::RunShell(env + "timeout 10 xdotool windowfocus --sync " + box + " key Return") == 0;
}

// Item i has its middle at (2i + 1) eighths of the height. For a menu at y 40 and 80 high, item 0
// gives 50 and item 3 gives 110.
int TrayMenuItemY(const Rect& menu, int index) { return menu.y + menu.height * (2 * index + 1) / 8; }

std::string ReaderWindow(const std::string& env) {
  std::istringstream ids(Capture(env + "xdotool search --name '^Quillet$' 2>/dev/null"));
  std::string id;
  ids >> id;
  return id;
}

WindowLook Look(const std::string& id, const std::string& env) {
  WindowLook look;
  if (id.empty()) return look;  // no such window (yet)
  const std::string info = Capture(env + "xwininfo -id " + id + " 2>/dev/null");
  look.viewable = info.find("Map State: IsViewable") != std::string::npos;
  if (auto at = info.find("Absolute upper-left X:"); at != std::string::npos)
    std::sscanf(info.c_str() + at, "Absolute upper-left X: %d", &look.x);
  if (auto at = info.find("Absolute upper-left Y:"); at != std::string::npos)
    std::sscanf(info.c_str() + at, "Absolute upper-left Y: %d", &look.y);
  const std::string props = Capture(env + "xprop -id " + id + " _NET_WM_STATE WM_STATE 2>/dev/null");
  look.normal = props.find("window state: Normal") != std::string::npos;
  look.skipsTaskbar = props.find("_NET_WM_STATE_SKIP_TASKBAR") != std::string::npos;
  look.skipsPager = props.find("_NET_WM_STATE_SKIP_PAGER") != std::string::npos;
  std::istringstream list(Capture(env + "xprop -root _NET_CLIENT_LIST 2>/dev/null"));
  std::string word;
  const std::string hex = [&] {
    char buf[32];
    // xprop lists ids in hex and xdotool gives them in decimal: 4194305 must become 0x400001 to
    // match.
    std::snprintf(buf, sizeof buf, "0x%lx", std::stoul(id));
    return std::string(buf);
  }();
  while (list >> word) {
    // The ids in the list are parted by commas, which stay on the word when reading up to white
    // space.
    if (!word.empty() && word.back() == ',') word.pop_back();
    if (word == hex) look.listed = true;
  }
  return look;
}

}  // namespace testing_support
