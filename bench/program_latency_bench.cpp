// The real program as a user meets it, timed from outside (not a test of
// speed: the figures are printed). Runs inside scripts/desktop-env.sh, started
// by bench/run.sh. Printed:
//  - start-up to tray icon on X11: from the program's start until its icon is
//    embedded in the tray host (median and spread of several starts);
//  - copy -> first sound on X11: from the start of `xclip` putting a text on
//    the clipboard until the null sink's monitor hears the reading;
//  - idle CPU of the running program over 30 s (all its threads);
//  - the same copy -> first sound and idle CPU in a Wayland session (sway,
//    headless, with XWayland; tests/support/wayland_session.h) with the
//    copy made by `wl-copy`, in the same run. The session has no tray host, so
//    the program's window stays open there.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/figures.h"
#include "bench/program.h"
#include "tests/support/process.h"
#include "tests/support/sink_recorder.h"
#include "tests/support/testing.h"
#include "tests/support/wayland_session.h"
#include "tests/support/x11.h"

namespace {

using bench::Figures;
using bench::Ms;
using bench::WaitForSilence;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::ChildProcess;
using testing_support::SinkRecorder;
using testing_support::TempDir;

// The built program, or the one QUILLTALK_BENCH_PROGRAM names (an earlier
// build, to compare with).
std::string ProgramToRun() {
  const char* other = std::getenv("QUILLTALK_BENCH_PROGRAM");
  return other && *other ? other : QUILLTALK_BINARY_DIR "/quilltalk";
}

// CPU time of every thread of a process so far, in nanoseconds.
double CpuNs(int pid) {
  double total = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "schedstat");
    double ns = 0;
    if (in >> ns) total += ns;
  }
  return total;
}

// Starts `copy(i)` (a process that puts text number i on the clipboard) and
// notes how long until the reading is heard.
template <class StartCopy>
Figures CopyToSound(SinkRecorder& recorder, int runs, StartCopy copy) {
  Figures f;
  std::unique_ptr<ChildProcess> previous;
  for (int i = 0; i < runs; ++i) {
    WaitForSilence(recorder, 400ms);
    const auto start = Clock::now();
    auto owner = copy(i);
    const std::optional<Clock::time_point> heard = recorder.WaitUntilHeard(start, 5s);
    if (heard) f.values.push_back(Ms(*heard - start));
    // The former owner goes once the new one holds the clipboard.
    previous = std::move(owner);
  }
  WaitForSilence(recorder, 400ms);
  return f;
}

// With QUILLTALK_BENCH_BASELINE naming an earlier build, its starts alternate
// with this one's, so that both meet the same load of the machine.
TEST(ProgramLatencyBench, StartUpToTrayIcon) {
  ASSERT_TRUE(testing_support::HasDisplay()) << "run through bench/run.sh";
  TempDir dir;
  const std::string exe = dir.file("quilltalk");
  std::filesystem::copy_file(ProgramToRun(), exe);
  const char* baseline = std::getenv("QUILLTALK_BENCH_BASELINE");
  const std::string baselineExe = dir.file("baseline/quilltalk");
  if (baseline && *baseline) {
    std::filesystem::create_directory(dir.file("baseline"));
    std::filesystem::copy_file(baseline, baselineExe);
  }

  auto startOnce = [](const std::string& program, Figures& figures) {
    const auto start = Clock::now();
    ChildProcess child({program});
    ASSERT_TRUE(child.started());
    if (bench::WaitForTrayIcon()) figures.values.push_back(Ms(Clock::now() - start));
    bench::EndInTray(child);
  };
  Figures startup, baselineStartup;
  for (int i = 0; i < 15; ++i) {
    startOnce(exe, startup);
    if (baseline && *baseline) startOnce(baselineExe, baselineStartup);
  }
  startup.Print("X11 start-up to tray icon");
  if (baseline && *baseline) baselineStartup.Print("X11 start-up to tray icon, baseline build");
}

TEST(ProgramLatencyBench, CopyToFirstSoundAndIdleCpu) {
  ASSERT_TRUE(testing_support::HasDisplay()) << "run through bench/run.sh";
  TempDir dir;
  const std::string exe = dir.file("quilltalk");
  std::filesystem::copy_file(ProgramToRun(), exe);
  SinkRecorder recorder;
  ASSERT_TRUE(recorder.WaitUntilRecording());

  ChildProcess program({exe});
  ASSERT_TRUE(bench::WaitForTrayIcon());
  testing_support::Pump(1s);
  for (int i = 0; i < 2; ++i)
    testing_support::WriteFile(dir.file("copy" + std::to_string(i) + ".txt"),
                               i ? "A second short text." : "The first short text.");
  const Figures x11 = CopyToSound(
      recorder, 12, [&](int i) { return bench::CopyWithXclip(dir.file("copy" + std::to_string(i % 2) + ".txt")); });
  x11.Print("X11 copy (xclip) -> first sound");

  testing_support::Pump(2s);
  const double before = CpuNs(program.pid());
  testing_support::Pump(30s);
  const double used = CpuNs(program.pid()) - before;
  std::printf("X11 idle CPU over 30 s: %.3f ms (%.4f %% of a core)\n", used / 1e6, used / 30e9 * 100);
  ::kill(program.pid(), SIGTERM);
  program.Wait(10s);

  // The Wayland session.
  testing_support::WaylandSession session;
  ASSERT_TRUE(session.running()) << session.error();
  testing_support::ScopedEnv pulse("PULSE_SERVER", session.pulseServer().c_str());
  testing_support::ScopedEnv sink("QUILLTALK_TEST_SINK", testing_support::WaylandSession::sink().c_str());
  SinkRecorder waylandRecorder;
  ASSERT_TRUE(waylandRecorder.WaitUntilRecording());
  const std::string userExe = session.userDir() + "/quilltalk";
  std::filesystem::copy_file(ProgramToRun(), userExe);
  ChildProcess waylandProgram(session.Command({userExe}));
  // Its window on XWayland tells that it is up.
  ASSERT_TRUE(testing_support::WaitUntil(
      [&] {
        ChildProcess search(session.Command({"xdotool", "search", "--onlyvisible", "--class", "quilltalk"}));
        search.Wait(5s);
        return !search.output().empty();
      },
      20s));
  testing_support::Pump(1s);
  const Figures wayland = CopyToSound(waylandRecorder, 12, [&](int i) {
    return std::make_unique<ChildProcess>(
        session.Command({"wl-copy", "--", i % 2 ? "A second short text." : "The first short text."}));
  });
  x11.Print("X11 copy (xclip) -> first sound (as above, for comparison)");
  wayland.Print("Wayland copy (wl-copy under sway) -> first sound");

  testing_support::Pump(2s);
  const double waylandBefore = CpuNs(waylandProgram.pid());
  testing_support::Pump(30s);
  const double waylandUsed = CpuNs(waylandProgram.pid()) - waylandBefore;
  std::printf("Wayland session idle CPU over 30 s: %.3f ms (%.4f %% of a core)\n", waylandUsed / 1e6,
              waylandUsed / 30e9 * 100);
  ::kill(waylandProgram.pid(), SIGTERM);
  waylandProgram.Wait(10s);
}

}  // namespace
