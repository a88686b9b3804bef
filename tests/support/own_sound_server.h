#pragma once
// A sound server of the test's own, with a null sink named "null" as the
// default sink, that the test may kill and start again (on the same socket)
// without touching the sound server that the other desktop tests share.
// PULSE_SERVER points at it while the object lives. Two kinds, as desktops run
// them: PulseAudio, and PipeWire with its session manager (wireplumber) and its
// pulse server (pipewire-pulse) on a session bus of the test's own. Only the
// processes it started are ever stopped.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/testing.h"

extern char** environ;

namespace testing_support {

enum class SoundServerKind { kPulseAudio, kPipeWire };

inline const char* KindName(SoundServerKind kind) {
  return kind == SoundServerKind::kPipeWire ? "PipeWire" : "PulseAudio";
}

class OwnSoundServer {
 public:
  explicit OwnSoundServer(SoundServerKind kind = SoundServerKind::kPulseAudio)
      : kind_(kind),
        address_(kind == SoundServerKind::kPipeWire ? "unix:" + dir_.file("pulse/native")
                                                    : "unix:" + dir_.file("pa.sock")),
        env_("PULSE_SERVER", address_.c_str()) {
    Start();
  }
  ~OwnSoundServer() {
    Stop(pulse_, SIGKILL);
    Stop(wireplumber_, SIGKILL);
    Stop(pipewire_, SIGKILL);
    Stop(bus_, SIGTERM);
  }
  OwnSoundServer(const OwnSoundServer&) = delete;
  OwnSoundServer& operator=(const OwnSoundServer&) = delete;

  // Starts whatever of the server is not running; true once it answers with
  // its null sink as the default sink (made again after a restart: a sink
  // loaded into a server lives only as long as that server). With a listen
  // delay, the server's socket is there that long before it takes
  // connections, as with a server slow to start on a loaded machine.
  bool Start(std::chrono::milliseconds listenDelay = {}) {
    failure_.clear();
    listenDelay_ = listenDelay;
    started_ = StartMissing();
    if (!started_ && failure_.empty()) failure_ = "it did not answer";
    return started_;
  }
  // What went wrong in the last Start, with the servers' own logs.
  std::string Failure() const {
    std::string text = failure_;
    for (const char* log : {"pulse.log", "pipewire.log", "wireplumber.log", "pipewire-pulse.log"}) {
      std::ifstream in(dir_.file(log));
      std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (content.size() > 3000) content = "..." + content.substr(content.size() - 3000);
      if (!content.empty()) text += std::string("\n--- ") + log + "\n" + content;
    }
    return text;
  }

  // Kills the server the program talks to the hard way, as a crash or an
  // update restart does: pulseaudio, or pipewire-pulse (pipewire and
  // wireplumber stay).
  void Kill() { Stop(pulse_, SIGKILL); }
  // Kills all of it: for PipeWire also pipewire and wireplumber, as a
  // restart of the user's sound services does.
  void KillAll() {
    Stop(pulse_, SIGKILL);
    Stop(wireplumber_, SIGKILL);
    Stop(pipewire_, SIGKILL);
  }

  bool Running() const { return started_ && pulse_ != nullptr; }
  SoundServerKind Kind() const { return kind_; }
  const std::string& Address() const { return address_; }

