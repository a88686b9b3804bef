// A real Wayland session (sway, headless, with XWayland) and a user in it: the
// program and the helpers run as an ordinary user with DISPLAY (XWayland),
// WAYLAND_DISPLAY and XDG_SESSION_TYPE=wayland set, so that Qt would pick its
// Wayland platform if the program let it. Copies are made the way people make
// them there: by a native Wayland program (wl-copy) and by an X program
// (xclip on XWayland). One session serves the whole suite.

#include "tests/support/wayland_session.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/sink_recorder.h"
#include "tests/support/testing.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::ChildProcess;
using testing_support::HoldsFor;
using testing_support::Pump;
using testing_support::ScopedEnv;
using testing_support::SinkRecorder;
using testing_support::WaitUntil;
using testing_support::WaylandSession;

class WaylandDesktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { session = new WaylandSession; }
  static void TearDownTestSuite() {
    delete session;
    session = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(session->running()) << session->error(); }

  // Runs `command` in the session to its end (wl-copy, xclip and the like
  // leave a process behind that serves the clipboard).
  static int Run(const std::vector<std::string>& command) {
    ChildProcess p(session->Command(command));
    return p.Wait(10s);
  }
  static int WlCopy(const std::string& text) { return Run({"wl-copy", "--", text}); }
  static int WlCopyTyped(const std::string& type, const std::string& file) {
    return Run({"sh", "-c", "exec wl-copy --type \"$0\" < \"$1\"", type, file});
  }
  static int XCopy(const std::string& text) {
    // xclip stays to serve the selection; its output must not hold the pipe.
    return Run({"sh", "-c", "printf %s \"$0\" | xclip -selection clipboard >/dev/null 2>&1", text});
  }
  // A file the session's user can read.
  static std::string UserFile(const std::string& name, const std::string& bytes) {
    const std::string path = session->userDir() + "/" + name;
    testing_support::WriteFile(path, bytes);
    return path;
  }

  static WaylandSession* session;
};
WaylandSession* WaylandDesktop::session = nullptr;

// The lines the watching helper printed after "ready".
std::vector<std::string> Reports(ChildProcess& watch) {
  std::vector<std::string> lines;
  std::istringstream in(watch.output());
  std::string line;
  bool ready = false;
  while (std::getline(in, line)) {
    if (ready) lines.push_back(line);
    if (line == "ready") ready = true;
  }
  return lines;
}

