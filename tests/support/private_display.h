#pragma once
// A second X server for a test that needs a desktop of its own beside the one
// it runs in (no tray host, a tray host that comes and goes, ...).

#include <chrono>
#include <memory>
#include <string>

#include "tests/support/process.h"

namespace testing_support {

// An X server (Xvfb, 1024x768, no TCP) on a display number the server picks
// itself among the free ones. It is ready when the object is made, and the
// server, and only it, is ended with the object.
class PrivateDisplay {
 public:
  explicit PrivateDisplay(std::chrono::milliseconds deadline = std::chrono::seconds(10));
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  // Whether the server came up in time.
  bool started() const { return !display_.empty(); }
  // The value for DISPLAY (":N"); empty when the server did not come up.
  const std::string& display() const { return display_; }
  // "DISPLAY=:N ", to put before a shell command line.
  std::string ShellPrefix() const { return "DISPLAY=" + display_ + " "; }

 private:
  ChildProcess server_;
  std::string display_;
};

}  // namespace testing_support
