#pragma once
// Desktop tests and benchmarks: a real Wayland session for the length of a
// test suite. sway runs headless with XWayland, and a PulseAudio server with a
// null sink runs beside it, both as an ordinary user (sway refuses to run as
// root): uid and gid 65534, with a runtime folder and a home of its own.
// Programs are started in the session as that user, with DISPLAY (XWayland),
// WAYLAND_DISPLAY and XDG_SESSION_TYPE=wayland set as a Wayland desktop sets
// them.

#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace testing_support {

class WaylandSession {
 public:
  static constexpr int kUid = 65534;

  // Starts the session and waits until sway, XWayland and the sound server
  // answer (a few seconds at most). running() tells whether they did.
  WaylandSession();
  // Stops everything the session started and removes its folders.
  ~WaylandSession();
  WaylandSession(const WaylandSession&) = delete;
  WaylandSession& operator=(const WaylandSession&) = delete;

  bool running() const { return error_.empty(); }
  // What went wrong at the start; empty when the session runs.
  const std::string& error() const { return error_; }

  // XWayland's display (":N"), the sound server's address ("unix:/..."), the
  // null sink's name.
  const std::string& display() const { return display_; }
  const std::string& pulseServer() const { return pulseServer_; }
  static std::string sink() { return "null"; }
  // A folder the session's user owns, for a copy of the program and its
  // settings.
  const std::string& userDir() const { return userDir_; }

  // The command line that runs `command` in the session as its user, with
  // the session's environment and `extraEnvironment` ("NAME=value").
  std::vector<std::string> Command(const std::vector<std::string>& command,
                                   const std::vector<std::string>& extraEnvironment = {}) const;

 private:
  void start();
  std::string base_;
  std::string runtimeDir_;
  std::string home_;
  std::string userDir_;
  std::string display_;
  std::string pulseServer_;
  std::string error_;
  std::unique_ptr<Process> sway_;
  std::unique_ptr<Process> pulse_;
};

}  // namespace testing_support
