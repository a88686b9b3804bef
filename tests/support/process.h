#pragma once
// Desktop tests: another program, started the way the desktop would (its own
// process), whose standard output the test reads while it keeps the event
// loop running.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace testing_support {

class ChildProcess {
 public:
  // Starts argv[0] (looked up in PATH) with the arguments; the child's
  // standard output is collected, its standard error is the test's.
  explicit ChildProcess(const std::vector<std::string>& argv);
  // Kills the child if it still runs.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  int pid() const { return pid_; }
  // Everything the child wrote to standard output so far.
  const std::string& output();
  // Runs the event loop until the output holds `text` or `timeout` passes.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout);
  // Runs the event loop until the child ends; its exit status, or -1 when it
  // did not end in time (it is killed then).
  int Wait(std::chrono::milliseconds timeout);

 private:
  void drain();
  int pid_ = -1;
  int out_ = -1;
  int status_ = -1;
  bool ended_ = false;
  std::string output_;
};

// Drags `files` from the drag source program (tests/helpers/drag_source) at
// screen point (600, 400) to the screen point x, y with the real pointer
// (xdotool) and lets go, while the event loop runs. Returns "dropped" or
// "refused" as the source saw the end of the drag (or what went wrong). After
// a drop the source is kept until `received` is true or 5 s pass: the target
// reads the names from it after the drop.
std::string DragFiles(const std::string& dragSource, const std::vector<std::string>& files, int x, int y,
                      const std::function<bool()>& received);

// Runs a shell command line to its end without running the event loop;
// returns its exit status. A program that stays in the background (xclip
// keeps serving the clipboard) must not hold the test's output open: send its
// output elsewhere, or the test runner waits for it.
int RunShell(const std::string& command);

}  // namespace testing_support
