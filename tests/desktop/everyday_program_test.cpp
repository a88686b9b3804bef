// The real program in everyday use, under a window manager (openbox) with a
// tray host (trayer) and a sound server whose null sink is recorded: the tray
// menu's "停止" ends a reading started by a copy, the end of the session keeps
// what the user set, the very first start says where the program went, and a
// desktop without a sound server is told so once. Everything is looked at
// from outside the program, as the desktop and the user see it.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/program_desktop.h"
#include "tests/support/program_run.h"
#include "tests/support/sink_recorder.h"
#include "tests/support/testing.h"
#include "tests/support/x11.h"

using namespace std::chrono_literals;
using testing_support::ProgramRun;
using testing_support::ReadFile;
using testing_support::RunShell;
using testing_support::TempDir;
using testing_support::WriteFile;
using Clock = std::chrono::steady_clock;

namespace {

using namespace testing_support;

// English (America) at its own pitch, speed and volume, the window in sight:
// a known start for every test but the first-start one.
const std::string kSettings =
    "[Pos]\r\nTop=300\r\nLeft=300\r\n[Speech]\r\nPitch=50\r\nSpeed=175\r\nVolume=100\r\nEng=29\r\nClipInh=0\r\n";

// The notices the program shows beside its tray icon (their window ids).
std::vector<std::string> Notices() {
  std::vector<std::string> ids;
  std::istringstream found(Capture("xdotool search --onlyvisible --name 'Quilltalk のお知らせ' 2>/dev/null"));
  for (std::string id; found >> id;) ids.push_back(id);
  return ids;
}

std::string LongText() {
  std::string text;
  for (int i = 0; i < 30; ++i) text += "This long sentence is read aloud until the tray menu stops it. ";
  return text;
}

class Everyday : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing_support::HasDisplay()) << "needs the desktop of scripts/desktop-env.sh";
    ASSERT_TRUE(wm.running()) << "openbox did not start";
    std::filesystem::copy_file(QUILLTALK_BINARY_DIR "/quilltalk", Exe());
  }
  std::string Exe() const { return dir.file("quilltalk"); }
  std::string Ini() const { return dir.file("quilltalk.ini"); }

  // Starts the program and waits for its icon. The icon of a run that was
  // just killed stays until the X server has seen that run's connection
  // close, so a new start waits for it to go first: its icon is never taken
  // for the new run's.
  std::unique_ptr<ProgramRun> Start(std::vector<std::string> environment = {}) {
    EXPECT_TRUE(Eventually([] { return !ProgramIcon().has_value(); }, 10s)) << "an earlier run's icon stayed";
    environment.push_back("LANG=C.UTF-8");
    auto program = std::make_unique<ProgramRun>(std::vector<std::string>{Exe()},
                                                ProgramRun::Options{.cwd = dir.path(), .environment = environment});
    EXPECT_TRUE(Eventually([&] { return (icon = ProgramIcon()).has_value(); }, 10s)) << "no icon in the tray";
    return program;
  }

  // Opens the tray menu and clicks item `index`; the menu's place.
  std::optional<Rect> Choose(int index) {
    auto menu = OpenTrayMenu(*icon, 3);
    if (menu) ClickAt(menu->cx(), TrayMenuItemY(*menu, index), 1);
    return menu;
  }

  // Copies `text` from another program (xclip keeps serving it).
  static void Copy(const std::string& text, const std::string& file) {
    WriteFile(file, text);
    ASSERT_EQ(RunShell("xclip -selection clipboard -i '" + file + "' >/dev/null 2>&1"), 0);
  }

  testing_support::WindowManager wm;
  TempDir dir;
  std::optional<Rect> icon;
};

TEST_F(Everyday, TheTrayMenuStopsAReadingStartedByACopyAndIsDisabledWithoutOne) {
  WriteFile(Ini(), kSettings);
  testing_support::SinkRecorder sink;
  ASSERT_TRUE(sink.WaitUntilRecording());
  auto program = Start();
  ASSERT_TRUE(icon);

  // Nothing is read: "停止" cannot be chosen, so the menu stays open.
  auto menu = Choose(2);
  ASSERT_TRUE(menu) << "no tray menu";
  auto stillOpen = [&] {
    for (const Rect& r : ShownWindows())
      if (r.x == menu->x && r.y == menu->y && r.width == menu->width) return true;
    return false;
  };
  EXPECT_TRUE(HoldsFor(stillOpen, 700ms)) << "a disabled 停止 closed the menu";
  ASSERT_EQ(RunShell("xdotool key Escape"), 0);
  ASSERT_TRUE(Eventually([] { return ShownWindows().empty(); }, 3s));

  // A long copy is read; "停止" ends it at once.
  const auto copied = Clock::now();
  Copy(LongText(), dir.file("copy.txt"));
  ASSERT_TRUE(sink.WaitUntilHeard(copied, 10s)) << "the copy was not read";
  ASSERT_TRUE(Choose(2));
  const auto stopped = Clock::now();
  ASSERT_TRUE(Eventually([] { return ShownWindows().empty(); }, 3s)) << "the menu stayed open";
  // What the sound server still held plays out within a moment; then silence.
  ASSERT_TRUE(sink.WaitUntilRecordedTo(stopped + 2500ms));
  EXPECT_LT(sink.PeakBetween(stopped + 1000ms, stopped + 2500ms), 300) << "the reading went on after 停止";
  EXPECT_FALSE(program->Wait(0ms)) << "停止 ended the program";

  ASSERT_TRUE(Choose(3));  // 終了
  EXPECT_EQ(program->Wait(10s), std::optional<int>(0));
}

