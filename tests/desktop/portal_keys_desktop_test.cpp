// The keys on a Wayland desktop that offers the GlobalShortcuts portal: the
// real program binds its four actions there, with its keys as preferred
// triggers, and each Activated signal runs its action (heard on the test
// sink). The portal is a stand-in (tests/helpers/portal_standin.py) on a
// private session bus, running from the start or started by the bus when the
// program first asks for it; the program runs on X11 with WAYLAND_DISPLAY
// set, as on XWayland.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/program_desktop.h"
#include "tests/support/sink_recorder.h"
#include "tests/support/testing.h"

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::ReadFile;
using testing_support::RunShell;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::WaitUntil;
using testing_support::WriteFile;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kStandIn = QUILLTALK_SOURCE_DIR "/tests/helpers/portal_standin.py";

// A session bus of the test's own, for as long as it lives. With
// `activatable`, the bus starts that command as the portal when a program
// first calls it, as desktops start theirs.
class PrivateBus {
 public:
  explicit PrivateBus(const TempDir& dir, const std::string& activatable = {}) {
    std::vector<std::string> argv = {"dbus-daemon", "--session", "--nofork", "--print-address=1"};
    if (!activatable.empty()) {
      std::filesystem::create_directory(dir.file("services"));
      WriteFile(dir.file("services/org.freedesktop.portal.Desktop.service"),
                "[D-BUS Service]\nName=org.freedesktop.portal.Desktop\nExec=" + activatable + "\n");
      WriteFile(dir.file("bus.conf"),
                "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                "<servicedir>" + dir.file("services") + "</servicedir>"
                "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
      argv = {"dbus-daemon", "--config-file=" + dir.file("bus.conf"), "--nofork", "--print-address=1"};
    }
    daemon_ = std::make_unique<ChildProcess>(argv);
    if (daemon_->WaitForOutput("\n", 10s)) address_ = daemon_->output().substr(0, daemon_->output().find('\n'));
  }
  const std::string& address() const { return address_; }

 private:
  std::unique_ptr<ChildProcess> daemon_;
  std::string address_;
};

class PortalKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing_support::HasDisplay()) << "run inside scripts/desktop-env.sh";
    std::filesystem::copy_file(QUILLTALK_BINARY_DIR "/quilltalk", dir.file("quilltalk"));
    ASSERT_TRUE(recorder.WaitUntilRecording());
    std::string text;
    for (int i = 0; i < 30; ++i) text += "Read when the desktop says the key was pressed. ";
    WriteFile(dir.file("selected.txt"), text);
    owner = std::make_unique<ChildProcess>(
        std::vector<std::string>{"xclip", "-quiet", "-selection", "primary", "-i", dir.file("selected.txt")});
    ASSERT_TRUE(
        WaitUntil([&] { return RunShell("timeout 1 xclip -o -selection primary >/dev/null 2>&1") == 0; }, 10s));
  }

  // Starts the program on the bus at `address`, as on a Wayland desktop.
  std::unique_ptr<ChildProcess> Start(const std::string& address) {
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{"env", "DBUS_SESSION_BUS_ADDRESS=" + address, "WAYLAND_DISPLAY=quilltalk-test-no-compositor",
                                 "QT_QPA_PLATFORM=xcb", "XDG_RUNTIME_DIR=" + runtime.path(), dir.file("quilltalk")});
  }

  static int Press(const std::string& address, const std::string& id) {
    return RunShell("DBUS_SESSION_BUS_ADDRESS='" + address +
                    "' dbus-send --session --dest=org.freedesktop.portal.Desktop --type=method_call "
                    "/org/freedesktop/portal/desktop org.quilltalk.Test.Press string:" +
                    id);
  }

  // "Read the selection" from the desktop is heard; "stop" silences it.
  void ReadAndStopByTheDesktopsKeys(const std::string& address) {
    auto t = Clock::now();
    ASSERT_EQ(Press(address, "action-0"), 0);
    ASSERT_TRUE(recorder.WaitUntilHeard(t, 10s)) << "not read";
    ASSERT_EQ(Press(address, "action-1"), 0);
    t = Clock::now();
    ASSERT_TRUE(recorder.WaitUntilRecordedTo(t + 1300ms));
    EXPECT_LT(recorder.PeakBetween(t + 300ms, t + 1300ms), 300) << "not stopped";
  }

  TempDir dir, runtime;
  testing_support::SinkRecorder recorder;
  std::unique_ptr<ChildProcess> owner;
};

