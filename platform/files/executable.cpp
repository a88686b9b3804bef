#include "platform/files/executable.h"

#include <filesystem>
#include <string_view>
#include <system_error>

namespace platform {

namespace {
const std::string* overridePath = nullptr;
}  // namespace

std::string ExecutablePath() {
  if (overridePath) return *overridePath;
  std::error_code ec;
  std::string path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec) return {};
  // WORKAROUND: when a package upgrade replaces the program while it runs, the
  // kernel appends " (deleted)" to the old file's name; the settings still
  // belong beside the program's name, not beside "quilltalk (deleted)".
  constexpr std::string_view deleted = " (deleted)";
  if (path.ends_with(deleted) && !std::filesystem::exists(path)) path.resize(path.size() - deleted.size());
  return path;
}

ScopedExecutablePath::ScopedExecutablePath(std::string path) : previous_(overridePath), path_(std::move(path)) {
  overridePath = &path_;
}

ScopedExecutablePath::~ScopedExecutablePath() { overridePath = previous_; }

}  // namespace platform
