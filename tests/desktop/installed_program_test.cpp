// The program installed the way a package installs it (`cmake --install` into
// a prefix that belongs to root, like /usr) and run by an ordinary user on the
// test desktop, with a home folder of their own. Tests run as root, which may
// write anywhere; the program here runs as the user "nobody" (setpriv).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/program_desktop.h"
#include "tests/support/testing.h"

using namespace std::chrono_literals;
using namespace testing_support;
using testing_support::ChildProcess;
using testing_support::ReadFile;
using testing_support::RunShell;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

namespace fs = std::filesystem;
constexpr int kUser = 65534;

// Gives a path another mode for the lifetime of the object.
class ScopedMode {
 public:
  ScopedMode(std::string path, mode_t mode) : path_(std::move(path)) {
    struct stat info {};
    had_ = ::stat(path_.c_str(), &info) == 0;
    old_ = info.st_mode & 07777;
    if (had_) ::chmod(path_.c_str(), mode);
  }
  ~ScopedMode() {
    if (had_) ::chmod(path_.c_str(), old_);
  }
  ScopedMode(const ScopedMode&) = delete;
  ScopedMode& operator=(const ScopedMode&) = delete;

 private:
  std::string path_;
  bool had_ = false;
  mode_t old_ = 0;
};

std::string PulseSocket() {
  const char* server = std::getenv("PULSE_SERVER");
  const std::string s = server ? server : "";
  return s.rfind("unix:", 0) == 0 ? s.substr(5) : s;
}

class InstalledProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefix_ = new TempDir;
    ::chmod(prefix_->path().c_str(), 0755);
    installed_ =
        RunShell("cmake --install '" QUILLTALK_BINARY_DIR "' --prefix '" + prefix_->path() + "' >/dev/null") == 0;
  }
  static void TearDownTestSuite() {
    delete prefix_;
    prefix_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(testing_support::HasDisplay()) << "run inside scripts/desktop-env.sh";
    ASSERT_FALSE(PulseSocket().empty()) << "run inside scripts/desktop-env.sh";
    ASSERT_TRUE(installed_) << "cmake --install failed";
    ASSERT_TRUE(fs::is_regular_file(Exe()));
    ::chmod(dir.path().c_str(), 0755);
    for (const std::string& folder : {Home(), Runtime()}) {
      fs::create_directory(folder);
      ASSERT_EQ(::chown(folder.c_str(), kUser, kUser), 0);
      ::chmod(folder.c_str(), 0700);
    }
    // The sound server's socket lies in the test desktop's private folder.
    socketFolder = std::make_unique<ScopedMode>(fs::path(PulseSocket()).parent_path().string(), 0711);
    socket = std::make_unique<ScopedMode>(PulseSocket(), 0666);
  }

  static std::string Exe() { return prefix_->path() + "/bin/quilltalk"; }
  std::string Home() const { return dir.file("home"); }
  std::string Runtime() const { return dir.file("run"); }
  std::string UserIni() const { return Home() + "/.config/quilltalk/quilltalk.ini"; }

  // Starts the installed program as the ordinary user, with `home` as HOME.
  // `pulseServer` in place of the test desktop's sound server, when given.
  std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& args, const std::string& home = {},
                                      const std::string& pulseServer = {}) {
    std::vector<std::string> argv = {
        "setpriv",
        "--reuid=" + std::to_string(kUser),
        "--regid=" + std::to_string(kUser),
        "--clear-groups",
        "env",
        "-i",
        "HOME=" + (home.empty() ? Home() : home),
        withRuntime ? "XDG_RUNTIME_DIR=" + Runtime() : "XDG_CACHE_HOME=",
        std::string("DISPLAY=") + std::getenv("DISPLAY"),
        "PULSE_SERVER=" + (pulseServer.empty() ? std::string(std::getenv("PULSE_SERVER")) : pulseServer),
        "LANG=C.UTF-8"};
    // The sanitizer build's settings go through the cleared environment.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
      if (const char* value = std::getenv(name)) argv.push_back(std::string(name) + "=" + value);
    argv.push_back(Exe());
    argv.insert(argv.end(), args.begin(), args.end());
    auto program = std::make_unique<ChildProcess>(argv);
    EXPECT_TRUE(program->started());
    return program;
  }

  // Chooses "終了" in the tray menu.
  static void ChooseExit() {
    std::optional<Rect> icon;
    ASSERT_TRUE(Eventually([&] { return (icon = ProgramIcon()).has_value(); }, 10s)) << "no icon in the tray";
    const auto menu = OpenTrayMenu(*icon, 3);
    ASSERT_TRUE(menu) << "no tray menu";
    ASSERT_TRUE(ClickAt(menu->cx(), TrayMenuItemY(*menu, 3), 1));
  }

  // Waits for one message box, leaves it up a while (well past the half
  // second after which a command line closes the program), and dismisses it.
  static void DismissTheOneBox() {
    std::vector<std::string> boxes;
    ASSERT_TRUE(Eventually([&] { return !(boxes = MessageBoxes()).empty(); }, 15s)) << "no message was shown";
    ASSERT_TRUE(HoldsFor([] { return MessageBoxes().size() == 1; }, 1500ms)) << "one message, shown once";
    ASSERT_TRUE(DismissMessageBox(boxes[0]));
  }

  static inline TempDir* prefix_ = nullptr;
  static inline bool installed_ = false;
  // False: the program starts without XDG_RUNTIME_DIR (a login that sets
  // none: su, ssh without a session manager).
  bool withRuntime = true;
  TempDir dir;
  std::unique_ptr<ScopedMode> socketFolder, socket;
};

