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

#include "tests/support/private_display.h"
#include "tests/support/process.h"
#include "tests/support/program_desktop.h"
#include "tests/support/testing.h"
#include "tests/support/x11.h"

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::RunShell;
using testing_support::TempDir;

namespace {

using namespace testing_support;

class ProgramTray : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing_support::HasDisplay()) << "needs the X server and tray host of scripts/desktop-env.sh";
    std::filesystem::copy_file(QUILLTALK_BINARY_DIR "/quilltalk", Exe());
  }
  std::string Exe() const { return dir.file("quilltalk"); }

  std::optional<Rect> OpenMenu(const Rect& icon, int button, const std::string& env = {}) {
    return OpenTrayMenu(icon, button, env);
  }

  // Opens the reader window with the tray menu's "設定"; `id` is its X window.
  void OpenFromTray(const Rect& icon, const std::string& env, std::string& id) {
    auto menu = OpenMenu(icon, 3, env);
    ASSERT_TRUE(menu) << "no tray menu";
    EXPECT_TRUE(ClickAt(menu->cx(), ItemY(*menu, 0), 1, env));
    ASSERT_TRUE(Eventually([&] { return Look(id = ReaderWindow(env), env).viewable; }, 5s))
        << "設定 did not show the window";
  }

  // The menu holds four items of one height.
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
  EXPECT_TRUE(ClickAt(menu->cx(), ItemY(*menu, 3), 1));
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
  EXPECT_TRUE(HoldsFor([] { return !ProgramIcon(); }, 2s)) << "an icon came";
  EXPECT_EQ(program.Wait(0ms), -1) << "the program should still have been reading";
}

// A desktop with no notification area at all: the window is the only way to
// the program, so it stays open.
TEST_F(ProgramTray, WithoutANotificationAreaTheWindowStaysOpen) {
  PrivateDisplay xvfb;
  ASSERT_TRUE(xvfb.started()) << "no second X server: " << xvfb.problem();
  const std::string display = xvfb.display();
  const std::string env = xvfb.ShellPrefix();
  ChildProcess program({"env", "DISPLAY=" + display, Exe()});
  ASSERT_TRUE(program.started());
  auto windowShown = [&] {
    for (const Rect& r : ShownWindows(env))
      if (r.width >= 300 && r.height >= 200) return true;
    return false;
  };
  ASSERT_TRUE(Eventually(windowShown, 10s))
      << "the window never came; the program " << (program.Wait(0ms) == -1 ? "runs" : "ended") << "; on "
      << display << " xdpyinfo says:\n"
      << testing_support::Capture(env + "timeout 5 xdpyinfo 2>&1 | head -4") << "the X sockets:\n"
      << testing_support::Capture("ls -l --time-style=+%T /tmp/.X11-unix 2>&1; ls /tmp/.X*-lock 2>&1");
  // Well past the moment it hides on a desktop with a tray.
  EXPECT_TRUE(HoldsFor(windowShown, 2s)) << "the window went";
  // An ordinary window: the taskbar and the window switcher list it.
  EXPECT_FALSE(Look(ReaderWindow(env), env).skipsTaskbar) << "left out of the taskbar with no tray";
}

// Minimising the window from the window manager hides it to the tray: it is
// taken off the screen for good (not just iconified), leaves the taskbar's
// list, and "設定" brings it back where it was, in normal state, still out of
// the taskbar and the pager. Also when the window manager starts, or starts
// again, while the window is open.
TEST_F(ProgramTray, UnderAWindowManagerMinimiseHidesToTheTray) {
  using testing_support::WindowManager;
  for (const bool managerFirst : {true, false}) {
    SCOPED_TRACE(managerFirst ? "window manager before the program" : "window manager started while it runs");
    std::optional<WindowManager> wm;
    if (managerFirst) wm.emplace();
    ChildProcess program({Exe()});
    std::optional<Rect> icon;
    ASSERT_TRUE(Eventually([&] { return (icon = ProgramIcon()).has_value(); }, 10s)) << "no icon in the tray";
    ASSERT_TRUE(Eventually([] { return ShownWindows().empty(); }, 5s));
    std::string id;
    ASSERT_NO_FATAL_FAILURE(OpenFromTray(*icon, "", id));
    if (!managerFirst) {
      wm.emplace();
      ASSERT_TRUE(wm->running());
      wm.reset();  // and once more: a window manager that is restarted
      wm.emplace();
      ASSERT_TRUE(Eventually([&] { return Look(id).listed; }, 5s)) << "the new window manager did not take the window";
    }
    ASSERT_TRUE(wm->running());
    const WindowLook open = Look(id);
    EXPECT_TRUE(open.normal);
    EXPECT_TRUE(open.skipsTaskbar && open.skipsPager) << "the window shows in the taskbar or the pager";

    ASSERT_EQ(RunShell("xdotool windowminimize " + id), 0);
    ASSERT_TRUE(Eventually([&] { return !Look(id).viewable; }, 5s)) << "minimise did not take the window away";
    // The window manager's iconify used to be undone a moment later.
    EXPECT_TRUE(HoldsFor([&] { return !Look(id).viewable; }, 1500ms)) << "the window came back by itself";
    EXPECT_FALSE(Look(id).listed) << "a hidden window still has a taskbar entry";

    ASSERT_NO_FATAL_FAILURE(OpenFromTray(*icon, "", id));
    // As it was, once the window manager has placed it.
    WindowLook back;
    Eventually(
        [&] {
          back = Look(id);
          return back.normal && back.skipsTaskbar && back.skipsPager && back.x == open.x && back.y == open.y;
        },
        3s);
    EXPECT_TRUE(back.normal) << "not in normal state";
    EXPECT_TRUE(back.skipsTaskbar && back.skipsPager) << "the window came back into the taskbar or the pager";
    EXPECT_EQ(back.x, open.x);
    EXPECT_EQ(back.y, open.y);

    auto menu = OpenMenu(*icon, 3);
    ASSERT_TRUE(menu);
    EXPECT_TRUE(ClickAt(menu->cx(), ItemY(*menu, 3), 1));
    EXPECT_EQ(program.Wait(10s), 0);
  }
}

