// One running instance on a real desktop: later starts of the real program end
// at once without touching the settings, bring the running instance's window
// forward only when started under its title, race each other safely, and are
// never blocked by an instance that was killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "components/SysCtrls.h"
#include "platform/forms/forms.h"
#include "platform/sync/sync.h"
#include "tests/support/process.h"
#include "tests/support/program_instance.h"
#include "tests/support/testing.h"
#include "tests/support/x11.h"

// Windows are described by naming only the options they need.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace std::chrono_literals;
using testing_support::HoldsFor;
using testing_support::RawXWindow;
using testing_support::ReadFile;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::WaitUntil;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// A started program, killed and reaped if it still runs when the object goes.
class Child {
 public:
  Child(const std::string& exe, const std::string& cwd)
      : process_({exe}, {.cwd = cwd, .out = testing_support::Stream::Null()}) {}

  // The exit status, once the program has ended within `timeout`; the event
  // loop of this process runs meanwhile.
  std::optional<int> Wait(std::chrono::milliseconds timeout) {
    WaitUntil([&] { return process_.Poll().has_value(); }, timeout);
    return process_.Poll();
  }
  bool Running() { return !Wait(0ms).has_value(); }
  void Kill() {
    process_.Signal(SIGKILL);
    Wait(5s);
  }

 private:
  testing_support::Process process_;
};

// What a shell command prints, trailing newline removed.
std::string Shell(const std::string& command) {
  std::string out = testing_support::Capture(command);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

bool NameHeld() {
  HANDLE h = OpenMutexA(MUTEX_ALL_ACCESS, 0, InstanceName);
  if (h) CloseHandle(h);
  return h != nullptr;
}

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing_support::HasDisplay()) << "run inside scripts/desktop-env.sh";
    fs::copy_file(QUILLTALK_BINARY_DIR "/quilltalk", dir.file("quilltalk"));
  }
  // A copy of the program under another file name, in the same folder.
  std::string Exe(const std::string& name) {
    const std::string path = dir.file(name);
    if (!fs::exists(path)) fs::copy_file(dir.file("quilltalk"), path);
    return path;
  }

  TempDir dir;
  // The names of this test's instances, apart from any other program's.
  TempDir runtime;
  ScopedEnv env{"XDG_RUNTIME_DIR", runtime.path().c_str()};
};

TEST_F(SingleInstance, LaterStartEndsAtOnceAndLeavesTheSettingsAlone) {
  const std::string settings = "[Pos]\r\nTop=120\r\nLeft=80\r\n[Speech]\r\nEng=0\r\nClipInh=1\r\n";
  std::ofstream(dir.file("quilltalk.ini"), std::ios::binary) << settings;
  const auto written = fs::last_write_time(dir.file("quilltalk.ini"));

  Child first(Exe("quilltalk"), dir.path());
  ASSERT_TRUE(WaitUntil(NameHeld, 10s)) << "the first instance did not take its name";

  const auto start = Clock::now();
  Child later(Exe("quilltalk"), dir.path());
  const auto status = later.Wait(10s);
  ASSERT_TRUE(status.has_value()) << "the later start kept running";
  EXPECT_EQ(*status, 0);
  // It ends at once (a quarter of a second here); the bound only keeps a slow
  // machine from failing the test.
  EXPECT_LT(Clock::now() - start, 3s);
  EXPECT_TRUE(first.Running());
  EXPECT_EQ(ReadFile(dir.file("quilltalk.ini")), settings);
  EXPECT_EQ(fs::last_write_time(dir.file("quilltalk.ini")), written);
}

TEST_F(SingleInstance, TenStartsAtOnceLeaveExactlyOneRunning) {
  std::vector<std::unique_ptr<Child>> starts;
  for (int i = 0; i < 10; ++i) starts.push_back(std::make_unique<Child>(Exe("quilltalk"), dir.path()));
  // The later ones end within moments; the one left runs on.
  auto running = [&] {
    int n = 0;
    for (auto& c : starts) n += c->Running();
    return n;
  };
  EXPECT_TRUE(WaitUntil([&] { return running() <= 1; }, 30s));
  EXPECT_TRUE(HoldsFor([&] { return running() == 1; }, 1s)) << running() << " instances run";
  EXPECT_TRUE(NameHeld());
}

