// The real program, started the way a user or a file manager starts it: a copy
// of build/quilltalk in a folder of its own, speaking on the test desktop's
// sound server, whose null sink's monitor is recorded while it runs.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync/handover.h"
#include "tests/support/encodings.h"
#include "tests/support/process.h"
#include "tests/support/program_desktop.h"
#include "tests/support/program_instance.h"
#include "tests/support/sink_recorder.h"
#include "tests/support/testing.h"

using namespace std::chrono_literals;
using testing_support::Eventually;
using testing_support::Process;
using testing_support::ReadFile;
using testing_support::ScopedEnv;
using testing_support::SinkRecorder;
using testing_support::HoldsFor;
using testing_support::TempDir;
using testing_support::WriteFile;
using Clock = std::chrono::steady_clock;

namespace {

// The first of the program's message boxes on screen; empty when there is none.
std::string FirstMessageBox() {
  const std::vector<std::string> boxes = testing_support::MessageBoxes();
  return boxes.empty() ? std::string() : boxes.front();
}

// How a user's shell starts a program: in the folder `cwd`, with its output
// sent to the file `out` (or nowhere).
testing_support::LaunchOptions InFolder(const std::string& cwd, const std::string& out = {}) {
  return {.cwd = cwd, .out = out.empty() ? testing_support::Stream::Null() : testing_support::Stream::File(out)};
}

// Louder than a faint hiss: something was read aloud.
constexpr int kHeard = 1000;

// The samples louder than a faint hiss that the recorder has heard so far.
std::size_t LoudSamples(SinkRecorder& recorder) {
  return recorder.LoudSamplesBetween(SinkRecorder::Clock::time_point{}, SinkRecorder::Clock::now(), kHeard);
}

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing_support::HasDisplay()) << "run inside scripts/desktop-env.sh";
    const char* sink = std::getenv("QUILLTALK_TEST_SINK");
    ASSERT_TRUE(sink && *sink) << "run inside scripts/desktop-env.sh";
    std::filesystem::copy_file(QUILLTALK_BINARY_DIR "/quilltalk", Exe());
  }
  std::string Exe() const { return dir.file("quilltalk"); }
  std::string Ini() const { return dir.file("quilltalk.ini"); }

  void ExpectSevenKeys() {
    const std::string ini = ReadFile(Ini());
    for (const char* key : {"[Pos]", "Top=", "Left=", "[Speech]", "Pitch=", "Speed=", "Volume=", "Eng=", "ClipInh="})
      EXPECT_NE(ini.find(key), std::string::npos) << key << " in\n" << ini;
  }

  TempDir dir;
  TempDir elsewhere;  // the current folder of the program, never its own
};

TEST_F(Program, ReadsTheNamedTextFileAndEnds) {
  const std::string text = "Hello there. This is a short test.\r\n";
  WriteFile(dir.file("hello.txt"), text);
  WriteFile(elsewhere.file("far.txt"), "Another test, from another folder.\n");
  WriteFile(elsewhere.file("here.txt"), "Only in the current folder.\n");
  // Beside the executable it is read; the empty one in the current folder is not.
  WriteFile(dir.file("both.txt"), text);
  WriteFile(elsewhere.file("both.txt"), "");
  // Names in any script, and names that are not UTF-8 (Shift-JIS, Latin-1 bytes).
  for (const char* name : {"朗読 本.txt", "café naïve.txt", "\x96\x7b shift-jis.txt", "\xe9t\xe9.txt"})
    WriteFile(elsewhere.file(name), text);
  struct Row {
    std::string argument;
    const char* locale = "C.UTF-8";
  };
  // A relative name is looked for beside the executable, then in the current
  // folder; an absolute one is used as it is.
  for (const Row& r : {Row{"hello.txt"}, Row{elsewhere.file("far.txt")}, Row{"here.txt"}, Row{"both.txt"},
                       Row{"朗読 本.txt"}, Row{"朗読 本.txt", "C"}, Row{elsewhere.file("café naïve.txt"), "C"},
                       Row{"\x96\x7b shift-jis.txt"}, Row{elsewhere.file("\xe9t\xe9.txt"), "C"}}) {
    SCOPED_TRACE(::testing::PrintToString(r.argument) + " in the locale " + r.locale);
    ScopedEnv locale("LC_ALL", r.locale);
    std::filesystem::remove(Ini());
    SinkRecorder recorder;
    ASSERT_TRUE(recorder.WaitUntilRecording());
    Process program({Exe(), r.argument}, InFolder(elsewhere.path()));
    const auto status = program.Wait(30s);
    ASSERT_TRUE(status.has_value()) << "the program did not end when the reading ended";
    EXPECT_EQ(*status, 0);
    EXPECT_GT(LoudSamples(recorder), 22050u / 4) << "nothing was heard";
    ExpectSevenKeys();
  }
}

