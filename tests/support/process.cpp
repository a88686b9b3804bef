#include "tests/support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <thread>

#include "tests/support/testing.h"

using namespace std::chrono_literals;

extern char** environ;

namespace testing_support {

namespace {

// The environment the child gets: the test's, with `changes` applied.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const std::string& change : changes) {
    const std::string name = change.substr(0, change.find('='));
    std::erase_if(env, [&](const std::string& e) { return e.compare(0, name.size() + 1, name + "=") == 0; });
    if (change.find('=') != std::string::npos) env.push_back(change);
  }
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

Process::Process(const std::vector<std::string>& argv, const LaunchOptions& options) {
  if (argv.empty()) return;
  // A user and a file size limit are set by the util-linux wrappers, so that
  // every child is spawned: no copy of the test's memory is made (after a test
  // that held hundreds of megabytes a fork held the GUI thread for a second
  // on a loaded machine).
  std::vector<std::string> args;
  if (options.user) {
    const std::string id = std::to_string(*options.user);
    args.insert(args.end(), {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"});
  }
  if (options.fileSizeLimit) {
    const std::string limit = std::to_string(*options.fileSizeLimit);
    args.insert(args.end(), {"prlimit", "--fsize=" + limit + ":" + limit, "--"});
  }
  args.insert(args.end(), argv.begin(), argv.end());
  std::vector<std::string> env = ChildEnvironment(options.environment);
  std::vector<char*> argp = Pointers(args);
  std::vector<char*> envp = Pointers(env);
  int pipe[2] = {-1, -1};
  if (options.out.kind == Stream::Kind::kCollected && ::pipe2(pipe, O_CLOEXEC) != 0) return;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  auto route = [&](const Stream& stream, int to) {
    switch (stream.kind) {
      case Stream::Kind::kInherited:
        break;
      case Stream::Kind::kCollected:
        posix_spawn_file_actions_adddup2(&actions, pipe[1], to);
        break;
      case Stream::Kind::kFile:
        posix_spawn_file_actions_addopen(&actions, to, stream.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        break;
      case Stream::Kind::kAppended:
        posix_spawn_file_actions_addopen(&actions, to, stream.path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        break;
      case Stream::Kind::kNull:
        posix_spawn_file_actions_addopen(&actions, to, "/dev/null", O_WRONLY, 0);
        break;
      case Stream::Kind::kAsOutput:
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, to);
        break;
    }
  };
  if (!options.input.empty())
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, options.input.c_str(), O_RDONLY, 0);
  route(options.out, STDOUT_FILENO);
  route(options.err, STDERR_FILENO);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  pid_t pid = 0;
  const int failed = ::posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (pipe[1] >= 0) ::close(pipe[1]);
  if (failed) {
    if (pipe[0] >= 0) ::close(pipe[0]);
    return;
  }
  pid_ = pid;
  out_ = pipe[0];
}

Process::~Process() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) ::close(out_);
}

void Process::Signal(int sig) {
  if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

std::optional<int> Process::Poll() {
  if (pid_ <= 0 || status_) return status_;
  int st = 0;
  if (::waitpid(pid_, &st, WNOHANG) == pid_) {
    signaled_ = WIFSIGNALED(st);
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  return status_;
}

std::optional<int> Process::Wait(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (pid_ > 0 && !Poll() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
  return status_;
}

void Process::Stop(int sig, std::chrono::milliseconds grace) {
  Signal(sig);
  if (pid_ > 0 && !Wait(grace)) {
    ::kill(pid_, SIGKILL);
    Wait(std::chrono::hours(1));
  }
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, LaunchOptions options)
    : process_(argv, [&] {
        if (options.out.kind == Stream::Kind::kInherited) options.out = Stream::Collected();
        return options;
      }()) {
  if (process_.output_fd() >= 0) ::fcntl(process_.output_fd(), F_SETFL, O_NONBLOCK);
}

void ChildProcess::drain() {
  char buffer[4096];
  ssize_t n;
  while (process_.output_fd() >= 0 && (n = ::read(process_.output_fd(), buffer, sizeof buffer)) > 0)
    output_.append(buffer, static_cast<std::size_t>(n));
}

const std::string& ChildProcess::output() {
  drain();
  return output_;
}

bool ChildProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  return WaitUntil([&] { return output().find(text) != std::string::npos; }, timeout);
}

int ChildProcess::Wait(std::chrono::milliseconds timeout) {
  if (!process_.started()) return -1;
  const bool ended = WaitUntil([&] { return process_.Poll().has_value(); }, timeout);
  drain();
  return ended && !process_.ended_by_signal() ? *process_.Poll() : -1;
}

// Drags the files from a window at (600, 400) to the screen point and lets
// go; returns what the drag source says about the end of the drag. The source
// stays until `received` is true (or 5 s): the target reads the names from it
// after the drop.
std::string DragFiles(const std::string& dragSource, const std::vector<std::string>& files, int x, int y,
                      const std::function<bool()>& received) {
  std::vector<std::string> argv = {dragSource, "600", "400"};
  argv.insert(argv.end(), files.begin(), files.end());
  ChildProcess source(argv);
  if (!source.WaitForOutput("ready", 10s)) return "source not ready";
  // Several moves: the drag starts after the pointer has left the press point
  // by a few pixels, and every step is an XDND position the target answers.
  std::vector<std::string> xdo = {"xdotool", "mousemove", "660", "440", "mousedown", "1"};
  for (int i = 1; i <= 10; ++i) {
    xdo.insert(xdo.end(), {"sleep", "0.05", "mousemove", std::to_string(660 + (x - 660) * i / 10),
                           std::to_string(440 + (y - 440) * i / 10)});
  }
  xdo.insert(xdo.end(), {"sleep", "0.2", "mousemove", std::to_string(x + 1), std::to_string(y), "sleep", "0.2",
                         "mousemove", std::to_string(x), std::to_string(y), "sleep", "0.3", "mouseup", "1"});
  ChildProcess pointer(xdo);
  if (pointer.Wait(20s) != 0) return "xdotool failed";
  if (!WaitUntil(
          [&] {
            return source.output().find("dropped") != std::string::npos ||
                   source.output().find("refused") != std::string::npos;
          },
          10s))
    return "no end of drag";
  if (source.output().find("dropped") == std::string::npos) return "refused";
  WaitUntil(received, 5s);
  return "dropped";
}

namespace {
// The exit status of a process waited for without a deadline, or -1 when a
// signal ended it (or it did not start).
int ExitStatus(Process& process) {
  const std::optional<int> status = process.Wait(std::chrono::hours(24));
  return status && !process.ended_by_signal() ? *status : -1;
}
}  // namespace

int RunShell(const std::string& command) {
  Process shell({"sh", "-c", command});
  return ExitStatus(shell);
}

std::string Capture(const std::string& command, int* status, Stream err) {
  Process shell({"sh", "-c", command}, {.out = Stream::Collected(), .err = std::move(err)});
  std::string out;
  char buffer[4096];
  ssize_t n;
  while (shell.output_fd() >= 0 && (n = ::read(shell.output_fd(), buffer, sizeof buffer)) != 0) {
    if (n > 0)
      out.append(buffer, static_cast<std::size_t>(n));
    else if (errno != EINTR)
      break;
  }
  const int exit = ExitStatus(shell);
  if (status) *status = exit;
  return out;
}

}  // namespace testing_support
