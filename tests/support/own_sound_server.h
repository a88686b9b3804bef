#pragma once
// A PulseAudio server of the test's own, with a null sink, that the test may
// kill and start again (on the same socket) without touching the sound server
// that the other desktop tests share. PULSE_SERVER points at it while the
// object lives; its monitor is "null.monitor", as on the shared one.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/process.h"
#include "platform/testing/testing.h"

extern char** environ;

namespace speech_testing {

class OwnSoundServer {
 public:
  OwnSoundServer() : address_("unix:" + dir_.file("pa.sock")), env_("PULSE_SERVER", address_.c_str()) { Start(); }
  ~OwnSoundServer() { Kill(); }
  OwnSoundServer(const OwnSoundServer&) = delete;
  OwnSoundServer& operator=(const OwnSoundServer&) = delete;

  // Starts the server; true once it answers.
  bool Start() {
    if (pid_ > 0) return true;
    std::vector<std::string> args = {
        "pulseaudio",
        "-n",
        "--daemonize=no",
        "--exit-idle-time=-1",
        "--disallow-exit",
        "--use-pid-file=no",
        "--log-target=stderr",
        "--load=module-null-sink sink_name=null",
        "--load=module-native-protocol-unix socket=" + dir_.file("pa.sock") + " auth-anonymous=1"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Its own runtime folder, so that it shares nothing with the desktop's server.
    std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + dir_.path(), "HOME=" + dir_.path()};
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("XDG_RUNTIME_DIR=", 0) != 0 && std::string(*e).rfind("HOME=", 0) != 0)
        env.push_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = dir_.file("pulse.log");
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (posix_spawnp(&pid_, "pulseaudio", &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pid_ <= 0) return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      if (platform::testing::RunShell("pactl info >/dev/null 2>&1") == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Kills the server the hard way, as a crash or an update restart does.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  bool Running() const { return pid_ > 0; }
  const std::string& Address() const { return address_; }

 private:
  platform::testing::TempDir dir_;
  std::string address_;
  platform::testing::ScopedEnv env_;
  pid_t pid_ = -1;
};

}  // namespace speech_testing
