// The actions of the program in the tray, timed from outside on X11 (figures
// printed, not a test of speed). Runs inside scripts/desktop-env.sh, started
// by bench/run.sh. Printed, as medians of several runs:
//  - key -> first sound: from the start of `xdotool key ctrl+alt+r` (the
//    read-selection key; the highlighted text is xclip's) until the null
//    sink's monitor hears the reading;
//  - --read-selection -> first sound: from the start of
//    `quilltalk --read-selection` (no display of its own) until it is heard;
//  - --stop -> silence: from the start of `quilltalk --stop` during a reading
//    until the last sound the monitor hears;
//  - stop key -> silence: the same from the start of `xdotool key ctrl+alt+s`;
//  - the --stop command's own run, start to end (it needs no display): the
//    program's own start-up (loading its libraries) is most of it.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/figures.h"
#include "bench/program.h"
#include "tests/support/process.h"
#include "tests/support/program_instance.h"
#include "tests/support/sink_recorder.h"
#include "tests/support/testing.h"

namespace {

using bench::Figures;
using bench::Ms;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::ChildProcess;
using testing_support::RunShell;
using testing_support::ScopedEnv;
using testing_support::SinkRecorder;
using testing_support::TempDir;
using testing_support::WaitUntil;

// Runs `program --action` without a display, as a desktop's key binding does,
// and waits for its end; its exit status.
int RunAction(const std::string& program, const std::string& action) {
  return bench::RunCommand({program, "--" + action}, {.environment = {"DISPLAY"}}).status;
}

TEST(ReaderKeys, Figures) {
  ASSERT_TRUE(testing_support::HasDisplay()) << "run inside scripts/desktop-env.sh";
  TempDir dir, runtime;
  ScopedEnv env{"XDG_RUNTIME_DIR", runtime.path().c_str()};
  const std::string program = dir.file("quilltalk");
  std::filesystem::copy_file(QUILLTALK_BINARY_DIR "/quilltalk", program);
  SinkRecorder recorder;
  ASSERT_TRUE(recorder.WaitUntilRecording());

  std::string text;
  for (int i = 0; i < 20; ++i) text += "The highlighted text is read aloud until it is stopped. ";
  testing_support::WriteFile(dir.file("selected.txt"), text);
  ChildProcess owner({"xclip", "-quiet", "-selection", "primary", "-i", dir.file("selected.txt")});
  ChildProcess running({program});
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(testing_support::InstanceSocket(runtime.path())); }, 20s));
  testing_support::Pump(2s);  // the keys are taken once the window is made

  // Waits for the reading to be heard after `from`; then stops it and lets the
  // sound end.
  auto heardAfter = [&](Clock::time_point from) -> std::optional<Clock::duration> {
    const auto heard = recorder.WaitUntilHeard(from, 10s);
    if (!heard) return std::nullopt;
    return *heard - from;
  };
  auto quiet = [&] {
    RunAction(program, "stop");
    testing_support::Pump(1s);
  };

  Figures key, command, stop, stopRun, stopKey;
  for (int i = 0; i < 7; ++i) {
    auto t = Clock::now();
    RunShell("xdotool key ctrl+alt+r");
    if (auto d = heardAfter(t)) key.values.push_back(Ms(*d));
    testing_support::Pump(1500ms);  // well into the reading
    t = Clock::now();
    RunShell("xdotool key ctrl+alt+s");
    testing_support::Pump(1500ms);
    if (auto last = recorder.LastSoundBefore(Clock::now()); last && *last > t)
      stopKey.values.push_back(Ms(*last - t));
    else
      stopKey.values.push_back(0);
    quiet();

    t = Clock::now();
    RunAction(program, "read-selection");
    if (auto d = heardAfter(t)) command.values.push_back(Ms(*d));
    testing_support::Pump(1500ms);  // well into the reading

    t = Clock::now();
    RunAction(program, "stop");
    stopRun.values.push_back(Ms(Clock::now() - t));
    testing_support::Pump(1500ms);
    if (auto last = recorder.LastSoundBefore(Clock::now()); last && *last > t)
      stop.values.push_back(Ms(*last - t));
    else
      stop.values.push_back(0);
  }
  key.Print("key (xdotool) -> first sound");
  command.Print("--read-selection -> first sound");
  stop.Print("--stop -> silence (last sound heard)");
  stopRun.Print("--stop command, start to end");
  stopKey.Print("stop key (xdotool) -> silence (last sound heard)");
}

}  // namespace
