#pragma once
// The tests of saving speech to a file from the command line: a copy of the
// built program in a folder of its own (so that its settings are its own), run
// as a script runs it, without a display.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/testing.h"

namespace testing_support {

// The environment changes of a run without a display.
inline const std::vector<std::string> kNoDisplay = {"DISPLAY", "WAYLAND_DISPLAY", "LANG=C.UTF-8"};

class SaveOutputTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::copy_file(QUILLTALK_BINARY_DIR "/quilltalk", Exe()); }

  // The program's copy.
  std::string Exe() const { return dir.file("quilltalk"); }
  // Runs the copy with `args` to its end (120 s at the most) without a
  // display, with the environment changes of `options`, then kNoDisplay's,
  // then `moreEnvironment`.
  ProgramResult Run(const std::vector<std::string>& args, ProgramRun::Options options = {}) {
    std::vector<std::string> argv = {Exe()};
    argv.insert(argv.end(), args.begin(), args.end());
    options.environment.insert(options.environment.end(), kNoDisplay.begin(), kNoDisplay.end());
    options.environment.insert(options.environment.end(), moreEnvironment.begin(), moreEnvironment.end());
    return RunProgram(argv, options, std::chrono::seconds(120));
  }

  TempDir dir;  // the program's folder, and the texts it reads
  TempDir out;  // where it saves
  std::vector<std::string> moreEnvironment;
};

}  // namespace testing_support