TEST_F(PortalKeys, TheProgramBindsItsActionsAndEachActivationRunsOne) {
  PrivateBus bus(dir);
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  ScopedEnv busEnv{"DBUS_SESSION_BUS_ADDRESS", bus.address().c_str()};
  ChildProcess portal({"/usr/bin/python3", kStandIn});
  ASSERT_TRUE(portal.WaitForOutput("ready\n", 10s)) << portal.output();
  auto program = Start(bus.address());
  ASSERT_TRUE(portal.WaitForOutput("bound ", 20s)) << portal.output();
  ASSERT_TRUE(portal.WaitForOutput("\n", 1s));
  const std::string bound = portal.output();
  for (const char* shortcut :
       {"action-0=CTRL+ALT+r", "action-1=CTRL+ALT+s", "action-2=CTRL+ALT+p", "action-3=CTRL+ALT+c"})
    EXPECT_NE(bound.find(shortcut), std::string::npos) << bound;
  ReadAndStopByTheDesktopsKeys(bus.address());
}

// A desktop whose portal is only started when a program asks for it, and
// that takes the shortcuts when the session is made (binding them again
// there opens its shortcut settings at every start): the shortcuts work, and
// nothing else opens.
TEST_F(PortalKeys, APortalStartedOnDemandThatTakesTheShortcutsWithTheSessionOpensNothing) {
  const std::string log = dir.file("portal.log");
  PrivateBus bus(dir, "/usr/bin/python3 " + kStandIn + " --kde --log " + log);
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  auto program = Start(bus.address());
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(log).find("created ") != std::string::npos; }, 20s))
      << "no session with the shortcuts; the portal said: " << ReadFile(log);
  EXPECT_NE(ReadFile(log).find("created action-0,action-1,action-2,action-3"), std::string::npos) << ReadFile(log);
  ReadAndStopByTheDesktopsKeys(bus.address());
  EXPECT_EQ(ReadFile(log).find("settings opened"), std::string::npos) << ReadFile(log);
}

// A session whose making the portal never answers is made again after a
// while, and one that the desktop closes is made again and bound anew: the
// keys work on the new session.
TEST_F(PortalKeys, ASessionThatIsNotAnsweredOrIsClosedIsMadeAgain) {
  PrivateBus bus(dir);
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  ScopedEnv busEnv{"DBUS_SESSION_BUS_ADDRESS", bus.address().c_str()};
  ChildProcess portal({"/usr/bin/python3", kStandIn, "--ignore-first-create", "--close-after-bind"});
  ASSERT_TRUE(portal.WaitForOutput("ready\n", 10s)) << portal.output();
  auto program = Start(bus.address());
  ASSERT_TRUE(portal.WaitForOutput("create ignored\n", 20s)) << portal.output();
  ASSERT_TRUE(portal.WaitForOutput("session closed\n", 30s)) << "never bound after the first try: " << portal.output();
  auto boundTwice = [&] {
    const std::string& out = portal.output();
    const auto first = out.find("bound ");
    return first != std::string::npos && out.find("bound ", first + 1) != std::string::npos;
  };
  ASSERT_TRUE(WaitUntil(boundTwice, 20s)) << "the closed session was not made again: " << portal.output();
  ReadAndStopByTheDesktopsKeys(bus.address());
}

}  // namespace