TEST_F(SingleInstance, AKilledInstanceNeverBlocksTheNextStart) {
  {
    Child crashed(Exe("quilltalk"), dir.path());
    ASSERT_TRUE(WaitUntil(NameHeld, 10s));
    crashed.Kill();
  }
  Child next(Exe("quilltalk"), dir.path());
  ASSERT_TRUE(WaitUntil(NameHeld, 10s)) << "the next start did not take the name";
  EXPECT_FALSE(next.Wait(1500ms).has_value()) << "the next start ended as if another instance ran";
}

// The running instance is found by its application window's class and title,
// of which only the first 78 characters are read, against the later start's
// file name; letters a to z match in either case, other bytes only exactly.
TEST_F(SingleInstance, FindsTheRunningInstanceByClassAndTitle) {
  const std::string name78 = "Quilltalk" + std::string(69, 'x');
  struct Row {
    std::string fileName;
    std::string className;
    std::string title;
    bool found;
  } rows[] = {
      {name78, "TApplication", name78 + "-beyond the limit", true},
      {name78 + "-", "TApplication", name78 + "-beyond the limit", false},
      {"quilltalk", "TAPPLICATION", "QUILLTALK", true},
      {"quilltalk-ä", "TApplication", "QUILLTALK-Ä", false},
      {"quilltalk", "TApplication2", "Quilltalk", false},
      {"quilltalk.exe", "TApplication", "Quilltalk", true},
  };
  HANDLE running = CreateMutexA(nullptr, 0, InstanceName);
  ASSERT_NE(running, nullptr);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.fileName + " / " + r.className + " / " + r.title);
    RawXWindow app({.className = r.className, .title = r.title});
    Child later(Exe(r.fileName), dir.path());
    const auto status = later.Wait(10s);
    ASSERT_TRUE(status.has_value()) << "the later start kept running";
    // A hidden window with no shown sibling is asked to come forward itself,
    // through its own program.
    EXPECT_EQ(app.WaitForClientMessage(r.found ? 3000 : 500) == "_QUILLTALK_ACTIVATE", r.found);
  }
  CloseHandle(running);
}

// This test process is the running instance: its application window carries
// the program's title and its guard holds the name; its main window is shown.
// Later starts are the real program under different file names.
struct Bringing {
  const char* fileName;
  bool windowManager;
  bool comesForward;
};

class BringsForward : public SingleInstance, public ::testing::WithParamInterface<Bringing> {};

TEST_P(BringsForward, OnlyUnderTheProgramsTitle) {
  const Bringing& c = GetParam();
  std::optional<testing_support::WindowManager> wm;
  if (c.windowManager) {
    wm.emplace();
    ASSERT_TRUE(wm->running()) << "openbox did not start";
  }
  Application->Initialize();
  Application->SetTitle("Quilltalk");
  TSingleInstance guard(nullptr);
  guard.UniqueName = InstanceName;
  guard.ReadState();
  guard.Loaded();
  ASSERT_TRUE(NameHeld());

  auto form = std::make_unique<TForm>(Application);
  form->SetCaption("Running instance");
  form->SetBounds(300, 200, 320, 240);
  int activations = 0;
  form->Show();
  testing_support::Pump(300ms);

  // Another program's window is in front and has the focus.
  RawXWindow other({.className = "Other", .title = "in front", .mapped = true});
  if (wm) {
    ASSERT_EQ(testing_support::RunShell("timeout 10 xdotool windowactivate --sync " + std::to_string(other.id()) + " 2>/dev/null"), 0);
  } else {
    testing_support::RaiseAndFocus(other.id());
  }
  auto activeName = [&] {
    return testing_support::WindowName(wm ? testing_support::NetActiveWindow() : testing_support::InputFocus());
  };
  // WORKAROUND: Qt takes the loss of the focus as final only a moment after
  // the X server reports it; a later start that comes sooner would find the
  // form still active in Qt's eyes, and activating it again is no change.
  ASSERT_TRUE(WaitUntil([&] { return activeName() == "in front" && !testing_support::ProgramHasActiveWindow(); }, 3s));
  form->OnActivate = [&](TObject*) { ++activations; };

  Child later(Exe(c.fileName), dir.path());
  const auto status = later.Wait(10s);
  ASSERT_TRUE(status.has_value()) << "the later start kept running";
  EXPECT_EQ(*status, 0);

  if (c.comesForward) {
    // The desktop makes it the active window, and the form hears of it: its
    // activation is reported, or (when the focus came back before the toolkit
    // took its loss as final, which a quick later start can do) the toolkit
    // has it as the active window all along.
    EXPECT_TRUE(WaitUntil(
        [&] {
          return activeName() == "Running instance" && (activations >= 1 || testing_support::ProgramHasActiveWindow());
        },
        3s))
        << "active: " << activeName() << ", activations: " << activations;
    if (!wm) {
      const auto stack = testing_support::RootStacking();
      ASSERT_FALSE(stack.empty());
      EXPECT_EQ(testing_support::WindowName(stack.back()), "Running instance") << "not raised";
    }
  } else {
    EXPECT_TRUE(HoldsFor([&] { return activeName() != "Running instance"; }, 1s)) << "came forward";
    EXPECT_EQ(activations, 0);
  }
  form->OnActivate = nullptr;
  form->Hide();
}