// A session end sends SIGTERM (or SIGHUP): the settings are written as "終了"
// writes them, and the program ends; when they cannot be written it still
// ends, saying why on standard error, with no box to answer.
TEST_F(Everyday, TheEndOfTheSessionWritesWhatTheUserChanged) {
  WriteFile(Ini(), kSettings);
  auto program = Start();
  ASSERT_TRUE(icon);

  // The clipboard switch, from the tray menu.
  ASSERT_TRUE(Choose(1));
  ASSERT_TRUE(Eventually([] { return ShownWindows().empty(); }, 3s));
  // The speed, on the window's "音声設定" page: a click on the speed slider's
  // groove below its handle.
  ASSERT_TRUE(Choose(0));
  std::string id;
  ASSERT_TRUE(Eventually([&] { return Look(id = ReaderWindow()).viewable; }, 5s)) << "設定 did not show the window";
  const WindowLook window = Look(id);
  ASSERT_TRUE(ClickAt(window.x + 88, window.y + 12, 1));  // the page's tab
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(ClickAt(window.x + 141, window.y + 160, 1));

  program->Signal(SIGTERM);
  ASSERT_EQ(program->Wait(10s), std::optional<int>(0)) << program->Errors();
  const std::string ini = ReadFile(Ini());
  EXPECT_NE(ini.find("ClipInh=1\r\n"), std::string::npos) << ini;
  EXPECT_EQ(ini.find("Speed=175\r\n"), std::string::npos) << "the speed was not kept:\n" << ini;
  EXPECT_NE(ini.find("Speed="), std::string::npos) << ini;
  EXPECT_NE(ini.find("Eng=29\r\n"), std::string::npos) << ini;

  // A settings file that cannot be replaced (a folder stands in its place).
  std::filesystem::remove(Ini());
  std::filesystem::create_directory(Ini());
  program = Start();
  ASSERT_TRUE(icon);
  program->Signal(SIGHUP);
  ASSERT_EQ(program->Wait(10s), std::optional<int>(0)) << "the program waited at the end of the session";
  EXPECT_NE(program->Errors().find("に書き込めません"), std::string::npos) << program->Errors();
  EXPECT_TRUE(MessageBoxes().empty());
}

