#include "platform/files/replacement_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace platform {
namespace {

// The temporary file's name for the signal handler, which may only use what
// is safe there (unlink, sigaction, raise).
char pendingName[4096];
struct sigaction previous[3];
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

void removePendingAndEnd(int sig) {
  if (pendingName[0]) ::unlink(pendingName);
  // The default action, so the caller sees the process ended by the signal.
  struct sigaction def {};
  def.sa_handler = SIG_DFL;
  ::sigaction(sig, &def, nullptr);
  ::raise(sig);
}

// The process's file-creation mask, read without changing it.
mode_t currentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  return 022;
}

std::string withReason(const std::string& what, int error) { return what + ": " + std::strerror(error); }

}  // namespace

ReplacementFile::ReplacementFile(const std::string& target) : target_(target) {
  namespace fs = std::filesystem;
  const fs::path path(target);
  const std::string folder = path.has_parent_path() ? path.parent_path().string() : ".";
  std::string ext = path.extension().string();
  // ".name.XXXXXX.ext": hidden, unique, and with the target's extension.
  std::string name = folder + "/." + path.stem().string() + ".XXXXXX" + ext;
  const int fd = ::mkstemps(name.data(), static_cast<int>(ext.size()));
  if (fd < 0) {
    error_ = withReason("cannot write in " + folder, errno);
    return;
  }
  // mkstemps makes the file private; the finished file is an ordinary one.
  ::fchmod(fd, 0666 & ~currentUmask());
  ::close(fd);
  temporary_ = name;

  if (temporary_.size() < sizeof pendingName) {
    std::memcpy(pendingName, temporary_.c_str(), temporary_.size() + 1);
    struct sigaction action {};
    action.sa_handler = removePendingAndEnd;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &action, &previous[i]);
  }
}

ReplacementFile::~ReplacementFile() {
  if (pendingName[0]) {
    for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &previous[i], nullptr);
    pendingName[0] = '\0';
  }
  if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

bool ReplacementFile::Commit() {
  if (temporary_.empty()) return false;
  const int fd = ::open(temporary_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error_ = withReason("cannot write " + target_, errno);
    return false;
  }
  // A full disk can show itself only here (delayed allocation).
  const bool synced = ::fsync(fd) == 0;
  const int syncError = errno;
  ::close(fd);
  if (!synced) {
    error_ = withReason("cannot write " + target_, syncError);
    return false;
  }
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    error_ = withReason("cannot write " + target_, errno);
    return false;
  }
  committed_ = true;
  pendingName[0] = '\0';
  return true;
}

}  // namespace platform
