// The real program on a desktop whose notification area is a StatusNotifierItem
// host on the session bus (KDE Plasma, GNOME with its AppIndicator extension),
// not an XEmbed tray: a desktop of the test's own (an X server with no tray on
// it, openbox, a session bus and the host stand-in of
// tests/support/status_notifier_watcher.py). The host's clicks are made as a
// host makes them, with Activate and ContextMenu calls on the icon's object
// carrying the place of the click; the menu is used with the keyboard.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/private_display.h"
#include "tests/support/process.h"
#include "tests/support/program_desktop.h"
#include "tests/support/testing.h"

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::RunShell;
using testing_support::TempDir;

namespace {

using namespace testing_support;

// Whether the process runs (and has not ended, unreaped).
bool Running(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

class ProgramStatusNotifierTray : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(QUILLTALK_BINARY_DIR "/quilltalk", Exe());
    xvfb_ = std::make_unique<PrivateDisplay>();
    ASSERT_TRUE(xvfb_->started()) << "no X server: " << xvfb_->problem();
    display_ = xvfb_->display();
    std::istringstream bus(Capture("dbus-daemon --session --fork --print-address=1 --print-pid=1"));
    bus >> busAddress_ >> busPid_;
    ASSERT_GT(busPid_, 0) << "no session bus";
    // A runtime folder of its own: the program's single-instance lock is there.
    runtime_ = dir_.file("xdg");
    std::filesystem::create_directory(runtime_);
    std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
    env_ = "DISPLAY=" + display_ + " DBUS_SESSION_BUS_ADDRESS=" + busAddress_ + " XDG_RUNTIME_DIR=" + runtime_ + " ";
    openbox_ = Start({"openbox"});
    std::string check;
    ASSERT_TRUE(Eventually(
        [&] {
          check = Capture(env_ + "xprop -root _NET_SUPPORTING_WM_CHECK 2>&1");
          return check.find("window id") != std::string::npos;
        },
        10s))
        << "no window manager on " << display_ << " (openbox's exit status " << openbox_->Wait(0ms)
        << ", -1 while it runs; xprop: " << check << ")";
  }
  void TearDown() override {
    program_.reset();
    openbox_.reset();
    watcher_.reset();
    if (busPid_ > 0) ::kill(busPid_, SIGTERM);
  }

  std::string Exe() const { return dir_.file("quilltalk"); }

  std::unique_ptr<ChildProcess> Start(std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"env", "-u", "QT_QPA_PLATFORM", "DISPLAY=" + display_,
                               "DBUS_SESSION_BUS_ADDRESS=" + busAddress_, "XDG_RUNTIME_DIR=" + runtime_});
    return std::make_unique<ChildProcess>(argv);
  }

  // The host: a watcher with a host registered in it.
  void StartHost(std::vector<std::string> options = {}) {
    options.insert(options.begin(),
                   {"/usr/bin/python3", QUILLTALK_SOURCE_DIR "/tests/support/status_notifier_watcher.py"});
    watcher_ = Start(options);
    ASSERT_TRUE(watcher_->WaitForOutput("ready\n", 10s)) << "the host stand-in did not start";
  }

  // The bus names of the items that registered with the watcher, in order.
  std::vector<std::string> Items() {
    std::vector<std::string> items;
    std::istringstream lines(watcher_->output());
    std::string word, name, path;
    while (lines >> word) {
      if (word != "item") continue;
      lines >> name >> path;
      items.push_back(name);
    }
    return items;
  }
  bool WaitForItems(std::size_t count) {
    return Eventually([&] { return Items().size() >= count; }, 10s);
  }

  // Calls `method` (Activate or ContextMenu) on the newest item, as the host
  // does for a click at x, y.
  bool Click(const std::string& method, int x, int y) {
    return RunShell(env_ + "dbus-send --session --type=method_call --dest=" + Items().back() +
                    " /StatusNotifierItem org.kde.StatusNotifierItem." + method + " int32:" + std::to_string(x) +
                    " int32:" + std::to_string(y)) == 0;
  }

  std::optional<Rect> Menu() {
    std::optional<Rect> menu;
    Eventually(
        [&] {
          for (const Rect& r : ShownWindows(env_))
            if (r.width < 300 && r.height < 200) menu = r;
          return menu.has_value();
        },
        5s);
    return menu;
  }

  // Opens the menu with `method` at a place away from the pointer, checks that
  // it stands there, and chooses an item with `keys`.
  void ChooseWithKeyboard(const std::string& method, int x, int y, const std::string& keys) {
    ASSERT_EQ(RunShell(env_ + "xdotool mousemove 20 740"), 0);
    ASSERT_TRUE(Click(method, x, y));
    auto menu = Menu();
    ASSERT_TRUE(menu) << method << " opened no menu";
    EXPECT_NEAR(menu->x, x, 2) << method << " opened the menu away from the host's place";
    EXPECT_NEAR(menu->y, y, 2) << method << " opened the menu away from the host's place";
    ASSERT_EQ(RunShell(env_ + "xdotool key " + keys), 0);
    EXPECT_TRUE(Eventually(
        [&] {
          for (const Rect& r : ShownWindows(env_))
            if (r.width < 300 && r.height < 200) return false;
          return true;
        },
        5s))
        << "the menu did not take the keys " << keys;
  }

  // Starts the host and the program; once its icon has registered and its
  // window has gone to the tray, `id` is the window's.
  void StartInTray(std::string& id) {
    ASSERT_NO_FATAL_FAILURE(StartHost());
    program_ = Start({Exe()});
    ASSERT_TRUE(WaitForItems(1)) << "the icon did not register with the watcher";
    ASSERT_TRUE(Eventually([&] { return !(id = ReaderWindow(env_)).empty() && !Look(id, env_).viewable; }, 10s))
        << "the window did not go to the tray";
  }

  // What dbus-send prints (errors too) when it asks the item `item` for its
  // tooltip, with `options` added to its own.
  std::string ToolTipReply(const std::string& item, const std::string& options = "") {
    return Capture(env_ + "dbus-send --session --print-reply" + options + " --dest=" + item +
                       " /StatusNotifierItem org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierItem"
                       " string:ToolTip",
                   nullptr, Stream::AsOutput());
  }

  // Waits for the window to be shown; how long it took.
  std::chrono::milliseconds TimeUntilShown(const std::string& id) {
    const auto from = std::chrono::steady_clock::now();
    Eventually([&] { return Look(id, env_).viewable; }, 10s);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from);
  }

  void MinimiseHides(const std::string& id) {
    ASSERT_EQ(RunShell(env_ + "xdotool windowminimize " + id), 0);
    ASSERT_TRUE(Eventually([&] { return !Look(id, env_).viewable; }, 5s)) << "minimise did not hide the window";
    EXPECT_TRUE(HoldsFor([&] { return !Look(id, env_).viewable; }, 1s)) << "the window came back by itself";
  }

  TempDir dir_;
  std::unique_ptr<PrivateDisplay> xvfb_;
  std::unique_ptr<ChildProcess> openbox_, watcher_, program_;
  std::string display_, busAddress_, runtime_, env_;
  int busPid_ = -1;
};

