#include "tests/support/private_display.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "tests/support/testing.h"

namespace testing_support {
namespace {

// Takes display `number` the way X servers do: a lock file made only if none
// is there, holding a process id that lives as long as the display is ours
// (the test's; a server that finds it after the test died takes it as stale).
bool TakeLock(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
  if (fd < 0) return false;
  char text[16];
  const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
  const bool written = ::write(fd, text, length) == length;
  ::close(fd);
  if (!written) ::unlink(path.c_str());
  return written;
}

}  // namespace

// Numbers whose lock file exists are passed over. A number that is locked but
// whose socket another server without a lock holds makes Xvfb give up at
// once; then the next number is tried.
PrivateDisplay::PrivateDisplay(std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (int number = 1; number < 1000 && std::chrono::steady_clock::now() < end; ++number) {
    const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
    if (!TakeLock(lock)) continue;
    const std::string display = ":" + std::to_string(number);
    // With a number given, -displayfd makes no lock file of its own and only
    // says the number back once the server accepts connections.
    auto server = std::make_unique<ChildProcess>(std::vector<std::string>{
        "Xvfb", display, "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    const bool ready = server->started() && WaitUntil(
                                                [&] { return server->output().find('\n') != std::string::npos || server->ended(); },
                                                std::max(left, std::chrono::milliseconds(1))) &&
                       server->output().find('\n') != std::string::npos;
    if (ready) {
      server_ = std::move(server);
      lockFile_ = lock;
      display_ = display;
      return;
    }
    const bool ended = !server->started() || server->ended();
    server.reset();
    ::unlink(lock.c_str());
    if (!ended) {
      problem_ = "Xvfb on " + display + " did not accept connections in time";
      return;
    }
    problem_ = "Xvfb could not listen on " + display + " (taken by a server without a lock file)";
  }
  if (problem_.empty()) problem_ = "no free display number in time";
}

PrivateDisplay::~PrivateDisplay() {
  server_.reset();  // ends the server before its number is given up
  if (!lockFile_.empty()) ::unlink(lockFile_.c_str());
}

}  // namespace testing_support
