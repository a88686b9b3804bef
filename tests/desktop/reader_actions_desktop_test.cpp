// The actions a desktop binds to its own keys, run as it runs them
// (quilltalk --read-selection, --stop, --pause, --toggle-clipboard, with no
// display of their own) against the real program in the tray, heard on the
// test sink; and the hand-over socket under senders that say nothing or too
// much.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/program_desktop.h"
#include "tests/support/program_instance.h"
#include "tests/support/program_run.h"
#include "tests/support/sink_recorder.h"
#include "tests/support/testing.h"

using namespace std::chrono_literals;
using testing_support::Eventually;
using testing_support::ProgramRun;
using testing_support::ReadFile;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::WriteFile;
using Clock = std::chrono::steady_clock;

namespace {

// Many sentences: a reading that lasts far longer than any test step.
std::string LongText(const std::string& sentence) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += sentence + " ";
  return text;
}

class ReaderActions : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing_support::HasDisplay()) << "run inside scripts/desktop-env.sh";
    std::filesystem::copy_file(QUILLTALK_BINARY_DIR "/quilltalk", Exe());
    ASSERT_TRUE(recorder.WaitUntilRecording()) << "nothing records the test sink";
  }
  std::string Exe() const { return dir.file("quilltalk"); }
  std::string Socket() const { return testing_support::InstanceSocket(runtime.path()); }

  // Starts the program in the tray and waits until it takes hand-overs.
  std::unique_ptr<ProgramRun> StartProgram() {
    auto program = std::make_unique<ProgramRun>(std::vector<std::string>{Exe()}, ProgramRun::Options{});
    EXPECT_TRUE(Eventually([&] { return std::filesystem::exists(Socket()); }, 20s)) << "no hand-over socket";
    return program;
  }
  // Runs `quilltalk --<action>` as a desktop's key binding does, without a
  // display of its own; its exit status (-1: it did not end).
  int Action(const std::string& action) {
    return testing_support::RunProgram({Exe(), "--" + action}, {.environment = {"DISPLAY", "WAYLAND_DISPLAY"}}, 20s)
        .status;
  }
  // Makes `text` the PRIMARY selection, owned by xclip until the test ends.
  void Select(const std::string& text) {
    WriteFile(elsewhere.file("selected.txt"), text);
    owners.push_back(std::make_unique<ProgramRun>(
        std::vector<std::string>{"xclip", "-quiet", "-selection", "primary", "-i", elsewhere.file("selected.txt")},
        ProgramRun::Options{}));
    ASSERT_TRUE(
        Eventually([&] { return testing_support::Capture("timeout 1 xclip -o -selection primary 2>/dev/null") == text; }, 10s));
  }
  void Copy(const std::string& text) {
    WriteFile(elsewhere.file("copied.txt"), text);
    owners.push_back(std::make_unique<ProgramRun>(
        std::vector<std::string>{"xclip", "-quiet", "-selection", "clipboard", "-i", elsewhere.file("copied.txt")},
        ProgramRun::Options{}));
    ASSERT_TRUE(
        Eventually([&] { return testing_support::Capture("timeout 1 xclip -o -selection clipboard 2>/dev/null") == text; }, 10s));
  }
  bool HeardAfter(Clock::time_point from, std::chrono::milliseconds within = 10s) {
    return recorder.WaitUntilHeard(from, within).has_value();
  }
  // Quiet from a short while after `from` (what the sound server still had
  // when the reading stopped) for a second.
  bool SilentAfter(Clock::time_point from) {
    return recorder.WaitUntilRecordedTo(from + 1300ms) && recorder.PeakBetween(from + 300ms, from + 1300ms) < 300;
  }

  TempDir dir, elsewhere, runtime;
  ScopedEnv env{"XDG_RUNTIME_DIR", runtime.path().c_str()};
  testing_support::SinkRecorder recorder;
  std::vector<std::unique_ptr<ProgramRun>> owners;  // xclip, ending with the test
};

