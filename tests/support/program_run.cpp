#include "tests/support/program_run.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

namespace testing_support {

namespace {
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
std::string tempName(const char* what) {
  char name[] = "/tmp/quilltalk-run-XXXXXX";
  const int fd = ::mkstemp(name);
  if (fd >= 0) ::close(fd);
  return std::string(name) + (fd >= 0 ? "" : what);
}
}  // namespace

ProgramRun::ProgramRun(const std::vector<std::string>& argv, const Options& options)
    : outFile_(tempName("out")), errFile_(tempName("err")) {
  if (options.user) {
    // The unprivileged user must be able to write the collected output.
    ::chown(outFile_.c_str(), *options.user, *options.user);
    ::chown(errFile_.c_str(), *options.user, *options.user);
  }
  pid_ = ::fork();
  if (pid_ != 0) return;
  auto redirect = [](const std::string& path, int flags, int to) {
    const int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0 || ::dup2(fd, to) < 0) ::_exit(126);
    ::close(fd);
  };
  redirect(options.input, O_RDONLY, 0);
  redirect(outFile_, O_WRONLY | O_TRUNC, 1);
  redirect(errFile_, O_WRONLY | O_TRUNC, 2);
  if (::chdir(options.cwd.c_str()) != 0) ::_exit(126);
  for (const std::string& e : options.environment) {
    const auto eq = e.find('=');
    if (eq == std::string::npos)
      ::unsetenv(e.c_str());
    else
      ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
  }
  if (options.fileSizeLimit) {
    const rlimit limit{static_cast<rlim_t>(*options.fileSizeLimit), static_cast<rlim_t>(*options.fileSizeLimit)};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
  }
  if (options.user) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(*options.user) != 0 || ::setuid(*options.user) != 0) ::_exit(126);
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

ProgramRun::~ProgramRun() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
  }
  std::remove(outFile_.c_str());
  std::remove(errFile_.c_str());
}

void ProgramRun::Signal(int sig) {
  if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

std::optional<int> ProgramRun::Wait(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!status_ && pid_ > 0) {
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      break;
    }
    if (std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

std::string ProgramRun::Output() const { return readAll(outFile_); }
std::string ProgramRun::Errors() const { return readAll(errFile_); }

ProgramResult RunProgram(const std::vector<std::string>& argv, const ProgramRun::Options& options,
                         std::chrono::milliseconds timeout) {
  ProgramRun run(argv, options);
  ProgramResult result;
  result.status = run.Wait(timeout).value_or(-1);
  result.out = run.Output();
  result.err = run.Errors();
  return result;
}

}  // namespace testing_support
