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
#include "tests/support/program_desktop.h"

using namespace std::chrono_literals;
using platform::testing::ChildProcess;
using platform::testing::RunShell;
using platform::testing::TempDir;

namespace {

using namespace program_testing;

class ProgramTray : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::testing::HasDisplay()) << "needs the X server and tray host of scripts/desktop-env.sh";
    std::filesystem::copy_file(QUILLTALK_BINARY_DIR "/quilltalk", Exe());
  }
  std::string Exe() const { return dir.file("quilltalk"); }

  std::optional<Rect> OpenMenu(const Rect& icon, int button) { return OpenTrayMenu(icon, button); }
  static int ItemY(const Rect& menu, int index) { return TrayMenuItemY(menu, index); }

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
  EXPECT_TRUE(ClickAt(menu->cx(), ItemY(*menu, 0), 1));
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
  EXPECT_TRUE(ClickAt(menu->cx(), ItemY(*menu, 2), 1));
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
