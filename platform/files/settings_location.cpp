#include "platform/files/settings_location.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace platform {

namespace {

namespace fs = std::filesystem;

bool writable(const fs::path& path) { return ::access(path.c_str(), W_OK) == 0; }

// The user's home folder: HOME, else the user database's entry.
std::string homeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return {};
}

// XDG_CONFIG_HOME when it names an absolute folder, else ~/.config.
fs::path configFolder() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') return config;
  const std::string home = homeFolder();
  if (home.empty()) return {};
  return fs::path(home) / ".config";
}

}  // namespace

std::string SettingsFilePath(const std::string& besideExecutable) {
  const fs::path beside(besideExecutable);
  fs::path folder = beside.parent_path();
  if (folder.empty()) folder = ".";
  std::error_code ec;
  // The folder must also be searchable: a new file is made inside it.
  if (::access(folder.c_str(), W_OK | X_OK) == 0) return besideExecutable;
  if (fs::is_regular_file(beside, ec) && writable(beside)) return besideExecutable;
  const fs::path config = configFolder();
  if (config.empty()) return besideExecutable;
  return (config / beside.stem() / beside.filename()).string();
}

bool CreateFolderOf(const std::string& file) {
  const fs::path folder = fs::path(file).parent_path();
  if (folder.empty()) return true;
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return true;
  // One level at a time, so that every folder made gets the private mode, not
  // only the last one.
  fs::path made;
  for (const fs::path& part : folder) {
    made /= part;
    if (fs::is_directory(made, ec)) continue;
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return fs::is_directory(folder, ec);
}

}  // namespace platform
