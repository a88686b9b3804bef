#include "platform/files/replacement_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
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

constexpr std::size_t kUniquePart = 6;  // mkstemps's "XXXXXX"

// Whether `name` is one of our temporary names for a target of this stem and
// extension: ".stem.XXXXXX.ext".
bool temporaryOf(const std::string& name, const std::string& stem, const std::string& ext) {
  const std::string head = "." + stem + ".";
  return name.size() == head.size() + kUniquePart + ext.size() && name.compare(0, head.size(), head) == 0 &&
         name.compare(name.size() - ext.size(), ext.size(), ext) == 0;
}

// Removes the temporary files of the same target that an earlier run left
// when it was killed (SIGKILL, a power cut): the user's own regular files of
// our name pattern that no running writer holds locked. A writer holds its
// lock from the moment it made the file, and the kernel lets go of it when
// the writer dies however it dies.
void removeStaleTemporaries(const std::string& folder, const std::string& stem, const std::string& ext) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const int dirFd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    if (!temporaryOf(entry->d_name, stem, ext)) continue;
    const int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && info.st_nlink > 0 &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0)
      ::unlinkat(dirFd, entry->d_name, 0);
    ::close(fd);  // lets the lock go
  }
  ::closedir(dir);
}

}  // namespace

ReplacementFile::ReplacementFile(const std::string& target) : target_(target) {
  namespace fs = std::filesystem;
  const fs::path path(target);
  const std::string folder = path.has_parent_path() ? path.parent_path().string() : ".";
  std::string ext = path.extension().string();
  const std::string stem = path.stem().string();
  // Only a file is replaced: a FIFO or a device in its place is someone
  // reading or writing there, and renaming over it would leave them waiting
  // for ever. Looked at without opening it, which on a FIFO would block.
  if (struct stat named {}; ::stat(target.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) {
    error_ = "cannot write " + target + ": not a regular file";
    return;
  }
  removeStaleTemporaries(folder, stem, ext);
  std::string name;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    // ".name.XXXXXX.ext": hidden, unique, and with the target's extension.
    name = folder + "/." + stem + ".XXXXXX" + ext;
    fd = ::mkstemps(name.data(), static_cast<int>(ext.size()));
    if (fd < 0) {
      error_ = withReason("cannot write in " + folder, errno);
      return;
    }
    // Locked while it is ours; another run that took it for a leftover in
    // the moment before (and removed it) makes us take another name.
    struct stat info {};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &info) != 0 || info.st_nlink == 0) {
      ::close(fd);
      fd = -1;
    }
  }
  if (fd < 0) {
    error_ = "cannot write in " + folder;
    return;
  }
  // mkstemps makes the file private; the finished file is an ordinary one,
  // or takes the place of the existing one with its mode, and its owner and
  // group where the system lets us give them.
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    if (::fchown(fd, existing.st_uid, existing.st_gid) != 0)
      (void)::fchown(fd, static_cast<uid_t>(-1), existing.st_gid);
    ::fchmod(fd, existing.st_mode & 07777);
  } else {
    ::fchmod(fd, 0666 & ~currentUmask());
  }
  lock_ = fd;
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
  if (lock_ >= 0) ::close(lock_);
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