// Without a window of its own the watcher has no focus; with one, the
// compositor also mirrors each copy to the other side (a Wayland copy into X,
// an X copy into Wayland). Either way one copy is one report.
TEST_F(WaylandDesktop, EveryCopyIsOneChangeFromWhicheverSideItWasMade) {
  const std::string png = UserFile("red.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\0'));
  const std::string uris = UserFile("files.txt", "file:///tmp/a.txt\r\nfile:///tmp/b.txt\r\n");
  struct Row {
    std::string what;
    std::function<int()> copy;
    std::string report;
  };
  const std::vector<Row> rows = {
      {"wl-copy text", [] { return WlCopy("日本語のテキスト、ウェイランドから。"); },
       "text 日本語のテキスト、ウェイランドから。"},
      {"a second, different wl-copy", [] { return WlCopy("A second text."); }, "text A second text."},
      {"wl-copy of a picture", [&] { return WlCopyTyped("image/png", png); }, "no text"},
      {"wl-copy of files", [&] { return WlCopyTyped("text/uri-list", uris); }, "no text"},
      {"xclip on XWayland", [] { return XCopy("Copied by an X program."); }, "text Copied by an X program."},
      {"wl-copy after xclip", [] { return WlCopy("Back on Wayland."); }, "text Back on Wayland."},
  };
  for (const bool withWindow : {false, true}) {
    SCOPED_TRACE(withWindow ? "with a focused window" : "without a window");
    ASSERT_EQ(WlCopy("Already there when the watch starts."), 0);
    std::vector<std::string> command = {QUILLTALK_BINARY_DIR "/tests/clip_watch"};
    if (withWindow) command.push_back("--window");
    ChildProcess watch(session->Command(command));
    ASSERT_TRUE(watch.WaitForOutput("ready\n", 15s)) << watch.output();
    EXPECT_TRUE(HoldsFor([&] { return Reports(watch).empty(); }, 1500ms))
        << "the start-up content was reported:\n" << watch.output();

    std::size_t seen = Reports(watch).size();
    for (const Row& row : rows) {
      SCOPED_TRACE(row.what);
      ASSERT_EQ(row.copy(), 0);
      ASSERT_TRUE(WaitUntil([&] { return Reports(watch).size() > seen; }, 5s)) << "not reported";
      // Long enough for a second report of the same copy (the other side's
      // mirror of it) to arrive.
      ASSERT_TRUE(HoldsFor([&] { return Reports(watch).size() == seen + 1; }, 1500ms))
          << "one copy, one report; got:\n" << watch.output();
      const auto reports = Reports(watch);
      EXPECT_EQ(reports.back(), row.report);
      seen = reports.size();
    }
  }
}

// What a program highlights is the selection that the read-selection action
// reads: from a native Wayland program (wl-copy --primary) through the
// compositor, from an X program through XWayland when the Wayland side has no
// text highlighted; pictures and files are no text.
TEST_F(WaylandDesktop, TheHighlightedTextOfEitherSideIsTheSelection) {
  const std::string png = UserFile("red.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\0'));
  const std::string uris = UserFile("files.txt", "file:///tmp/a.txt\r\nfile:///tmp/b.txt\r\n");
  ChildProcess watch(session->Command({QUILLTALK_BINARY_DIR "/tests/clip_watch", "--primary"}));
  ASSERT_TRUE(watch.WaitForOutput("ready\n", 15s)) << watch.output();
  auto last = [&] {
    std::string found;
    for (const std::string& line : Reports(watch))
      if (line.starts_with("primary ")) found = line.substr(8);
    return found;
  };
  struct Row {
    std::string what;
    std::vector<std::string> command;
    std::string selection;
  };
  const std::vector<Row> rows = {
      {"wl-copy --primary",
       {"wl-copy", "--primary", "--", "日本語の選択、ウェイランドから。"},
       "日本語の選択、ウェイランドから。"},
      {"a picture", {"sh", "-c", "exec wl-copy --primary --type image/png < \"$0\"", png}, ""},
      {"files", {"sh", "-c", "exec wl-copy --primary --type text/uri-list < \"$0\"", uris}, ""},
      // With no text highlighted on the Wayland side, an X program's is read.
      {"xclip on XWayland",
       {"sh", "-c", "printf %s 'Highlighted in an X program.' | xclip -selection primary >/dev/null 2>&1"},
       "Highlighted in an X program."},
      {"wl-copy --primary again", {"wl-copy", "--primary", "--", "Back on Wayland."}, "Back on Wayland."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ(Run(row.command), 0);
    EXPECT_TRUE(WaitUntil([&] { return last() == row.selection; }, 5s)) << watch.output();
  }
}

// The program itself, as the session's user starts it.
class WaylandProgram : public WaylandDesktop {
 protected:
  void SetUp() override {
    WaylandDesktop::SetUp();
    dir = session->userDir() + "/program-" + std::to_string(::getpid()) + "-" + std::to_string(++count);
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(QUILLTALK_BINARY_DIR "/quilltalk", dir + "/quilltalk");
    ASSERT_EQ(::chown(dir.c_str(), WaylandSession::kUid, WaylandSession::kUid), 0);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& environment = {}) {
    return std::make_unique<ChildProcess>(session->Command({dir + "/quilltalk"}, environment));
  }
  // The program's windows on screen (xdotool on XWayland).
  static int ShownWindows() {
    ChildProcess search(session->Command({"sh", "-c", "xdotool search --onlyvisible --class quilltalk | wc -l"}));
    search.Wait(10s);
    return std::atoi(search.output().c_str());
  }
  // Whether the recorder hears anything within `within` of `from`.
  static bool Heard(SinkRecorder& recorder, Clock::time_point from, std::chrono::milliseconds within) {
    return recorder.WaitUntilHeard(from, within).has_value();
  }

  std::string dir;
  static inline int count = 0;
};

TEST_F(WaylandProgram, ReadsCopiesFromBothSidesOnXWaylandAndAnswersASecondStart) {
  ScopedEnv pulse("PULSE_SERVER", session->pulseServer().c_str());
  ScopedEnv sink("QUILLTALK_TEST_SINK", WaylandSession::sink().c_str());
  SinkRecorder recorder;
  ASSERT_TRUE(recorder.WaitUntilRecording());
  ASSERT_EQ(WlCopy("This was on the clipboard before the program started."), 0);

  auto program = Start();
  // No tray host in this session: the window stays, on XWayland.
  ASSERT_TRUE(WaitUntil([] { return ShownWindows() > 0; }, 20s)) << "no window on XWayland";
  const auto started = Clock::now();
  EXPECT_FALSE(Heard(recorder, started, 2500ms)) << "the start-up clipboard was read";

  struct Row {
    std::string what;
    std::function<int()> copy;
    bool heard;
  };
  const std::string png = UserFile("red.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\0'));
  const std::vector<Row> rows = {
      {"wl-copy text", [] { return WlCopy("Hello from Wayland."); }, true},
      {"wl-copy of a picture", [&] { return WlCopyTyped("image/png", png); }, false},
      {"xclip on XWayland", [] { return XCopy("Hello from X."); }, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Whatever was being read has ended.
    WaitUntil(
        [&] {
          const auto last = recorder.LastSoundBefore(Clock::now());
          return !last || Clock::now() - *last > 500ms;
        },
        20s);
    const auto copied = Clock::now();
    ASSERT_EQ(row.copy(), 0);
    EXPECT_EQ(Heard(recorder, copied, 5s), row.heard);
  }

  // A second start ends at once and leaves the first one's window shown.
  auto second = Start();
  EXPECT_EQ(second->Wait(20s), 0);
  EXPECT_GT(ShownWindows(), 0);
  ::kill(program->pid(), SIGTERM);
  program->Wait(10s);
}

TEST_F(WaylandProgram, ClipboardSwitchedOffReadsNeitherSide) {
  ScopedEnv pulse("PULSE_SERVER", session->pulseServer().c_str());
  ScopedEnv sink("QUILLTALK_TEST_SINK", WaylandSession::sink().c_str());
  SinkRecorder recorder;
  ASSERT_TRUE(recorder.WaitUntilRecording());
  // "クリップボード無効" checked, as the tray menu leaves it in the settings.
  testing_support::WriteFile(dir + "/quilltalk.ini", "[Speech]\r\nClipInh=1\r\n");
  ASSERT_EQ(::chown((dir + "/quilltalk.ini").c_str(), WaylandSession::kUid, WaylandSession::kUid), 0);
  // Many Wayland set-ups ask every Qt program for Wayland; the window still
  // comes on XWayland.
  auto program = Start({"QT_QPA_PLATFORM=wayland"});
  ASSERT_TRUE(WaitUntil([] { return ShownWindows() > 0; }, 20s)) << "no window on XWayland";
  Pump(1s);
  const auto from = Clock::now();
  ASSERT_EQ(WlCopy("Not to be read: Wayland."), 0);
  ASSERT_EQ(XCopy("Not to be read: X."), 0);
  EXPECT_FALSE(Heard(recorder, from, 3s));
  ::kill(program->pid(), SIGTERM);
  program->Wait(10s);
}

// No X server at all: one line on standard error and exit status 1, not
// Qt's abort.
TEST(NoXServer, SaysSoInOneLineAndEnds) {
  testing_support::TempDir dir;
  std::filesystem::copy_file(QUILLTALK_BINARY_DIR "/quilltalk", dir.file("quilltalk"));
  for (const std::string display : {"", ":no-such-display"}) {
    SCOPED_TRACE("DISPLAY=" + display);
    std::vector<std::string> command = {
        "env", "-i", "PATH=/usr/bin:/bin", "HOME=" + dir.path(), "XDG_RUNTIME_DIR=" + dir.path(), "LANG=C.UTF-8"};
    if (!display.empty()) command.push_back("DISPLAY=" + display);
    for (const std::string& setting : testing_support::SanitizerEnvironment()) command.push_back(setting);
    command.insert(command.end(), {"sh", "-c", "exec \"$0\" 2>&1", dir.file("quilltalk")});
    ChildProcess program(command);
    EXPECT_EQ(program.Wait(20s), 1);
    const std::string said = program.output();
    EXPECT_NE(said.find("X server"), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  }
}

}  // namespace
