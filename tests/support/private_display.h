#pragma once
// A second X server for a test that needs a desktop of its own beside the one
// it runs in (no tray host, a tray host that comes and goes, ...).

#include <chrono>
#include <memory>
#include <string>

#include "tests/support/process.h"

namespace testing_support {

// An X server (Xvfb, 1024x768, no TCP) on a free display number. The number
// is held by its lock file (/tmp/.X<n>-lock) for the object's life, so that
// no other X server takes it meanwhile: Xvfb's own choice of a free number
// (-displayfd) makes no lock file, and XWayland (sway, mutter) chooses its
// number by the lock files alone. It is ready when the object is made, and
// the server, and only it, is ended with the object.
class PrivateDisplay {
 public:
  explicit PrivateDisplay(std::chrono::milliseconds deadline = std::chrono::seconds(10));
  ~PrivateDisplay();
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  // Whether the server came up in time.
  bool started() const { return !display_.empty(); }
  // The value for DISPLAY (":N"); empty when the server did not come up.
  const std::string& display() const { return display_; }
  // "DISPLAY=:N ", to put before a shell command line.
  std::string ShellPrefix() const { return "DISPLAY=" + display_ + " "; }
  // Why the server did not come up (empty when it did).
  const std::string& problem() const { return problem_; }

 private:
  std::unique_ptr<ChildProcess> server_;
  std::string display_;
  std::string lockFile_;
  std::string problem_;
};

}  // namespace testing_support