TEST_F(Program, WithoutAReadableTextFileEndsSilentlyAfterHalfASecond) {
  WriteFile(dir.file("notes.md"), "Not a text file by its name.\n");
  std::filesystem::create_directory(dir.file("folder.txt"));
  // Not regular files: opening the FIFO would wait for a writer for ever, and
  // the device would never end.
  ASSERT_EQ(::mkfifo(dir.file("pipe.txt").c_str(), 0644), 0);
  std::filesystem::create_symlink("/dev/zero", dir.file("zero.txt"));
  for (const std::string argument : {"missing.txt", "notes.md", "folder.txt", "pipe.txt", "zero.txt"}) {
    SCOPED_TRACE(argument);
    SinkRecorder recorder;
    ASSERT_TRUE(recorder.WaitUntilRecording());
    const auto start = Clock::now();
    Process program({Exe(), argument}, InFolder(elsewhere.path()));
    // Ended, not hung: on a busy machine the start alone can take seconds
    // (5.2 s was seen beside two busy loops), so the bound is the wait's.
    const auto status = program.Wait(10s);
    const auto took = Clock::now() - start;
    ASSERT_TRUE(status.has_value()) << "the program did not end";
    EXPECT_EQ(*status, 0);
    EXPECT_GE(took, 450ms);
    EXPECT_EQ(LoudSamples(recorder), 0u);
  }
  ExpectSevenKeys();
}

TEST_F(Program, WithoutArgumentsHidesItsWindowAndKeepsRunning) {
  Process program({Exe()}, InFolder(elsewhere.path()));
  ASSERT_TRUE(HoldsFor([&] { return !program.Wait(0ms).has_value(); }, 2500ms))
      << "the program ended by itself";
  // The window was shown for a moment at start; now no window of it is seen.
  EXPECT_NE(testing_support::RunShell("xdotool search --onlyvisible --name '^Quillet$' >/dev/null 2>&1"), 0);
  program.Signal(SIGTERM);
  EXPECT_TRUE(program.Wait(5s).has_value());
}

// The program runs in the tray; later starts name a file, as a file manager's
// "Open with" does. This test's instances use a lock folder of their own.
class LaterStart : public Program {
 protected:
  // A message box of the program (under its title), or empty.
  std::string Socket() const { return testing_support::InstanceSocket(runtime.path()); }
  TempDir runtime;
  ScopedEnv env{"XDG_RUNTIME_DIR", runtime.path().c_str()};
};

// An action the program does not know, handed over its socket by a later
// start of another version or another program of the user's, is refused, not
// answered as taken; the actions it knows are still taken.
TEST_F(LaterStart, AnUnknownActionIsRefused) {
  TempDir runningFolder;
  Process running({Exe()}, InFolder(runningFolder.path()));
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(Socket()); }, 10s)) << "no hand-over socket";
  using platform::sync::HandOutcome;
  EXPECT_EQ(platform::sync::HandActionToHolder(InstanceName, "format-disk"), HandOutcome::kRefused);
  EXPECT_EQ(platform::sync::HandActionToHolder(InstanceName, "stop"), HandOutcome::kTaken);
  EXPECT_FALSE(running.Wait(0ms).has_value()) << "the running program ended";
}

