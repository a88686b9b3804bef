/*
 * Runs a program with its output and errors sent to two temporary files, so that it cannot block
 * on a full pipe while the test waits. The files are made first, the process writes to them, and
 * each reading opens them afresh. RunProgram puts the whole course into one call.
 */
#include "tests/support/program_run.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace testing_support {

namespace {
// A file that cannot be opened reads as an empty string.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
// mkstemp creates the file as well as choosing its name, so no other run gets the same one.
std::string tempName(const char* what) {
  char name[] = "/tmp/quilltalk-run-XXXXXX";
  const int fd = ::mkstemp(name);
  if (fd >= 0) ::close(fd);
  return std::string(name) + (fd >= 0 ? "" : what);
}
// The files are made before the process starts: the unprivileged user must be
// able to write the collected output.
std::string owned(const std::string& path, const std::optional<uid_t>& user) {
  if (user) ::chown(path.c_str(), *user, *user);
  return path;
}
}  // namespace

// The process is declared after both file names in the class, so it is made last and its options
// can use them.
ProgramRun::ProgramRun(const std::vector<std::string>& argv, const Options& options)
    : outFile_(owned(tempName("out"), options.user)),
      errFile_(owned(tempName("err"), options.user)),
      process_(argv, LaunchOptions{.cwd = options.cwd,
                                   .input = options.input,
                                   .out = Stream::File(outFile_),
                                   .err = Stream::File(errFile_),
                                   .environment = options.environment,
                                   .user = options.user,
                                   .fileSizeLimit = options.fileSizeLimit}) {}

ProgramRun::~ProgramRun() {
  // The process is ended and reaped before its files are removed; for one already reaped this does
  // nothing.
  process_.Stop(SIGKILL, std::chrono::hours(1));
  std::remove(outFile_.c_str());
  std::remove(errFile_.c_str());
}

void ProgramRun::Signal(int sig) { process_.Signal(sig); }

std::optional<int> ProgramRun::Wait(std::chrono::milliseconds timeout) { return process_.Wait(timeout); }

std::string ProgramRun::Output() const { return readAll(outFile_); }
std::string ProgramRun::Errors() const { return readAll(errFile_); }

ProgramResult RunProgram(const std::vector<std::string>& argv, const ProgramRun::Options& options,
                         std::chrono::milliseconds timeout) {
  ProgramRun run(argv, options);
  ProgramResult result;
  // After a timeout the output so far is still read, and the process is killed when `run` goes at
  // the return.
  result.status = run.Wait(timeout).value_or(-1);
  result.out = run.Output();
  result.err = run.Errors();
  return result;
}

}  // namespace testing_support
