#pragma once
// Other programs a test starts: the one launcher beneath every child process
// of the tests (the program under test, helpers, servers, recorders), and a
// form of it that keeps the event loop running while the test waits.

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// Where one of the child's standard output streams goes.
struct Stream {
  enum class Kind { kInherited, kCollected, kFile, kAppended, kNull, kAsOutput };
  Kind kind = Kind::kInherited;
  std::string path;  // for kFile: created or emptied; for kAppended: created or added to

  static Stream Inherited() { return {}; }                      // the test's own
  static Stream Collected() { return {Kind::kCollected, {}}; }  // a pipe the test reads (output only)
  static Stream File(std::string path) { return {Kind::kFile, std::move(path)}; }
  static Stream AppendedTo(std::string path) { return {Kind::kAppended, std::move(path)}; }
  static Stream Null() { return {Kind::kNull, {}}; }
  static Stream AsOutput() { return {Kind::kAsOutput, {}}; }  // errors where the output goes
};

struct LaunchOptions {
  std::string cwd = {};    // empty: the test's own
  std::string input = {};  // the file standard input reads; empty: the test's own
  Stream out = Stream::Inherited();
  Stream err = Stream::Inherited();
  std::vector<std::string> environment = {};  // "NAME=VALUE" sets, "NAME" removes
  std::optional<uid_t> user = {};             // run as this uid (and its gid = uid), no groups
  std::optional<long> fileSizeLimit = {};     // RLIMIT_FSIZE in bytes
};

// A child process: argv[0] is looked up in PATH. The object owns the process
// and nothing else: it signals only its own pid, and a process still running
// when the object goes is killed and reaped.
class Process {
 public:
  explicit Process(const std::vector<std::string>& argv, const LaunchOptions& options = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The read end of the output pipe (Stream::Collected), blocking; -1 without.
  int output_fd() const { return out_; }
  // Sends `sig` while the process has not been reaped.
  void Signal(int sig);
  // The exit status once it has ended (128 + the signal's number when a signal
  // ended it); nothing while it runs. Does not block.
  std::optional<int> Poll();
  // Polls until it ends or `timeout` passes, without running the event loop.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  // Sends `sig`, waits up to `grace` for the end, then kills it.
  void Stop(int sig = SIGTERM, std::chrono::milliseconds grace = std::chrono::seconds(5));
  // Whether it has ended by a signal (once Poll has seen the end).
  bool ended_by_signal() const { return signaled_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::optional<int> status_;
  bool signaled_ = false;
};

// A program started the way the desktop would start it, whose standard output
// the test reads while it keeps the event loop running.
class ChildProcess {
 public:
  // The child's standard output is collected unless `options` send it
  // elsewhere; its standard error is the test's unless they say otherwise.
  explicit ChildProcess(const std::vector<std::string>& argv, LaunchOptions options = {});
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return process_.started(); }
  int pid() const { return process_.pid(); }
  void Signal(int sig) { process_.Signal(sig); }
  // Everything the child wrote to standard output so far.
  const std::string& output();
  // Runs the event loop until the output holds `text` or `timeout` passes.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout);
  // Runs the event loop until the child ends; its exit status, or -1 when it
  // did not end in time or a signal ended it.
  int Wait(std::chrono::milliseconds timeout);
  // Whether it has ended (without waiting).
  bool ended() { return process_.Poll().has_value(); }

 private:
  void drain();
  Process process_;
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
// returns its exit status (-1 when a signal ended it). A program that stays in
// the background (xclip keeps serving the clipboard) must not hold the test's
// output open: send its output elsewhere, or the test runner waits for it.
int RunShell(const std::string& command);
// The same, collecting what the command line writes to standard output (and
// to standard error with `err` = Stream::AsOutput()); its exit status goes to
// `status` when given.
std::string Capture(const std::string& command, int* status = nullptr, Stream err = Stream::Inherited());

}  // namespace testing_support
