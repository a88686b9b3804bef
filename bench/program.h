#pragma once
// The real program as the benchmarks start it, stop it and hear it: in the
// test desktop's tray, a command line run to its end, a copy made with xclip,
// and the sink's silence between runs.

#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/sink_recorder.h"
#include "tests/support/testing.h"
#include "tests/support/x11.h"

namespace bench {

// Waits until the sink has been silent for `quiet`, `deadline` at the most.
inline void WaitForSilence(testing_support::SinkRecorder& recorder, std::chrono::milliseconds quiet,
                           std::chrono::seconds deadline = std::chrono::seconds(20)) {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + deadline;
  while (Clock::now() < end) {
    const auto last = recorder.LastSoundBefore(Clock::now());
    if (!last || Clock::now() - *last > quiet) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Waits (15 s at the most) until the program's icon is in the tray host;
// whether it came.
inline bool WaitForTrayIcon() {
  return testing_support::WaitUntil([] { return testing_support::IconWindowShown("quilltalk"); },
                                    std::chrono::seconds(15));
}

// Ends the program in the tray as a log-out does (SIGTERM) and waits until its
// icon has gone, so that the next start's icon is its own.
inline void EndInTray(testing_support::ChildProcess& program) {
  program.Signal(SIGTERM);
  program.Wait(std::chrono::seconds(10));
  testing_support::WaitUntil([] { return !testing_support::IconWindowShown("quilltalk"); }, std::chrono::seconds(5));
}

// xclip putting the text of `file` on the clipboard and serving it until the
// next copy takes the clipboard (or the object goes).
inline std::unique_ptr<testing_support::ChildProcess> CopyWithXclip(const std::string& file) {
  return std::make_unique<testing_support::ChildProcess>(
      std::vector<std::string>{"sh", "-c", "exec xclip -quiet -selection clipboard \"$0\" 2>/dev/null", file});
}

// A command run to its end: its exit status (-1 when it did not end in time or
// a signal ended it) and its standard output.
struct Ran {
  int status = -1;
  std::string out;
};
inline Ran RunCommand(const std::vector<std::string>& argv, testing_support::LaunchOptions options = {},
                      std::chrono::seconds timeout = std::chrono::seconds(120)) {
  testing_support::ChildProcess child(argv, std::move(options));
  Ran r;
  r.status = child.Wait(timeout);
  r.out = child.output();
  return r;
}

}  // namespace bench