// The real program as the running instance, its window opened from its tray
// menu the way a user opens it.
class RealProgramBroughtForward : public SingleInstance, public ::testing::WithParamInterface<Bringing> {};

TEST_P(RealProgramBroughtForward, WhenStartedUnderItsTitle) {
  const Bringing& c = GetParam();
  std::optional<testing_support::WindowManager> wm;
  if (c.windowManager) {
    wm.emplace();
    ASSERT_TRUE(wm->running()) << "openbox did not start";
  }
  Child first(Exe("quilltalk"), dir.path());
  ASSERT_TRUE(WaitUntil(NameHeld, 10s));
  // Its tray icon: the program's small window inside the tray host.
  std::string icon;
  ASSERT_TRUE(WaitUntil(
      [&] {
        icon = Shell(
            "for w in $(xdotool search --class quilltalk 2>/dev/null); do "
            "eval $(xdotool getwindowgeometry --shell $w); "
            "if [ $WIDTH -le 48 ] && [ $HEIGHT -le 48 ]; then echo $((X+WIDTH/2)) $((Y+HEIGHT/2)); break; fi; done");
        return !icon.empty();
      },
      10s))
      << "no tray icon of the running instance";
  // The menu's first item opens the window.
  ASSERT_EQ(testing_support::RunShell("xdotool mousemove " + icon + " click 3 sleep 0.7 key Down Return"), 0);
  auto shown = [] { return !Shell("xdotool search --onlyvisible --name '^Quillet$' 2>/dev/null").empty(); };
  ASSERT_TRUE(WaitUntil(shown, 5s)) << "the tray menu did not open the window";

  RawXWindow other({.className = "Other", .title = "in front", .mapped = true});
  if (wm) {
    ASSERT_EQ(testing_support::RunShell("timeout 10 xdotool windowactivate --sync " + std::to_string(other.id()) + " 2>/dev/null"), 0);
  } else {
    testing_support::RaiseAndFocus(other.id());
  }
  auto activeName = [&] {
    return testing_support::WindowName(wm ? testing_support::NetActiveWindow() : testing_support::InputFocus());
  };
  ASSERT_TRUE(WaitUntil([&] { return activeName() == "in front"; }, 3s));

  Child later(Exe(c.fileName), dir.path());
  ASSERT_TRUE(later.Wait(10s).has_value()) << "the later start kept running";
  if (c.comesForward) {
    EXPECT_TRUE(WaitUntil([&] { return activeName() == "Quillet"; }, 3s)) << "active: " << activeName();
  } else {
    EXPECT_TRUE(HoldsFor([&] { return activeName() != "Quillet"; }, 1s)) << "came forward";
  }
  EXPECT_TRUE(first.Running());
}

INSTANTIATE_TEST_SUITE_P(Starts, RealProgramBroughtForward,
                         ::testing::Values(Bringing{"QUILLTALK", false, true}, Bringing{"other", false, false},
                                           Bringing{"Quilltalk.sh", true, true}),
                         [](const auto& info) {
                           return std::string(info.param.windowManager ? "WithWindowManager_" : "Bare_") +
                                  (info.param.comesForward ? "SameTitle" : "OtherName");
                         });

INSTANTIATE_TEST_SUITE_P(Starts, BringsForward,
                         ::testing::Values(Bringing{"QUILLTALK", false, true}, Bringing{"other", false, false},
                                           Bringing{"quilltalk.bin", true, true}, Bringing{"other", true, false}),
                         [](const auto& info) {
                           return std::string(info.param.windowManager ? "WithWindowManager_" : "Bare_") +
                                  (info.param.comesForward ? "SameTitle" : "OtherName");
                         });

}  // namespace