  // The state of the null sink as `pactl list short sinks` gives it
  // ("RUNNING", "IDLE", "SUSPENDED"), or "" when there is none.
  static std::string SinkState() {
    testing_support::ChildProcess list({"sh", "-c", "pactl list short sinks 2>/dev/null"});
    list.Wait(std::chrono::seconds(10));
    const std::string& out = list.output();
    for (std::size_t at = 0; at < out.size();) {
      const std::size_t end = out.find('\n', at);
      const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (line.find("\tnull\t") != std::string::npos) return line.substr(line.rfind('\t') + 1);
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return "";
  }

 private:
  bool StartMissing() {
    if (kind_ == SoundServerKind::kPulseAudio) {
      if (!pulse_)
        pulse_ = Spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                        "--use-pid-file=no", "--log-target=stderr", "--load=module-null-sink sink_name=null",
                        // An idle sink is suspended, as desktops have it (after 1 s here rather than 5 s).
                        "--load=module-suspend-on-idle timeout=1",
                        "--load=module-native-protocol-unix socket=" + dir_.file("pa.sock") + " auth-anonymous=1"},
                       "pulse.log", listenDelay_);
      if (!pulse_ || !Answers()) return Fail("pulseaudio does not answer");
      return testing_support::RunShell("pactl set-default-sink null") == 0 || Fail("no null sink");
    }
    if (!bus_) {
      bus_ = Spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + dir_.file("bus")},
                   "dbus.log");
      if (!WaitForFile(dir_.file("bus"))) return Fail("no session bus");
    }
    if (!pipewire_) {
      WriteSinkConfiguration();
      // A killed server leaves its socket behind: the new one is known by its own.
      std::filesystem::remove(dir_.file("pipewire-0"));
      pipewire_ = Spawn({"pipewire"}, "pipewire.log");
      if (!WaitForFile(dir_.file("pipewire-0"))) return Fail("pipewire made no socket");
      // Its socket comes before it has set itself up: the others start once it answers.
      const std::string ask = "XDG_RUNTIME_DIR='" + dir_.path() + "' timeout 5 pw-cli info 0 >/dev/null 2>&1";
      if (!testing_support::WaitUntil([&] { return testing_support::RunShell(ask) == 0; }, std::chrono::seconds(10)))
        return Fail("pipewire does not answer");
    }
    // wireplumber and pipewire-pulse give up when pipewire does not answer
    // yet: they are started again then.
    auto keepUp = [this] {
      for (auto [server, program] : {std::pair{&wireplumber_, "wireplumber"}, std::pair{&pulse_, "pipewire-pulse"}}) {
        if (*server && (*server)->Poll()) server->reset();
        if (!*server)
          *server = Spawn({program}, std::string(program) + ".log",
                          server == &pulse_ ? listenDelay_ : std::chrono::milliseconds(0));
      }
    };
    const bool answers = testing_support::WaitUntil(
        [&] {
          keepUp();
          return testing_support::RunShell("pactl info >/dev/null 2>&1") == 0;
        },
        std::chrono::seconds(10));
    if (!answers) return Fail("pipewire-pulse does not answer");
    // The sink is pipewire's own (see WriteSinkConfiguration); it is there
    // once pipewire-pulse shows it, and wireplumber makes it the default.
    const bool sink = testing_support::WaitUntil(
        [&] {
          keepUp();
          return testing_support::RunShell(
                     "timeout 5 pactl list short sinks 2>/dev/null | grep -q '^[0-9]*\tnull\t' && "
                     "timeout 5 pactl set-default-sink null && "
                     "[ \"$(timeout 5 pactl get-default-sink 2>/dev/null)\" = null ]") == 0;
        },
        std::chrono::seconds(10));
    if (sink) return true;
    testing_support::ChildProcess state({"sh", "-c", "pactl info; pactl list short sinks"});
    state.Wait(std::chrono::seconds(10));
    return Fail("the null sink is not the default:\n" + state.output());
  }

  // The null sink as pipewire's own object, made whenever pipewire starts, so
  // that it is there before any program connects (a sink loaded through
  // pipewire-pulse comes after them, and would go with pipewire-pulse). An
  // idle sink is suspended after 1 s rather than wireplumber's usual 5 s.
  void WriteSinkConfiguration() {
    std::filesystem::create_directories(dir_.file("config/pipewire/pipewire.conf.d"));
    std::ofstream(dir_.file("config/pipewire/pipewire.conf.d/null-sink.conf"))
        << "context.objects = [\n"
           "  { factory = adapter\n"
           "    args = { factory.name = support.null-audio-sink node.name = \"null\" media.class = \"Audio/Sink\"\n"
           "             audio.position = [ FL FR ] session.suspend-timeout-seconds = 1 } }\n"
           "]\n";
  }

  bool Fail(const std::string& what) {
    failure_ = what;
    return false;
  }
  static bool Answers() {
    return testing_support::WaitUntil([] { return testing_support::RunShell("pactl info >/dev/null 2>&1") == 0; },
                                      std::chrono::seconds(10));
  }
  static bool WaitForFile(const std::string& path) {
    return testing_support::WaitUntil([&] { return std::filesystem::exists(path); }, std::chrono::seconds(10));
  }

  // Starts a server process in the server's own runtime folder (so that it
  // shares nothing with the desktop's server) with its standard error added
  // to `log`; nothing when it does not start.
  std::unique_ptr<Process> Spawn(const std::vector<std::string>& args, const std::string& log,
                                 std::chrono::milliseconds listenDelay = std::chrono::milliseconds(0)) {
    std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + dir_.path(),
                                    "HOME=" + dir_.path(),
                                    "XDG_STATE_HOME=" + dir_.file("state"),
                                    "XDG_CONFIG_HOME=" + dir_.file("config"),
                                    "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir_.file("bus"),
                                    "LD_PRELOAD"};
    if (listenDelay.count() > 0) {
      env.push_back("LD_PRELOAD=" QUILLTALK_BINARY_DIR "/tests/libslow_listen.so");
      env.push_back("SLOW_LISTEN_MS=" + std::to_string(listenDelay.count()));
    }
    // The test's environment but for what would lead the server elsewhere
    // (PIPEWIRE_DEBUG passes: set for the test, the servers' logs say more).
    for (char** e = environ; *e; ++e) {
      const std::string name = std::string(*e).substr(0, std::string(*e).find('='));
      if (name.rfind("PIPEWIRE_", 0) == 0 && name != "PIPEWIRE_DEBUG") env.push_back(name);
    }
    auto server = std::make_unique<Process>(args, LaunchOptions{.input = "/dev/null",
                                                                .out = Stream::Null(),
                                                                .err = Stream::AppendedTo(dir_.file(log)),
                                                                .environment = env});
    if (!server->started()) server.reset();
    return server;
  }

  static void Stop(std::unique_ptr<Process>& server, int signal) {
    if (!server) return;
    server->Stop(signal, std::chrono::hours(1));
    server.reset();
  }

  testing_support::TempDir dir_;
  SoundServerKind kind_;
  std::string address_;
  testing_support::ScopedEnv env_;
  bool started_ = false;
  std::chrono::milliseconds listenDelay_{0};
  std::string failure_;
  std::unique_ptr<Process> bus_, pipewire_, wireplumber_, pulse_;
};

}  // namespace testing_support
