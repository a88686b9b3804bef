/*
 * Runs a private headless sway desktop and a PulseAudio server with a null sink, both as the
 * unprivileged user kUid, for tests started as root. The constructor makes the folders, starts
 * both servers and waits until they answer; a check that fails leaves its message in error_ and
 * ends the start there. Command wraps the servers and later clients alike, so the folder and
 * socket members must be set before its first call.
 */
#include "tests/support/wayland_session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "tests/support/process.h"
#include "tests/support/testing.h"

namespace testing_support {
namespace {

using namespace std::chrono_literals;

// Output and errors go to `log`.
std::unique_ptr<Process> spawn(const std::vector<std::string>& argv, const std::string& log) {
  return std::make_unique<Process>(argv, LaunchOptions{.out = Stream::File(log), .err = Stream::AsOutput()});
}

// Sleeps between checks and runs no Qt event loop, unlike WaitUntil. The check comes before the
// deadline test, so `done` is asked at least once even with a zero timeout.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// An empty result means the folder could not be given to kUid, which needs root.
std::string userFolder(const std::string& path, mode_t mode) {
  std::filesystem::create_directories(path);
  if (::chown(path.c_str(), WaylandSession::kUid, WaylandSession::kUid) != 0) return {};
  ::chmod(path.c_str(), mode);
  return path;
}

}  // namespace

WaylandSession::WaylandSession() { start(); }

void WaylandSession::start() {
  char name[] = "/tmp/quilltalk-wayland-XXXXXX";
  if (!::mkdtemp(name)) {
    error_ = "no temporary folder";
    return;
  }
  // mkdtemp makes the folder 0700 for root; with 0755 kUid can pass through to its own folders but
  // cannot write here.
  base_ = name;
  ::chmod(base_.c_str(), 0755);
  runtimeDir_ = userFolder(base_ + "/run", 0700);
  home_ = userFolder(base_ + "/home", 0700);
  userDir_ = userFolder(base_ + "/user", 0755);
  if (runtimeDir_.empty() || home_.empty() || userDir_.empty()) {
    error_ = "cannot hand folders to uid " + std::to_string(kUid) + " (the tests must run as root)";
    return;
  }
  // XWayland puts its socket there. Made by an ordinary user it would be
  // theirs and closed to other X servers of the machine: make it as a system
  // would, shared and sticky.
  if (!std::filesystem::exists("/tmp/.X11-unix")) {
    ::mkdir("/tmp/.X11-unix", 01777);
    ::chmod("/tmp/.X11-unix", 01777);
  }

  // Written by a shell that sway starts as kUid, so it has to lie in a folder that user owns.
  const std::string displayFile = runtimeDir_ + "/display";
  {
    // The block closes the stream, so the whole config is on disk before sway starts.
    std::ofstream config(base_ + "/sway.config");
    config << "xwayland enable\n"
           // sway sets DISPLAY for what it starts; this tells the tests.
           << "exec echo \"$DISPLAY\" > " << displayFile << "\n";
  }

  pulseServer_ = "unix:" + runtimeDir_ + "/pulse.sock";
  // The tests connect as root, not as the server's user, hence auth-anonymous.
  pulse_ = spawn(Command({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                          "--use-pid-file=no", "--log-target=stderr", "--load=module-null-sink sink_name=" + sink(),
                          "--load=module-native-protocol-unix socket=" + runtimeDir_ + "/pulse.sock auth-anonymous=1"}),
                 base_ + "/pulse.log");
  sway_ = spawn(Command({"sway", "-c", base_ + "/sway.config"},
                        {"WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"}),
                base_ + "/sway.log");
  if (!pulse_->started() || !sway_->started()) {
    error_ = "cannot start sway or pulseaudio";
    return;
  }
  const bool up = eventually(
      [&] {
        // The redirection creates the file before echo fills it, so an empty read means try again;
        // ":0\n" becomes ":0".
        display_ = ReadFile(displayFile);
        while (!display_.empty() && (display_.back() == '\n' || display_.back() == ' ')) display_.pop_back();
        return !display_.empty() && std::filesystem::exists(runtimeDir_ + "/wayland-1");
      },
      15s);
  if (!up) {
    error_ = "sway did not come up:\n" + ReadFile(base_ + "/sway.log");
    return;
  }
  const std::string pactl = "PULSE_SERVER=" + pulseServer_ + " pactl info >/dev/null 2>&1";
  if (!eventually([&] { return RunShell(pactl) == 0; }, 10s)) {
    error_ = "the session's PulseAudio did not come up:\n" + ReadFile(base_ + "/pulse.log");
    return;
  }
  RunShell("PULSE_SERVER=" + pulseServer_ + " pactl set-default-sink " + sink() + " >/dev/null 2>&1");
}

WaylandSession::~WaylandSession() {
  // Both pointers are null when the start ended early. The servers stop before the folder holding
  // their sockets goes.
  if (sway_) sway_->Stop();
  if (pulse_) pulse_->Stop();
  if (!base_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);
  }
}

std::vector<std::string> WaylandSession::Command(const std::vector<std::string>& command,
                                                 const std::vector<std::string>& extraEnvironment) const {
  const std::string id = std::to_string(kUid);
  std::vector<std::string> argv = {"setpriv",
                                   "--reuid=" + id,
                                   "--regid=" + id,
                                   "--clear-groups",
                                   "env",
                                   "-i",
                                   "PATH=/usr/local/bin:/usr/bin:/bin",
                                   "LANG=C.UTF-8",
                                   "HOME=" + home_,
                                   "XDG_RUNTIME_DIR=" + runtimeDir_,
                                   "XDG_SESSION_TYPE=wayland",
                                   "WAYLAND_DISPLAY=wayland-1",
                                   "PULSE_SERVER=" + pulseServer_};
  if (!display_.empty()) argv.push_back("DISPLAY=" + display_);
  for (const std::string& setting : SanitizerEnvironment()) argv.push_back(setting);
  // env takes the last setting of a name, so these override the ones above; the first word without
  // "=" is the program, so the command comes last.
  argv.insert(argv.end(), extraEnvironment.begin(), extraEnvironment.end());
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

}  // namespace testing_support
