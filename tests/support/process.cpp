#include "tests/support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "tests/support/testing.h"

using namespace std::chrono_literals;

extern char** environ;

namespace testing_support {

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  int fds[2];
  if (argv.empty() || ::pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  out_ = fds[0];
  ::fcntl(out_, F_SETFL, O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !ended_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) ::close(out_);
}

void ChildProcess::drain() {
  char buffer[4096];
  ssize_t n;
  while (out_ >= 0 && (n = ::read(out_, buffer, sizeof buffer)) > 0)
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
  if (pid_ <= 0) return -1;
  const bool ended = WaitUntil(
      [&] {
        if (ended_) return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
          ended_ = true;
          status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return ended_;
      },
      timeout);
  drain();
  return ended ? status_ : -1;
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

int RunShell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testing_support