TEST_F(LaterStart, HandsItsTextFileToTheRunningProgramWhichReadsIt) {
  const std::string text = "Hello from a later start. The running program reads this aloud.\n";
  WriteFile(dir.file("notes.txt"), text);
  // A path far longer than a drop's 255 bytes or a desktop message's 20.
  std::string deep = elsewhere.path();
  for (int i = 0; i < 4; ++i) {
    deep += "/" + std::string(100, static_cast<char>('a' + i));
    std::filesystem::create_directory(deep);
  }
  WriteFile(deep + "/long name.txt", text);

  // A relative name that is not beside the executable is the later start's
  // current folder's, not the running program's.
  WriteFile(elsewhere.file("読む ここ.txt"), text);
  TempDir runningFolder;
  Process running({Exe()}, InFolder(runningFolder.path()));
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(Socket()); }, 10s)) << "no hand-over socket";
  struct stat st {};
  ASSERT_EQ(::stat(Socket().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the socket is open to other users";

  // A relative name is the executable's folder's first, as in command-line mode.
  for (const std::string& argument :
       {std::string("notes.txt"), deep + "/long name.txt", std::string("読む ここ.txt")}) {
    SCOPED_TRACE(argument.size() > 60 ? "long path" : argument);
    SinkRecorder recorder;
    ASSERT_TRUE(recorder.WaitUntilRecording());
    const auto start = Clock::now();
    Process later({Exe(), argument}, InFolder(elsewhere.path()));
    const auto status = later.Wait(10s);
    ASSERT_TRUE(status.has_value()) << "the later start did not end";
    EXPECT_EQ(*status, 0);
    EXPECT_LT(Clock::now() - start, 5s);
    // The reading, heard from the running program.
    EXPECT_TRUE(Eventually([&] { return LoudSamples(recorder) > 22050u / 4; }, 10s)) << "nothing was heard";
    EXPECT_FALSE(running.Wait(0ms).has_value()) << "the running program ended";
  }
}

TEST_F(LaterStart, WithAFileItCannotUseSaysSoAndHandsNothingOver) {
  WriteFile(dir.file("notes.md"), "Not a text file by its name.\n");
  Process running({Exe()}, InFolder(elsewhere.path()));
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(Socket()); }, 10s)) << "no hand-over socket";
  for (const std::string argument : {"notes.md", "missing.txt"}) {
    SCOPED_TRACE(argument);
    SinkRecorder recorder;
    ASSERT_TRUE(recorder.WaitUntilRecording());
    Process later({Exe(), argument}, InFolder(elsewhere.path()));
    // One message box, under the program's title; the later start waits for it.
    std::string box;
    ASSERT_TRUE(Eventually([&] { return !(box = FirstMessageBox()).empty(); }, 10s)) << "no message";
    EXPECT_FALSE(later.Wait(0ms).has_value());
    EXPECT_TRUE(testing_support::DismissMessageBox(box));
    const auto status = later.Wait(10s);
    ASSERT_TRUE(status.has_value()) << "the later start did not end after its message";
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(HoldsFor([&] { return LoudSamples(recorder) == 0; }, 1s)) << "something was read";
  }
  EXPECT_FALSE(running.Wait(0ms).has_value()) << "the running program ended";
}

// Hands `name` to the running program over its socket as a later start does
// (the length of what follows in 4 bytes, little endian, then 'f' for a file
// name and the name) and waits for the one-byte answer. True when the program
// took it.
bool HandOver(const std::string& socketPath, const std::string& name) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  std::string message(4, '\0');
  for (int i = 0; i < 4; ++i) message[i] = static_cast<char>(((name.size() + 1) >> (8 * i)) & 0xFF);
  message += 'f' + name;
  for (std::size_t sent = 0; ok && sent < message.size();) {
    const ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    ok = n > 0;
    sent += n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  char answer = 0;
  pollfd p{fd, POLLIN, 0};
  ok = ok && ::poll(&p, 1, 10000) == 1 && ::recv(fd, &answer, 1, 0) == 1 && answer == 'y';
  ::close(fd);
  return ok;
}

// Names another program hands over that cannot be opened, one of them a
// megabyte long: each error is shown, but in one box at a time (the newest
// waiting one after it), and with the name cut to a readable length, so that
// the box comes at once instead of after seconds of laying out the name.
TEST_F(LaterStart, NamesThatCannotBeOpenedGiveOneBoxAtATime) {
  Process running({Exe()}, InFolder(elsewhere.path()));
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(Socket()); }, 10s)) << "no hand-over socket";
  const auto start = Clock::now();
  EXPECT_TRUE(HandOver(Socket(), "/" + std::string(3000, 'a') + ".txt"));
  std::string box;
  ASSERT_TRUE(Eventually([&] { return !(box = FirstMessageBox()).empty(); }, 10s)) << "no message";
  EXPECT_LT(Clock::now() - start, 8s) << "the box took long to come";
  // More while the box is open: a name of a megabyte (taken, or refused as
  // too long, either is fine) and another that cannot be opened.
  HandOver(Socket(), "/" + std::string((1 << 20) - 16, 'n') + ".txt");
  EXPECT_TRUE(HandOver(Socket(), "/" + std::string(3000, 'b') + ".txt"));
  // However long the boxes stay, never two at once; each is narrower than the
  // screen, and goes as soon as it is dismissed: the window answers.
  std::size_t most = 0, shown = 0;
  for (; shown < 5; ++shown) {
    HoldsFor(
        [&] {
          most = std::max(most, testing_support::MessageBoxes().size());
          return most <= 1;
        },
        1s);
    box = FirstMessageBox();
    if (box.empty()) break;
    const std::string geometry = testing_support::Capture("xdotool getwindowgeometry --shell " + box);
    const auto width = geometry.find("WIDTH=");
    ASSERT_NE(width, std::string::npos) << geometry;
    EXPECT_LT(std::stoi(geometry.substr(width + 6)), 1000) << "a box as wide as the screen: the name was not cut";
    EXPECT_TRUE(testing_support::DismissMessageBox(box));
    EXPECT_TRUE(Eventually([&] { return FirstMessageBox() != box; }, 3s)) << "the box stayed: the window hangs";
  }
  EXPECT_EQ(most, 1u);
  EXPECT_GE(shown, 2u) << "the names that came while a box was open were not shown after it";
  EXPECT_TRUE(Eventually([&] { return FirstMessageBox().empty(); }, 5s)) << "boxes kept coming";
  EXPECT_FALSE(running.Wait(0ms).has_value()) << "the running program ended";
}