TEST_F(ProgramStatusNotifierTray, TheHostShowsTheIconAndItsMenuAndLosingItShowsTheWindow) {
  std::string id;
  ASSERT_NO_FATAL_FAILURE(StartInTray(id));
  EXPECT_NE(ToolTipReply(Items().back()).find("\"Quillex\""), std::string::npos) << "no tooltip";

  // The right button's call: the menu at the host's place; "設定" shows the window.
  ASSERT_NO_FATAL_FAILURE(ChooseWithKeyboard("ContextMenu", 600, 300, "Down Return"));
  EXPECT_LT(TimeUntilShown(id), 5s) << "設定 did not show the window";
  ASSERT_NO_FATAL_FAILURE(MinimiseHides(id));
  // The left button's call: the same menu; "クリップボード無効" is switched on.
  ASSERT_NO_FATAL_FAILURE(ChooseWithKeyboard("Activate", 300, 200, "Down Down Return"));

  // The host ends while the watcher stays: the window comes by itself.
  ::kill(watcher_->pid(), SIGUSR1);
  ASSERT_TRUE(watcher_->WaitForOutput("host gone", 5s));
  EXPECT_LT(TimeUntilShown(id), 2s) << "the window did not come when the host went";
  // The host again: the icon registers again, and minimise hides to it.
  ::kill(watcher_->pid(), SIGUSR2);
  EXPECT_TRUE(WaitForItems(2)) << "the icon did not register with the host that came back";
  ASSERT_NO_FATAL_FAILURE(MinimiseHides(id));

  // The watcher itself ends (the panel restarting): the same.
  watcher_.reset();
  EXPECT_LT(TimeUntilShown(id), 2s) << "the window did not come when the watcher went";
  ASSERT_NO_FATAL_FAILURE(StartHost());
  EXPECT_TRUE(WaitForItems(1)) << "the icon did not register with the new watcher";
  ASSERT_NO_FATAL_FAILURE(MinimiseHides(id));

  // "終了", the last item, ends the program, which saves the clipboard switch.
  ASSERT_NO_FATAL_FAILURE(ChooseWithKeyboard("ContextMenu", 500, 400, "Up Return"));
  EXPECT_EQ(program_->Wait(10s), 0);
  std::ifstream ini(dir_.file("quilltalk.ini"));
  std::stringstream saved;
  saved << ini.rdbuf();
  EXPECT_NE(saved.str().find("ClipInh=1"), std::string::npos) << "クリップボード無効 was not switched on:\n"
                                                              << saved.str();
}

