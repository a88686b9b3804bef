#include "platform/files/executable.h"

#include <filesystem>
#include <system_error>

namespace platform {

namespace {
const std::string* overridePath = nullptr;
}  // namespace

std::string ExecutablePath() {
  if (overridePath) return *overridePath;
  std::error_code ec;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : path.string();
}

ScopedExecutablePath::ScopedExecutablePath(std::string path) : previous_(overridePath), path_(std::move(path)) {
  overridePath = &path_;
}

ScopedExecutablePath::~ScopedExecutablePath() { overridePath = previous_; }

}  // namespace platform
