// The built program's command line, run as a shell runs it: help, version and
// usage errors need no display; "--" ends the options; the toolkit's and the
// session manager's arguments are never the command-line file.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/sink_recorder.h"
#include "tests/support/testing.h"

using namespace std::chrono_literals;
using testing_support::ProgramRun;
using testing_support::RunProgram;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

const std::string kProgram = QUILLTALK_BINARY_DIR "/quilltalk";
// A terminal or a script without a desktop.
const std::vector<std::string> kNoDisplay = {"DISPLAY", "WAYLAND_DISPLAY"};

TEST(CommandLine, AnswersWithoutADisplay) {
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string out;  // part of standard output ("" = none at all)
    std::string err;  // part of standard error ("" = none at all)
  } rows[] = {
      {{"--help"}, 0, "--version", ""},
      {{"-h"}, 0, "Usage: quilltalk", ""},
      {{"--version"}, 0, "Quilltalk " QUILLTALK_VERSION "\n", ""},
      {{"notes.txt", "--version"}, 0, "Quilltalk " QUILLTALK_VERSION "\n", ""},
      {{"--bogus"}, 2, "", "quilltalk: unknown option '--bogus'\nUsage: quilltalk"},
      {{"-notes.txt"}, 2, "", "unknown option '-notes.txt'"},
      {{"-session"}, 2, "", "option '-session' needs a value"},
      {{"--stop", "notes.txt"}, 2, "", "option '--stop' goes alone"},
      {{"--stop", "--pause"}, 2, "", "one action at a time"},
  };
  for (const Row& r : rows) {
    const std::string what = ::testing::PrintToString(r.args);
    std::vector<std::string> argv = {kProgram};
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    const auto result = RunProgram(argv, {.environment = kNoDisplay}, 20s);
    EXPECT_EQ(result.status, r.status) << what << "\n" << result.err;
    if (r.out.empty())
      EXPECT_EQ(result.out, "") << what;
    else
      EXPECT_NE(result.out.find(r.out), std::string::npos) << what << ":\n" << result.out;
    if (r.err.empty())
      EXPECT_EQ(result.err, "") << what;
    else
      EXPECT_NE(result.err.find(r.err), std::string::npos) << what << ":\n" << result.err;
  }
}

TEST(CommandLine, HelpListsEveryOptionOnALineOfItsOwn) {
  const auto result = RunProgram({kProgram, "--help"}, {.environment = kNoDisplay}, 20s);
  ASSERT_EQ(result.status, 0);
  for (const char* option : {"\n  -h, --help ", "\n      --version ", "\n      -- ", "\n      --read-selection ",
                             "\n      --stop ", "\n      --pause ", "\n      --toggle-clipboard "})
    EXPECT_NE(result.out.find(option), std::string::npos) << option << " in\n" << result.out;
}

// The program in a folder of its own, started from another folder.
class CommandLineOnTheDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing_support::HasDisplay()) << "run inside scripts/desktop-env.sh";
    std::filesystem::copy_file(kProgram, dir.file("quilltalk"));
  }
  TempDir dir;
  TempDir elsewhere;
};

TEST_F(CommandLineOnTheDesktop, DoubleDashEndsTheOptions) {
  // A file whose name starts with a dash, beside the program.
  WriteFile(dir.file("-notes.txt"), "Hello there. This is a short test.\r\n");
  testing_support::SinkRecorder recorder;
  ASSERT_TRUE(recorder.WaitUntilRecording());
  const auto from = testing_support::SinkRecorder::Clock::now();
  const auto result = RunProgram({dir.file("quilltalk"), "--", "-notes.txt"}, {.cwd = elsewhere.path()}, 60s);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_GT(recorder.SoundSecondsBetween(from, testing_support::SinkRecorder::Clock::now()), 0.5)
      << "the file named after -- was not read";
}

TEST_F(CommandLineOnTheDesktop, ToolkitAndSessionArgumentsAreNoFile) {
  // A session manager's restart, and Qt's own options: the program starts as
  // the tray program (it keeps running), not in command-line mode, which would
  // end at once for a name that is not a .txt file. -platform reaches Qt: the
  // program runs with no display at all on the offscreen platform.
  struct Row {
    std::vector<std::string> args;
    std::vector<std::string> environment;
  } rows[] = {
      {{"-session", "1012a7c1d3e8f9000172345678900000012"}, {}},
      {{"-display", std::getenv("DISPLAY") ? std::getenv("DISPLAY") : ""}, {}},
      {{"-platform", "offscreen", "-session=x"}, kNoDisplay},
  };
  for (const Row& r : rows) {
    std::vector<std::string> argv = {dir.file("quilltalk")};
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    ProgramRun run(argv, {.cwd = elsewhere.path(), .environment = r.environment});
    EXPECT_FALSE(run.Wait(4s).has_value()) << ::testing::PrintToString(r.args) << " ended:\n" << run.Errors();
    run.Signal(SIGTERM);
    EXPECT_TRUE(run.Wait(10s).has_value());
  }
}

}  // namespace