TEST_F(ReaderActions, EachActionIsTakenByTheRunningProgram) {
  auto program = StartProgram();
  Select(LongText("The highlighted words are read aloud from the tray."));

  // Copies are no longer read: the same switch as the tray menu's item.
  ASSERT_EQ(Action("toggle-clipboard"), 0);
  auto t = Clock::now();
  Copy("A copied text that must not be read while copies are off.");
  EXPECT_TRUE(SilentAfter(t)) << "a copy was read with copies switched off";

  // The selection is read all the same.
  t = Clock::now();
  ASSERT_EQ(Action("read-selection"), 0);
  ASSERT_TRUE(HeardAfter(t)) << "the selection was not read";

  // The command ends once the program has taken the action: silence from then on.
  ASSERT_EQ(Action("pause"), 0);
  t = Clock::now();
  EXPECT_TRUE(SilentAfter(t)) << "the pause did not silence the reading";
  t = Clock::now();
  ASSERT_EQ(Action("pause"), 0);
  EXPECT_TRUE(HeardAfter(t, 5s)) << "the reading did not resume";

  ASSERT_EQ(Action("stop"), 0);
  t = Clock::now();
  EXPECT_TRUE(SilentAfter(t)) << "the stop did not silence the reading";
  // Nothing to pause after a stop: the action changes nothing.
  ASSERT_EQ(Action("pause"), 0);
  t = Clock::now();
  ASSERT_EQ(Action("pause"), 0);
  EXPECT_TRUE(SilentAfter(t));

  // Copies are read again once switched back on.
  ASSERT_EQ(Action("toggle-clipboard"), 0);
  t = Clock::now();
  Copy(LongText("Copies are read again."));
  EXPECT_TRUE(HeardAfter(t)) << "copies stayed off";
  EXPECT_FALSE(program->Wait(0ms).has_value()) << "the program ended";
}

TEST_F(ReaderActions, WithoutARunningProgramReadSelectionStartsItAndTheOthersDoNothing) {
  for (const char* action : {"stop", "pause", "toggle-clipboard"}) {
    SCOPED_TRACE(action);
    EXPECT_EQ(Action(action), 0);
    EXPECT_FALSE(std::filesystem::exists(Socket())) << "a program was started";
    EXPECT_FALSE(std::filesystem::exists(dir.file("quilltalk.ini")));
  }
  Select(LongText("Read by a program that the action started."));
  const auto t = Clock::now();
  ProgramRun started({Exe(), "--read-selection"}, {});
  EXPECT_TRUE(HeardAfter(t)) << "the selection was not read";
  EXPECT_TRUE(std::filesystem::exists(Socket())) << "the started program takes no hand-overs";
  EXPECT_FALSE(started.Wait(0ms).has_value()) << "the started program ended";
  EXPECT_EQ(Action("stop"), 0);
  EXPECT_TRUE(SilentAfter(Clock::now()));
}

// Nothing highlighted and nothing copied: nothing is read and nothing is said.
TEST_F(ReaderActions, NothingToReadIsNoError) {
  auto program = StartProgram();
  const auto t = Clock::now();
  ASSERT_EQ(Action("read-selection"), 0);
  EXPECT_TRUE(SilentAfter(t));
  EXPECT_TRUE(testing_support::MessageBoxes().empty());
}

TEST_F(ReaderActions, AFloodOfStopsIsTakenWhole) {
  auto program = StartProgram();
  std::vector<std::future<int>> stops;
  for (int i = 0; i < 20; ++i) stops.push_back(std::async(std::launch::async, [&] { return Action("stop"); }));
  for (auto& s : stops) EXPECT_EQ(s.get(), 0);
  EXPECT_FALSE(program->Wait(0ms).has_value());
}

// Senders that connect and say nothing, and one with a 1 MiB name, while a
// real later start hands over its file: it is read at once.
TEST_F(ReaderActions, SilentAndHugeSendersDoNotKeepALaterStartsFileFromBeingRead) {
  auto program = StartProgram();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, Socket().c_str());
  std::vector<int> senders;
  for (int i = 0; i < 5; ++i) {
    senders.push_back(::socket(AF_UNIX, SOCK_STREAM, 0));
    ASSERT_EQ(::connect(senders.back(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  }
  const std::uint32_t size = (1 << 20) + 1;
  std::string huge = {static_cast<char>(size), static_cast<char>(size >> 8), static_cast<char>(size >> 16),
                      static_cast<char>(size >> 24), 'f'};
  huge += "/" + std::string((1 << 20) - 5, 'x') + ".txt";
  [[maybe_unused]] auto sent = ::send(senders.back(), huge.data(), huge.size(), MSG_DONTWAIT | MSG_NOSIGNAL);

  WriteFile(dir.file("notes.txt"), LongText("A later start's file is read at once."));
  const auto t = Clock::now();
  const auto later = testing_support::RunProgram({Exe(), "notes.txt"}, {}, 20s);
  EXPECT_EQ(later.status, 0) << later.err;
  EXPECT_LT(Clock::now() - t, 5s);
  EXPECT_TRUE(HeardAfter(t)) << "the later start's file was not read";
  EXPECT_TRUE(testing_support::MessageBoxes().empty()) << "the later start said the program runs";
  for (int fd : senders) ::close(fd);
}

}  // namespace
