// The real program's tray icon under a real tray host (trayer on Xvfb), used
// the way a person uses it: clicked with the mouse (xdotool), its menu opened
// and its items chosen. Everything is looked at from outside the program, as
// the desktop sees it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/process.h"
#include "platform/testing/testing.h"

using namespace std::chrono_literals;
using platform::testing::ChildProcess;
using platform::testing::RunShell;
using platform::testing::TempDir;

namespace {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  int cx() const { return x + width / 2; }
  int cy() const { return y + height / 2; }
};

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

// trayer's panel: 200 x 32 pixels at the top right of the 1024-pixel screen.
bool InPanel(const Rect& r) { return r.x >= 1024 - 200 && r.y < 32 && r.width > 0 && r.width <= 64; }

// The program's icon as trayer shows it: a window of the program's class
// inside the panel.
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

// The program's windows that are on screen now (the icon aside), with their
// places.
// `env` goes in front of the commands (another desktop's DISPLAY).
std::vector<Rect> ShownWindows(const std::string& env = {}) {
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

void ClickAt(int x, int y, int button) {
  ASSERT_EQ(
      RunShell("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click " + std::to_string(button)),
      0);
}

class ProgramTray : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::testing::HasDisplay()) << "needs the X server and tray host of scripts/desktop-env.sh";
    std::filesystem::copy_file(QUILLTALK_BINARY_DIR "/quilltalk", Exe());
  }
  std::string Exe() const { return dir.file("quilltalk"); }

  // Opens the icon's menu with `button` and returns where it stands.
  std::optional<Rect> OpenMenu(const Rect& icon, int button) {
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

  // The menu holds three items of one height.
  static int ItemY(const Rect& menu, int index) { return menu.y + menu.height * (2 * index + 1) / 6; }

  TempDir dir;
};

TEST_F(ProgramTray, EitherButtonOpensTheMenuWhoseItemsShowTheWindowAndExit) {
  ChildProcess program({Exe()});
  ASSERT_TRUE(program.started());
  std::optional<Rect> icon;
  ASSERT_TRUE(Eventually([&] { return (icon = ProgramIcon()).has_value(); }, 10s)) << "no icon in the tray";
  // Once started, only the icon is in sight.
  ASSERT_TRUE(Eventually([] { return ShownWindows().empty(); }, 5s));

  // Right button: the menu, at the pointer; Escape closes it again.
  auto menu = OpenMenu(*icon, 3);
  ASSERT_TRUE(menu) << "no menu after a right click";
  EXPECT_LE(std::abs(menu->x - icon->cx()), menu->width + 20);
  ASSERT_EQ(RunShell("xdotool key Escape"), 0);
  ASSERT_TRUE(Eventually([] { return ShownWindows().empty(); }, 3s));

  // Left button: the same menu; "設定" (the first item) shows the window.
  menu = OpenMenu(*icon, 1);
  ASSERT_TRUE(menu) << "no menu after a left click";
  ClickAt(menu->cx(), ItemY(*menu, 0), 1);
  EXPECT_TRUE(Eventually(
      [] {
        for (const Rect& r : ShownWindows())
          if (r.width >= 300 && r.height >= 200) return true;
        return false;
      },
      5s))
      << "the window did not come";

  // "終了" (the last item) ends the program, which writes its settings.
  menu = OpenMenu(*icon, 3);
  ASSERT_TRUE(menu);
  ClickAt(menu->cx(), ItemY(*menu, 2), 1);
  EXPECT_EQ(program.Wait(10s), 0);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("quilltalk.ini")));
  EXPECT_FALSE(ProgramIcon()) << "the icon left with the program";
}

TEST_F(ProgramTray, CommandLineModeHasNoIcon) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "This sentence is read aloud while the test looks at the tray.\r\n";
  std::ofstream(dir.file("long.txt"), std::ios::binary) << text;
  ChildProcess program({Exe(), dir.file("long.txt")});
  ASSERT_TRUE(program.started());
  // Long enough for trayer to have taken in an icon that was there.
  std::this_thread::sleep_for(2s);
  EXPECT_FALSE(ProgramIcon());
  EXPECT_EQ(program.Wait(0ms), -1) << "the program should still have been reading";
}

// A desktop with no notification area at all: the window is the only way to
// the program, so it stays open.
TEST_F(ProgramTray, WithoutANotificationAreaTheWindowStaysOpen) {
  ChildProcess xvfb({"Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
  ASSERT_TRUE(xvfb.WaitForOutput("\n", 10s)) << "no second X server";
  std::string display = xvfb.output();
  display.erase(display.find_last_not_of(" \n") + 1);
  const std::string env = "DISPLAY=:" + display + " ";
  ChildProcess program({"env", "DISPLAY=:" + display, Exe()});
  ASSERT_TRUE(program.started());
  auto windowShown = [&] {
    for (const Rect& r : ShownWindows(env))
      if (r.width >= 300 && r.height >= 200) return true;
    return false;
  };
  ASSERT_TRUE(Eventually(windowShown, 10s)) << "the window never came";
  std::this_thread::sleep_for(2s);  // well past the moment it hides on a desktop with a tray
  EXPECT_TRUE(windowShown());
}

}  // namespace
