#pragma once
// Where the running program lives. The settings file sits beside it.

#include <string>

namespace platform {

// The full path of the running executable, with symbolic links resolved (the
// kernel's /proc/self/exe). Returns an empty string when the kernel does not
// say, which does not happen on a normal Linux system.
//
// While a ScopedExecutablePath exists, its path is returned instead.
std::string ExecutablePath();

// Makes ExecutablePath() return `path` for the lifetime of the object, so that
// a test can place the program's files in a folder of its own. Scopes nest; the
// previous answer comes back when the object goes. For the GUI thread.
class ScopedExecutablePath {
 public:
  explicit ScopedExecutablePath(std::string path);
  ~ScopedExecutablePath();
  ScopedExecutablePath(const ScopedExecutablePath&) = delete;
  ScopedExecutablePath& operator=(const ScopedExecutablePath&) = delete;

 private:
  const std::string* previous_;
  std::string path_;
};

}  // namespace platform
