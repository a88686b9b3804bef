#include "tests/support/program_desktop.h"

#include <cstdio>
#include <sstream>
#include <thread>

#include "platform/testing/process.h"

using namespace std::chrono_literals;

namespace program_testing {

std::string Capture(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

bool InPanel(const Rect& r) { return r.x >= 1024 - 200 && r.y < 32 && r.width > 0 && r.width <= 64; }

std::optional<Rect> ProgramIcon() {
  std::istringstream tree(Capture("xwininfo -root -tree"));
  std::string line;
  while (std::getline(tree, line)) {
    if (line.find("(\"quilltalk\" \"quilltalk\")") == std::string::npos) continue;
    Rect r;
    int relX = 0, relY = 0;
    const auto size = line.find(")  ");
    if (size == std::string::npos) continue;
    if (std::sscanf(line.c_str() + size + 3, "%dx%d%d%d %d%d", &r.width, &r.height, &relX, &relY, &r.x, &r.y) != 6)
      continue;
    if (InPanel(r)) return r;
  }
  return std::nullopt;
}

std::vector<Rect> ShownWindows(const std::string& env) {
  std::vector<Rect> shown;
  std::istringstream ids(Capture(env + "xdotool search --onlyvisible --class quilltalk 2>/dev/null"));
  std::string id;
  while (ids >> id) {
    const std::string geometry = Capture(env + "xdotool getwindowgeometry " + id);
    Rect r;
    const auto pos = geometry.find("Position: ");
    const auto size = geometry.find("Geometry: ");
    if (pos == std::string::npos || size == std::string::npos) continue;
    std::sscanf(geometry.c_str() + pos, "Position: %d,%d", &r.x, &r.y);
    std::sscanf(geometry.c_str() + size, "Geometry: %dx%d", &r.width, &r.height);
    if (!InPanel(r)) shown.push_back(r);
  }
  return shown;
}

bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

bool ClickAt(int x, int y, int button) {
  return platform::testing::RunShell("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click " +
                                     std::to_string(button)) == 0;
}

std::optional<Rect> OpenTrayMenu(const Rect& icon, int button) {
  ClickAt(icon.cx(), icon.cy(), button);
  std::optional<Rect> menu;
  Eventually(
      [&] {
        for (const Rect& r : ShownWindows())
          if (r.width < 300 && r.height < 200) menu = r;  // not the window
        return menu.has_value();
      },
      3s);
  return menu;
}

int TrayMenuItemY(const Rect& menu, int index) { return menu.y + menu.height * (2 * index + 1) / 6; }

}  // namespace program_testing
