#include "platform/files/settings_location.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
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

// Links followed at most: a loop of links is no file.
constexpr int kMaxLinks = 8;

// Says once per file that the settings are not where they were looked for.
void sayNotTrusted(const std::string& file, const std::string& instead) {
  static std::mutex mutex;
  static std::set<std::string> said;
  std::lock_guard lock(mutex);
  if (!said.insert(file).second) return;
  std::fprintf(stderr, "quilltalk: %s belongs to another user and is not used; using %s instead\n", file.c_str(),
               instead.c_str());
}

}  // namespace

bool TrustedOwner(unsigned owner) { return owner == ::geteuid() || owner == 0; }

UserFileLocation LocateUserFile(const std::string& file) {
  std::string path = file;
  for (int links = 0; links <= kMaxLinks; ++links) {
    const fs::path p(path);
    UserFileLocation at;
    at.folder = p.has_parent_path() ? p.parent_path().string() : ".";
    at.name = p.filename().string();
    if (at.name.empty() || at.name == "." || at.name == "..") return {};
    const OpenFolder folder(at.folder, OpenFolder::kLookUp);
    if (folder.fd() < 0) {
      at.trusted = errno == ENOENT;
      return at;
    }
    struct stat info {};
    if (::fstatat(folder.fd(), at.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      at.trusted = errno == ENOENT;
      return at;
    }
    if (!TrustedOwner(info.st_uid)) return {};
    if (!S_ISLNK(info.st_mode)) {
      at.trusted = true;
      return at;
    }
    // The user's own link: where it points is held to the same rules.
    std::vector<char> target(4096);
    const ssize_t n = ::readlinkat(folder.fd(), at.name.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return {};
    const std::string to(target.data(), static_cast<std::size_t>(n));
    path = to.front() == '/' ? to : at.folder + "/" + to;
  }
  return {};
}

std::string SettingsFilePath(const std::string& besideExecutable) {
  const fs::path beside(besideExecutable);
  fs::path folder = beside.parent_path();
  if (folder.empty()) folder = ".";
  std::error_code ec;
  const fs::path config = configFolder();
  const std::string inConfig =
      config.empty() ? besideExecutable : (config / beside.stem() / beside.filename()).string();
  // The folder must also be searchable: a new file is made inside it.
  const bool besideUsable =
      ::access(folder.c_str(), W_OK | X_OK) == 0 || (fs::is_regular_file(beside, ec) && writable(beside));
  if (!besideUsable) return inConfig;
  if (LocateUserFile(besideExecutable).trusted) return besideExecutable;
  if (!config.empty()) sayNotTrusted(besideExecutable, inConfig);
  return inConfig;
}

std::string FileBesideSettings(const std::string& settingsFile, const std::string& fileName) {
  const fs::path settings(settingsFile);
  const std::string beside = (settings.parent_path() / fileName).string();
  if (LocateUserFile(beside).trusted) return beside;
  const fs::path config = configFolder();
  if (config.empty()) return beside;
  const std::string inConfig = (config / settings.stem() / fileName).string();
  sayNotTrusted(beside, inConfig);
  return inConfig;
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