// Another program on the desktop that calls the icon's Activate without end,
// never waiting for an answer: the clicks are taken one at a time (those that
// come while the menu is open go to it), so the program stays, still answers
// the host, and ends at once when the session does.
TEST_F(ProgramStatusNotifierTray, AFloodOfClicksLeavesItAnsweringAndEndingAtOnce) {
  std::string id;
  ASSERT_NO_FATAL_FAILURE(StartInTray(id));

  const std::string item = Items().back();
  ASSERT_EQ(RunShell(env_ + "/usr/bin/python3 " QUILLTALK_SOURCE_DIR "/tests/helpers/sni_click_flood.py " + item +
                     " 20000 >/dev/null"),
            0);
  std::string answer;
  EXPECT_TRUE(Eventually(
      [&] {
        answer = ToolTipReply(item, " --reply-timeout=2000");
        return answer.find("\"Quillex\"") != std::string::npos;
      },
      30s))
      << "the icon no longer answers after the clicks: " << answer;
  ASSERT_TRUE(Running(program_->pid())) << "the program ended under the clicks";

  const auto from = std::chrono::steady_clock::now();
  program_->Signal(SIGTERM);
  // Well within the grace a session manager gives before it kills (the
  // time is printed; a bus call waited for at the end took minutes).
  const int status = program_->Wait(10s);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from);
  std::printf("ended %lld ms after SIGTERM, after 20,000 clicks\n", static_cast<long long>(took.count()));
  EXPECT_EQ(status, 0) << "the program did not end well after the clicks (" << took.count() << " ms)";
}

// A session bus that stops answering (stopped here) cannot hold the end of
// the session: the icon gives its name back without waiting on the bus.
TEST_F(ProgramStatusNotifierTray, ABusThatDoesNotAnswerDoesNotHoldTheEnd) {
  std::string id;
  ASSERT_NO_FATAL_FAILURE(StartInTray(id));
  ASSERT_EQ(::kill(busPid_, SIGSTOP), 0);
  const auto from = std::chrono::steady_clock::now();
  program_->Signal(SIGTERM);
  const int status = program_->Wait(10s);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from);
  ::kill(busPid_, SIGCONT);
  std::printf("ended %lld ms after SIGTERM, with the bus stopped\n", static_cast<long long>(took.count()));
  EXPECT_EQ(status, 0) << "the program did not end while the bus did not answer (" << took.count() << " ms)";
}

// Without any tray host, the window stays open as on a desktop without a tray;
// a host that comes later gets the icon.
// Meanwhile it is an ordinary window (in the taskbar, the window switcher and
// the overview), and the very first start says so through the desktop's
// notifications; with the tray it leaves the taskbar again.
TEST_F(ProgramStatusNotifierTray, WithNoHostTheWindowStaysOpenUntilOneComes) {
  auto notifications = Start({"/usr/bin/python3", QUILLTALK_SOURCE_DIR "/tests/support/notifications_standin.py"});
  ASSERT_TRUE(notifications->WaitForOutput("ready\n", 10s)) << "the notifications stand-in did not start";
  program_ = Start({Exe()});
  std::string id;
  ASSERT_TRUE(Eventually([&] { return Look(id = ReaderWindow(env_), env_).viewable; }, 10s)) << "the window never came";
  // Well past the moment it hides on a desktop with a tray.
  EXPECT_TRUE(HoldsFor([&] { return Look(id, env_).viewable; }, 2s)) << "the window went";
  EXPECT_FALSE(Look(id, env_).skipsTaskbar) << "the window is left out of the taskbar with no tray";
  EXPECT_TRUE(notifications->WaitForOutput("通知領域がないため", 5s))
      << "no first-start notice through the notifications: " << notifications->output();
  ASSERT_NO_FATAL_FAILURE(StartHost());
  EXPECT_TRUE(WaitForItems(1)) << "the icon did not register with a host that came later";
  ASSERT_NO_FATAL_FAILURE(MinimiseHides(id));
  // Shown from the tray menu's 設定, it is a tray window again.
  ASSERT_NO_FATAL_FAILURE(ChooseWithKeyboard("ContextMenu", 600, 300, "Down Return"));
  ASSERT_TRUE(Eventually([&] { return Look(id, env_).viewable; }, 5s)) << "設定 did not show the window";
  EXPECT_TRUE(Eventually([&] { return Look(id, env_).skipsTaskbar; }, 5s)) << "still in the taskbar with a tray";
}

// A watcher busy at the start (loading its modules) answers the first
// question long after the program stopped waiting: it is asked again, and
// the program's own icon comes once it answers (the menu opens where the
// host says, which the toolkit's stand-in icon does not do).
TEST_F(ProgramStatusNotifierTray, AWatcherThatAnswersLateStillGetsTheIcon) {
  ASSERT_NO_FATAL_FAILURE(StartHost({"--first-answer-after", "4"}));
  program_ = Start({Exe()});
  ASSERT_TRUE(watcher_->WaitForOutput("answering late\n", 10s)) << watcher_->output();
  ASSERT_TRUE(Eventually([&] { return Items().size() >= 1; }, 20s)) << "no icon after the late answer";
  std::string id;
  ASSERT_TRUE(Eventually([&] { return !(id = ReaderWindow(env_)).empty(); }, 5s));
  EXPECT_TRUE(Eventually([&] { return !Look(id, env_).viewable; }, 5s)) << "the window stayed open with a tray";
  ASSERT_NO_FATAL_FAILURE(ChooseWithKeyboard("ContextMenu", 600, 300, "Escape"));
}

}  // namespace
