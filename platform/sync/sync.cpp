#include "platform/sync/sync.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

namespace {

thread_local DWORD lastError = ERROR_SUCCESS;

// One open handle: the lock file, and whether this handle holds the name.
struct NamedLock {
  int fd = -1;
  bool holds = false;
};

std::mutex handlesMutex;
std::set<NamedLock*>& handles() {
  static std::set<NamedLock*> h;
  return h;
}

HANDLE track(NamedLock* lock) {
  std::lock_guard guard(handlesMutex);
  handles().insert(lock);
  return reinterpret_cast<HANDLE>(lock);
}

bool validName(const char* name) {
  if (!name) return false;
  const std::size_t length = std::strlen(name);
  if (length == 0 || length > 200) return false;
  if (std::strchr(name, '/')) return false;
  return std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

// A folder of our own: a real folder (not a link), owned by this user, closed
// to everybody else.
bool ownPrivateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// A socket's path holds at most 107 bytes. A lock folder must leave room for
// the hand-over socket of a name of this length ("<folder>/<name>.sock").
constexpr std::size_t kMaxSocketPath = 107;
constexpr std::size_t kSocketNameRoom = 32;

bool roomForSockets(const std::string& folder) {
  return folder.size() + 1 + kSocketNameRoom + std::strlen(".sock") <= kMaxSocketPath;
}

// The user's cache folder: XDG_CACHE_HOME when absolute, else ~/.cache (HOME,
// else the user database's home). Empty when no home is known.
std::string cacheFolder() {
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/') return cache;
  std::string home;
  if (const char* h = std::getenv("HOME"); h && h[0] == '/') {
    home = h;
  } else {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
      home = found->pw_dir;
  }
  return home.empty() ? std::string() : home + "/.cache";
}

// The lock file of a valid name, or empty with the last error set.
std::string lockPath(const char* name) {
  if (!validName(name)) {
    lastError = ERROR_INVALID_NAME;
    return {};
  }
  const std::string folder = platform::sync::LockFolder();
  if (folder.empty()) {
    lastError = ERROR_ACCESS_DENIED;
    return {};
  }
  return folder + "/" + name + ".lock";
}

}  // namespace

namespace platform::sync {

std::string LockFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') {
    const std::string folder = std::string(runtime) + "/quilltalk-locks";
    if (roomForSockets(folder) && ownPrivateFolder(folder)) return folder;
  }
  // Not a shared folder such as /tmp, where another user could take the
  // name first: the user's own cache folder, which nobody else can write.
  const std::string cache = cacheFolder();
  if (cache.empty()) return {};
  const std::string folder = cache + "/quilltalk-locks";
  if (!roomForSockets(folder)) return {};
  if (::mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat st {};
  if (::stat(cache.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022))
    return {};
  return ownPrivateFolder(folder) ? folder : std::string();
}

}  // namespace platform::sync

DWORD GetLastError() { return lastError; }
void SetLastError(DWORD error) { lastError = error; }

HANDLE OpenMutexA(DWORD, BOOL, const char* name) {
  const std::string path = lockPath(name);
  if (path.empty()) return nullptr;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    lastError = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  // A lock file is left behind by every holder that has gone; the name is
  // held only while some open file still has the lock on it.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    ::close(fd);  // closing lets our probe go again
    lastError = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  lastError = ERROR_SUCCESS;
  return track(new NamedLock{fd, false});
}

HANDLE CreateMutexA(SECURITY_ATTRIBUTES*, BOOL, const char* name) {
  const std::string path = lockPath(name);
  if (path.empty()) return nullptr;
  // CLOEXEC: a program this one starts (a browser for a link) must not go on
  // holding the name after this one has ended.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    lastError = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    lastError = ERROR_SUCCESS;
    return track(new NamedLock{fd, true});
  }
  lastError = ERROR_ALREADY_EXISTS;
  return track(new NamedLock{fd, false});
}

BOOL CloseHandle(HANDLE handle) {
  auto* lock = reinterpret_cast<NamedLock*>(handle);
  {
    std::lock_guard guard(handlesMutex);
    if (!handles().erase(lock)) {
      lastError = ERROR_INVALID_HANDLE;
      return 0;
    }
  }
  ::close(lock->fd);  // the kernel drops the lock with the last reference
  delete lock;
  return 1;
}
