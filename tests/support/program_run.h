#pragma once
// Runs a program the way a shell or a script does: its own process, standard
// input from a file, standard output and standard error collected, with a
// changed environment (DISPLAY removed, a variable set). For the tests of the
// built program's command line.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace testing_support {

class ProgramRun {
 public:
  struct Options {
    std::string cwd = "/";
    std::string input = "/dev/null";            // the file standard input reads
    std::vector<std::string> environment = {};  // "NAME=VALUE" sets, "NAME" removes
    std::optional<uid_t> user = {};             // run as this uid (and its gid = uid)
    std::optional<long> fileSizeLimit = {};     // RLIMIT_FSIZE in bytes
  };
  ProgramRun(const std::vector<std::string>& argv, const Options& options);
  // Kills the process if it still runs.
  ~ProgramRun();
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  pid_t pid() const { return process_.pid(); }
  void Signal(int sig);
  // The exit status once the process has ended within `timeout` (128 + the
  // signal's number when a signal ended it); nothing while it runs.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  // What it wrote so far.
  std::string Output() const;
  std::string Errors() const;

 private:
  std::string outFile_, errFile_;
  Process process_;
};

// Runs argv to its end (killed after `timeout`) and returns status, output and errors.
struct ProgramResult {
  int status = -1;  // -1: did not end in time
  std::string out, err;
};
ProgramResult RunProgram(const std::vector<std::string>& argv, const ProgramRun::Options& options,
                         std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace testing_support