// A running program in command-line mode ends with its own file's reading:
// it refuses a later start's file, and the later start says that the program
// runs instead of ending as if the file were read.
TEST_F(LaterStart, ACommandLineReadingRefusesTheFileAndTheLaterStartSaysSo) {
  std::string text;
  for (int i = 0; i < 30; ++i) text += "This sentence is read aloud in command-line mode.\r\n";
  WriteFile(dir.file("long.txt"), text);
  WriteFile(dir.file("notes.txt"), "A file for a later start.\n");
  SinkRecorder recorder;
  ASSERT_TRUE(recorder.WaitUntilRecording());
  Process reading({Exe(), "long.txt"}, InFolder(elsewhere.path()));
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(Socket()); }, 10s)) << "no hand-over socket";
  // The later start comes once the command-line reading is under way (before
  // that, the program is still starting and takes a file as the tray does).
  ASSERT_TRUE(recorder.WaitUntilHeard(10s, kHeard)) << "the command-line reading was not heard";
  Process later({Exe(), "notes.txt"}, InFolder(elsewhere.path()));
  std::string box;
  ASSERT_TRUE(Eventually([&] { return !(box = FirstMessageBox()).empty(); }, 10s)) << "no message";
  EXPECT_TRUE(testing_support::DismissMessageBox(box));
  EXPECT_TRUE(later.Wait(10s).has_value()) << "the later start did not end after its message";
  EXPECT_FALSE(reading.Wait(0ms).has_value()) << "the command-line reading was cut";
}

TEST_F(Program, ReadsTextFilesOfEveryJapaneseEncodingForTheSameTime) {
  const std::string text = "今日は良い天気です。\r\nこれはテストの文章です。\n明日も晴れるでしょう。\r";
  // The Japanese voice (the first in the list) at its fastest speed: every
  // file is still read whole, in a third of the time.
  WriteFile(Ini(), "[Speech]\r\nSpeed=450\r\nEng=0\r\n");
  std::size_t utf8Loud = 0;
  for (const auto& f : testing_support::EveryJapaneseEncoding(text)) {
    SCOPED_TRACE(f.name);
    WriteFile(dir.file(f.fileName), f.bytes);
    SinkRecorder recorder;
    ASSERT_TRUE(recorder.WaitUntilRecording());
    Process program({Exe(), f.fileName}, InFolder(elsewhere.path()));
    const auto status = program.Wait(30s);
    ASSERT_TRUE(status.has_value()) << "the program did not end when the reading ended";
    EXPECT_EQ(*status, 0);
    const std::size_t loud = LoudSamples(recorder);
    if (utf8Loud == 0) {
      utf8Loud = loud;
      ASSERT_GT(utf8Loud, 22050u / 2) << "the UTF-8 text was hardly heard";
    } else {
      EXPECT_NEAR(static_cast<double>(loud), static_cast<double>(utf8Loud), utf8Loud * 0.1);
    }
  }
}

TEST_F(Program, ATextFileThatCannotBeReadIsShownAsAnErrorAndNothingIsHeard) {
  // An ordinary user: root reads every file whatever its permissions.
  const std::string user = "65534";
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  std::filesystem::permissions(elsewhere.path(), std::filesystem::perms::all);
  WriteFile(dir.file("locked.txt"), "Nobody may read this.\n");
  ::chmod(dir.file("locked.txt").c_str(), 0);
  WriteFile(dir.file("binary.txt"), std::string("\x7F"
                                                "ELF\x02\x01\x01\0\0\0\0",
                                                12));
  WriteFile(Ini(), "");
  ::chmod(Ini().c_str(), 0666);
  TempDir home;
  ASSERT_EQ(::chown(home.path().c_str(), 65534, 65534), 0);
  for (const std::string name : {"locked.txt", "binary.txt"}) {
    SCOPED_TRACE(name);
    SinkRecorder recorder;
    ASSERT_TRUE(recorder.WaitUntilRecording());
    Process program({"setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups", "env", "HOME=" + home.path(),
                     "XDG_RUNTIME_DIR=" + home.path(), Exe(), name},
                    InFolder(elsewhere.path()));
    // The error box waits for the user; nothing is read meanwhile.
    ASSERT_EQ(testing_support::RunShell(
                  "timeout 10 xdotool search --sync --onlyvisible --name '^Quilltalk$' >/dev/null 2>&1"),
              0)
        << "no error was shown";
    EXPECT_TRUE(HoldsFor([&] { return LoudSamples(recorder) == 0; }, 1s)) << "something was read";
    EXPECT_FALSE(program.Wait(0ms).has_value());
  }
}

}  // namespace