// A program that cannot make the descriptors its background threads are woken
// by (the hand-over socket, the keys, the clipboard reader) goes without them,
// and still ends at the end of the session with the settings written.
TEST_F(Everyday, WithoutWakeUpDescriptorsTheSessionEndStillEndsIt) {
  WriteFile(Ini(), kSettings);
  // A sanitized build's runtime would refuse to come after the stand-in.
  const char* asan = std::getenv("ASAN_OPTIONS");
  auto program = Start({"LD_PRELOAD=" QUILLTALK_BINARY_DIR "/tests/libno_eventfd.so",
                        std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"});
  ASSERT_TRUE(icon);
  ASSERT_TRUE(Choose(1));  // クリップボード無効
  ASSERT_TRUE(Eventually([] { return ShownWindows().empty(); }, 3s));
  program->Signal(SIGTERM);
  ASSERT_EQ(program->Wait(10s), std::optional<int>(0)) << "the program did not end: " << program->Errors();
  EXPECT_NE(ReadFile(Ini()).find("ClipInh=1\r\n"), std::string::npos) << ReadFile(Ini());
}

// The very first start (no settings file) shows where the program went, once.
TEST_F(Everyday, TheFirstStartSaysWhereTheProgramWentOnce) {
  auto program = Start();
  ASSERT_TRUE(icon);
  ASSERT_TRUE(Eventually([] { return Notices().size() == 1; }, 5s)) << "no notice at the first start";
  EXPECT_TRUE(ShownWindows().empty()) << "the notice is no window of the reader";
  program->Signal(SIGTERM);
  ASSERT_EQ(program->Wait(10s), std::optional<int>(0));
  ASSERT_TRUE(std::filesystem::is_regular_file(Ini()));
  ASSERT_TRUE(Eventually([] { return Notices().empty(); }, 3s));

  program = Start();
  ASSERT_TRUE(icon);
  // The first start's notice came well within this.
  EXPECT_TRUE(HoldsFor([] { return Notices().empty(); }, 3s)) << "the notice came again";
  program->Signal(SIGTERM);
  EXPECT_EQ(program->Wait(10s), std::optional<int>(0));
}

// A session manager whose grace runs out kills the program (SIGKILL) while it
// saves at the end of the session. Whatever the moment, the settings file is
// the old one or the new one, never a mix of their keys; what a killed save
// left beside it is gone at the next start (but not what a live writer holds);
// and a settings file the user made read-only is left as it is.
TEST_F(Everyday, AKillWhileTheSessionEndsLeavesTheSettingsWhole) {
  // Every key the program writes, spelled as no write of the program spells
  // it: a line that a save replaced is told from one it did not.
  const std::string old =
      "[Pos]\nTop = 300\nLeft = 300\n[Speech]\nPitch = 50\nSpeed = 175\nVolume = 100\nEng = 29\nClipInh = 0\n"
      "[Reading]\nSwitchVoices = 1\nSecondVoice = en-us\nEmojiNames = 1\n[Keys]\nReadSelection = Ctrl+Alt+R\n"
      "Stop = Ctrl+Alt+S\nPauseResume = Ctrl+Alt+P\nToggleClipboard = Ctrl+Alt+C\n";
  auto oldLines = [](const std::string& text) {
    std::size_t count = 0;
    for (std::size_t at = text.find(" = "); at != std::string::npos; at = text.find(" = ", at + 1)) ++count;
    return count;
  };
  ASSERT_EQ(oldLines(old), 14u);
  std::string outcomes;
  for (int moment = 0; moment < 100; moment += 5) {
    WriteFile(Ini(), old);
    auto program = Start();
    ASSERT_TRUE(icon);
    program->Signal(SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(moment));
    program->Signal(SIGKILL);
    ASSERT_TRUE(program->Wait(10s).has_value());
    const std::string ini = ReadFile(Ini());
    const std::size_t left = oldLines(ini);
    outcomes += std::to_string(moment) + " ms: " + std::to_string(left) + " old keys of 14\n";
    EXPECT_TRUE(left == 14 || left == 0) << "killed " << moment << " ms after SIGTERM, the file holds a mix:\n" << ini;
    if (left == 0) EXPECT_NE(ini.find("\nTop="), std::string::npos) << ini;
  }
  std::printf("%s", outcomes.c_str());

  // Leftovers of a killed save: removed at the next start, unless a writer
  // holds one (it may be writing now).
  const std::string stray = dir.file(".quilltalk.ini.999999-1.tmp"), held = dir.file(".quilltalk.ini.999999-2.tmp");
  WriteFile(stray, "[Pos]\r\n");
  WriteFile(held, "[Pos]\r\n");
  const int holder = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  auto program = Start();
  ASSERT_TRUE(icon);
  // Removed while the program reads its settings, which can come after its
  // icon shows (the icon is made with the window, the settings read after).
  EXPECT_TRUE(Eventually([&] { return !std::filesystem::exists(stray); }, 10s)) << "a killed save's file was left";
  EXPECT_TRUE(std::filesystem::exists(held)) << "a file a writer holds was removed";
  ::close(holder);
  program->Signal(SIGTERM);
  ASSERT_EQ(program->Wait(10s), std::optional<int>(0)) << program->Errors();
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp") && entry.path() != held)
        << "left beside the settings: " << entry.path();

  // Read-only: kept as it is, and the program says why on standard error.
  WriteFile(Ini(), old);
  ::chmod(Ini().c_str(), 0444);
  program = Start();
  ASSERT_TRUE(icon);
  program->Signal(SIGTERM);
  ASSERT_EQ(program->Wait(10s), std::optional<int>(0)) << program->Errors();
  EXPECT_EQ(ReadFile(Ini()), old);
  EXPECT_EQ(std::filesystem::status(Ini()).permissions(), std::filesystem::perms(0444));
  EXPECT_NE(program->Errors().find(Ini() + " に書き込めません"), std::string::npos) << program->Errors();
}

// No sound server: the first reading that cannot be heard is told in one
// notice, the next ones are not, and the program reads on once one comes.
TEST_F(Everyday, WithoutASoundServerTheUserIsToldOnce) {
  WriteFile(Ini(), kSettings);
  auto program = Start({"PULSE_SERVER=unix:" + dir.file("no-server")});
  ASSERT_TRUE(icon);
  Copy("Nobody will hear this.", dir.file("one.txt"));
  ASSERT_TRUE(Eventually([] { return Notices().size() == 1; }, 10s)) << "no notice without a sound server";
  // Click it away, as a user does.
  const std::string notice = Notices().front();
  ASSERT_EQ(RunShell("xdotool mousemove --window " + notice + " 20 10 click 1"), 0);
  ASSERT_TRUE(Eventually([] { return Notices().empty(); }, 3s));
  Copy("Nor this.", dir.file("two.txt"));
  EXPECT_TRUE(HoldsFor([] { return Notices().empty(); }, 3s)) << "told twice";
  EXPECT_TRUE(MessageBoxes().empty()) << "a box where a notice would do";
  EXPECT_FALSE(program->Wait(0ms));
}

}  // namespace