TEST_F(InstalledProgram, SavesInTheUsersConfigFolderAndExitEndsIt) {
  auto program = Start({});
  ChooseExit();
  EXPECT_EQ(program->Wait(15s), 0) << "\"終了\" did not end the installed program";
  const std::string ini = ReadFile(UserIni());
  for (const char* key : {"[Pos]", "Top=", "Left=", "[Speech]", "Pitch=", "Speed=", "Volume=", "Eng=", "ClipInh="})
    EXPECT_NE(ini.find(key), std::string::npos) << key << " in\n" << ini;
  EXPECT_FALSE(fs::exists(prefix_->path() + "/bin/quilltalk.ini"));
}

// Without a runtime folder, another user who made the shared lock folder in
// /tmp first cannot switch the single-instance guard off: the guard lives in
// the user's own cache folder, and a second start still hands over and ends.
TEST_F(InstalledProgram, WithoutARuntimeFolderAnotherUsersSquatStillGivesOneInstance) {
  withRuntime = false;
  const std::string squatted = "/tmp/quilltalk-locks-" + std::to_string(kUser);
  const bool planted = RunShell("setpriv --reuid=65533 --regid=65533 --clear-groups mkdir -m 0777 " + squatted) == 0;
  struct Unsquat {
    std::string path;
    bool planted;
    ~Unsquat() {
      if (planted) fs::remove_all(path);
    }
  } unsquat{squatted, planted};
  // Where an earlier run of the user's already made the folder, nobody can
  // squat it; the guard must hold all the same.
  if (!planted) std::printf("%s is the user's own already: not squatted\n", squatted.c_str());
  struct stat st {};

  auto first = Start({});
  ASSERT_TRUE(Eventually([] { return ProgramIcon().has_value(); }, 15s)) << "no icon in the tray";
  auto second = Start({});
  EXPECT_EQ(second->Wait(15s), 0) << "a second instance ran beside the first";
  // Still running: not ended, and not a zombie waiting to be reaped.
  const std::string state = ReadFile("/proc/" + std::to_string(first->pid()) + "/stat");
  const auto paren = state.rfind(')');
  ASSERT_NE(paren, std::string::npos);
  EXPECT_NE(state.substr(paren + 2, 1), "Z") << "the first instance ended";
  ASSERT_EQ(::stat((Home() + "/.cache/quilltalk-locks").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, static_cast<uid_t>(kUser));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ChooseExit();
  EXPECT_EQ(first->Wait(15s), 0);
}

// Where no lock folder can be had at all (no runtime folder, a home folder the
// user cannot write), the program says so once and ends instead of running
// without its guard.
TEST_F(InstalledProgram, WithNoLockFolderAtAllItSaysSoOnceAndEnds) {
  withRuntime = false;
  const std::string lockedHome = dir.file("locked-home");
  fs::create_directory(lockedHome);
  auto program = Start({}, lockedHome);
  DismissTheOneBox();
  EXPECT_EQ(program->Wait(15s), 0) << "the program ran on without its guard";
}

// A start-up error in command-line mode, a file it may not read, shows its
// message and ends the program; with no sound server to read on, the reading
// ends at once as any reading ends, and so does the program.
// A shared tools folder every user may add to (sticky, like /tmp): another
// user plants a settings link there to the user's private file before the
// user runs the program from it. The link is not followed: the private file
// stays as it was, and the settings go to the user's own config folder.
TEST_F(InstalledProgram, AnotherUsersSettingsLinkBesideTheProgramIsNotFollowed) {
  constexpr int kOtherUser = 65533;
  const std::string bin = prefix_->path() + "/bin";
  const std::string planted = bin + "/quilltalk.ini";
  ScopedMode shared(bin, 01777);
  const std::string secret = Home() + "/secret.txt";
  const std::string secretText = "private to the user\n";
  WriteFile(secret, secretText);
  ASSERT_EQ(::chown(secret.c_str(), kUser, kUser), 0);
  ::chmod(secret.c_str(), 0600);
  ::chmod(Home().c_str(), 0711);  // the other user may name the file, not read it
  ASSERT_EQ(RunShell("setpriv --reuid=" + std::to_string(kOtherUser) + " --regid=" + std::to_string(kOtherUser) +
                     " --clear-groups ln -s '" + secret + "' '" + planted + "'"),
            0);
  struct Unplant {
    std::string path;
    ~Unplant() { ::unlink(path.c_str()); }
  } unplant{planted};
  struct stat link {};
  ASSERT_EQ(::lstat(planted.c_str(), &link), 0);
  ASSERT_EQ(link.st_uid, static_cast<uid_t>(kOtherUser));

  auto program = Start({});
  ChooseExit();
  EXPECT_EQ(program->Wait(15s), 0);
  EXPECT_EQ(ReadFile(secret), secretText) << "the program wrote through the other user's link";
  EXPECT_NE(ReadFile(UserIni()).find("ClipInh="), std::string::npos) << "the settings were not saved at all";
  EXPECT_TRUE(fs::is_symlink(planted));
}

TEST_F(InstalledProgram, AStartUpErrorOnTheCommandLineEndsItAfterTheMessageAndTheNextStartRuns) {
  WriteFile(dir.file("secret.txt"), "Only root may read this.\n");
  ::chmod(dir.file("secret.txt").c_str(), 0600);
  WriteFile(Home() + "/hello.txt", "Hello there.\n");
  ASSERT_EQ(::chown((Home() + "/hello.txt").c_str(), kUser, kUser), 0);
  const struct {
    std::string file;
    std::string pulseServer;
    bool message;
  } cases[] = {
      {dir.file("secret.txt"), "", true},
      {Home() + "/hello.txt", "unix:" + dir.file("no-sound-server"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " " + c.pulseServer);
    {
      auto program = Start({c.file}, {}, c.pulseServer);
      if (c.message) DismissTheOneBox();
      EXPECT_EQ(program->Wait(10s), 0) << "the program stayed";
      EXPECT_TRUE(MessageBoxes().empty());
    }
    // Nothing of the first run is left to keep a later start away.
    auto next = Start({});
    EXPECT_TRUE(Eventually([] { return ProgramIcon().has_value(); }, 10s)) << "the next start did not run";
    EXPECT_EQ(next->Wait(0ms), -1);
  }
}

// Neither beside the program nor in the home folder can the settings be
// written: the home folder belongs to root.
TEST_F(InstalledProgram, AFailedSaveEndsACommandLineRunButNotTheTrayProgram) {
  const std::string lockedHome = dir.file("locked-home");
  fs::create_directory(lockedHome);
  WriteFile(Home() + "/short.txt", "Short.\n");
  ::chown((Home() + "/short.txt").c_str(), kUser, kUser);
  for (const std::string& argument : {std::string("missing.txt"), Home() + "/short.txt"}) {
    SCOPED_TRACE(argument);
    auto program = Start({argument}, lockedHome);
    DismissTheOneBox();
    EXPECT_EQ(program->Wait(10s), 0) << "the command-line run stayed after its message";
  }

  auto program = Start({}, lockedHome);
  ChooseExit();
  DismissTheOneBox();
  EXPECT_TRUE(HoldsFor([&] { return program->Wait(0ms) == -1; }, 1s)) << "in the tray a failed save keeps the program";
  EXPECT_TRUE(ProgramIcon().has_value());
}

}  // namespace
