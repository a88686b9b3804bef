// The keys on a Wayland desktop that offers the GlobalShortcuts portal: the
// real program binds its four actions there, with its keys as preferred
// triggers, and each Activated signal runs its action (heard on the test
// sink). The portal is a stand-in (tests/helpers/portal_standin.py) on a
// private session bus; the program runs on X11 with WAYLAND_DISPLAY set, as
// on XWayland.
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
using testing_support::RunShell;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::WaitUntil;
using Clock = std::chrono::steady_clock;

namespace {

// A session bus of the test's own, for as long as it lives.
class PrivateBus {
 public:
  PrivateBus() : daemon_({"dbus-daemon", "--session", "--nofork", "--print-address=1"}) {
    if (daemon_.WaitForOutput("\n", 10s)) address_ = daemon_.output().substr(0, daemon_.output().find('\n'));
  }
  const std::string& address() const { return address_; }

 private:
  ChildProcess daemon_;
  std::string address_;
};

TEST(PortalKeys, TheProgramBindsItsActionsAndEachActivationRunsOne) {
  ASSERT_TRUE(testing_support::HasDisplay()) << "run inside scripts/desktop-env.sh";
  TempDir dir, runtime;
  std::filesystem::copy_file(QUILLTALK_BINARY_DIR "/quilltalk", dir.file("quilltalk"));
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  ScopedEnv busEnv{"DBUS_SESSION_BUS_ADDRESS", bus.address().c_str()};
  ScopedEnv wayland{"WAYLAND_DISPLAY", "quilltalk-test-no-compositor"};
  ScopedEnv platformEnv{"QT_QPA_PLATFORM", "xcb"};
  ScopedEnv runtimeEnv{"XDG_RUNTIME_DIR", runtime.path().c_str()};
  testing_support::SinkRecorder recorder;
  ASSERT_TRUE(recorder.WaitUntilRecording());

  ChildProcess portal({"/usr/bin/python3", QUILLTALK_SOURCE_DIR "/tests/helpers/portal_standin.py"});
  ASSERT_TRUE(portal.WaitForOutput("ready\n", 10s)) << portal.output();
  ChildProcess program({dir.file("quilltalk")});
  ASSERT_TRUE(portal.WaitForOutput("bound ", 20s)) << portal.output();
  ASSERT_TRUE(portal.WaitForOutput("\n", 1s));
  const std::string bound = portal.output();
  for (const char* shortcut :
       {"action-0=CTRL+ALT+r", "action-1=CTRL+ALT+s", "action-2=CTRL+ALT+p", "action-3=CTRL+ALT+c"})
    EXPECT_NE(bound.find(shortcut), std::string::npos) << bound;

  auto press = [&](const std::string& id) {
    return RunShell(
        "dbus-send --session --dest=org.freedesktop.portal.Desktop --type=method_call "
        "/org/freedesktop/portal/desktop org.quilltalk.Test.Press string:" +
        id);
  };
  std::string text;
  for (int i = 0; i < 30; ++i) text += "Read when the desktop says the key was pressed. ";
  testing_support::WriteFile(dir.file("selected.txt"), text);
  ChildProcess owner({"xclip", "-quiet", "-selection", "primary", "-i", dir.file("selected.txt")});
  ASSERT_TRUE(WaitUntil([&] { return RunShell("timeout 1 xclip -o -selection primary >/dev/null 2>&1") == 0; }, 10s));

  auto t = Clock::now();
  ASSERT_EQ(press("action-0"), 0);
  ASSERT_TRUE(recorder.WaitUntilHeard(t, 10s)) << "not read";
  ASSERT_EQ(press("action-1"), 0);
  t = Clock::now();
  ASSERT_TRUE(recorder.WaitUntilRecordedTo(t + 1300ms));
  EXPECT_LT(recorder.PeakBetween(t + 300ms, t + 1300ms), 300) << "not stopped";
}

}  // namespace