// A later start (the desktop's menu entry) while the program sits in the tray
// shows the hidden window and ends.
TEST_F(ProgramTray, ALaterStartShowsTheHiddenWindow) {
  for (const bool manager : {false, true}) {
    SCOPED_TRACE(manager ? "with a window manager" : "without a window manager");
    std::optional<testing_support::WindowManager> wm;
    if (manager) wm.emplace();
    ChildProcess program({Exe()});
    ASSERT_TRUE(Eventually([&] { return ProgramIcon().has_value(); }, 10s)) << "no icon in the tray";
    ASSERT_TRUE(Eventually([] { return ShownWindows().empty(); }, 5s));
    // The icon comes while the window is still being made, before it is
    // hidden for the first time; a later start that early is shown and then
    // hidden with it. Let the start-up end first, as a person's second start does.
    std::this_thread::sleep_for(1s);
    {
      ChildProcess later({Exe()});
      EXPECT_EQ(later.Wait(10s), 0) << "the later start did not end";
    }
    std::string id;
    EXPECT_TRUE(Eventually([&] { return Look(id = ReaderWindow()).viewable; }, 5s)) << "the window did not come";
    EXPECT_TRUE(Look(id).skipsTaskbar);
    EXPECT_EQ(program.Wait(0ms), -1) << "the running program ended";
  }
}

// The tray host of a desktop of its own, started late, ended and started
// again while the program runs, under a window manager.
TEST_F(ProgramTray, WhenTheTrayHostGoesTheWindowComesAndANewHostTakesItBack) {
  PrivateDisplay xvfb;
  ASSERT_TRUE(xvfb.started()) << "no second X server: " << xvfb.problem();
  const std::string display = xvfb.display();
  const std::string env = xvfb.ShellPrefix();
  auto startTrayer = [&] {
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{"env", "DISPLAY=" + display, "trayer", "--edge", "top", "--align", "right",
                                 "--widthtype", "pixel", "--width", "200", "--heighttype", "pixel", "--height", "32"});
  };
  ChildProcess openbox({"env", "DISPLAY=" + display, "openbox"});
  std::string check;
  ASSERT_TRUE(Eventually(
      [&] {
        check = Capture(env + "xprop -root _NET_SUPPORTING_WM_CHECK 2>&1");
        return check.find("window id") != std::string::npos;
      },
      10s))
      << "no window manager on " << display << " (openbox's exit status " << openbox.Wait(0ms)
      << ", -1 while it runs; xprop: " << check << ")";
  // The program starts first, its tray host a moment later (both started
  // with the session): the window goes to the tray as if the host had been
  // there from the start.
  ChildProcess program({"env", "DISPLAY=" + display, Exe()});
  std::string id;
  ASSERT_TRUE(Eventually([&] { return Look(id = ReaderWindow(env), env).viewable; }, 10s))
      << "the window did not stay open without a tray";
  auto trayer = startTrayer();
  ASSERT_TRUE(Eventually([&] { return ProgramIcon(env).has_value(); }, 10s)) << "no icon in the tray";
  ASSERT_TRUE(Eventually([&] { return !Look(id, env).viewable; }, 5s)) << "the window stayed open with a tray";

  // The tray host ends: the window comes by itself, nothing else is started.
  trayer.reset();
  const auto gone = std::chrono::steady_clock::now();
  ASSERT_TRUE(Eventually([&] { return Look(id, env).viewable; }, 5s)) << "the window did not come without a tray";
  const auto took = std::chrono::steady_clock::now() - gone;
  EXPECT_LT(took, 2s) << "the window came only after "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_TRUE(HoldsFor([&] { return Look(id, env).viewable; }, 500ms)) << "the window went again";
  EXPECT_TRUE(Eventually([&] { return !Look(id, env).skipsTaskbar && Look(id, env).listed; }, 5s))
      << "without the tray the window is not in the taskbar";

  // A tray host again: the icon is back, and minimise hides to it again.
  trayer = startTrayer();
  std::optional<Rect> icon;
  ASSERT_TRUE(Eventually([&] { return (icon = ProgramIcon(env)).has_value(); }, 10s)) << "the icon did not come back";
  ASSERT_EQ(RunShell(env + "xdotool windowminimize " + id), 0);
  ASSERT_TRUE(Eventually([&] { return !Look(id, env).viewable; }, 5s)) << "minimise did not hide the window";
  EXPECT_TRUE(HoldsFor([&] { return !Look(id, env).viewable; }, 1s)) << "the window came back by itself";
  std::string back;
  ASSERT_NO_FATAL_FAILURE(OpenFromTray(*icon, env, back));
  EXPECT_EQ(back, id);
  EXPECT_EQ(program.Wait(0ms), -1) << "the program ended";
}

}  // namespace
