#include "platform/files/autostart.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace platform {

const char* const kDesktopFileId = "io.github.quilltalk.Quilltalk";

namespace {

namespace fs = std::filesystem;

std::string configFolder() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') return config;
  std::string home;
  if (const char* h = std::getenv("HOME"); h && *h) {
    home = h;
  } else {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
      home = found->pw_dir;
  }
  return home.empty() ? std::string() : home + "/.config";
}

// The program's path as one argument of a desktop entry's Exec key: quoted
// when it holds anything but plain characters, with the characters that are
// special inside quotes escaped, and "%" doubled (a field code otherwise).
std::string ExecArgument(const std::string& path) {
  std::string escaped;
  bool quote = false;
  for (char c : path) {
    if (c == '%') {
      escaped += "%%";
      continue;
    }
    if (std::strchr(" \t\n\"'\\><~|&;$*?#()`", c)) quote = true;
    // Inside quotes these take a backslash, and the file's own escaping
    // doubles every backslash: a backslash itself becomes four.
    if (c == '\\')
      escaped += "\\\\\\\\";
    else if (c == '"' || c == '`' || c == '$')
      escaped += std::string("\\\\") + c;
    else
      escaped += c;
  }
  return quote ? "\"" + escaped + "\"" : escaped;
}

std::string reason(const std::string& what, int error) { return what + ": " + std::strerror(error); }

}  // namespace

std::string AutostartEntryPath() {
  const std::string config = configFolder();
  if (config.empty()) return {};
  return config + "/autostart/" + kDesktopFileId + ".desktop";
}

bool StartsAtLogin() {
  const std::string path = AutostartEntryPath();
  std::error_code ec;
  return !path.empty() && fs::exists(path, ec);
}

std::string SetStartAtLogin(bool start, const std::string& executable) {
  const std::string path = AutostartEntryPath();
  if (path.empty()) return "no home folder is known";
  if (!start) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return reason(path, errno);
    return {};
  }
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  if (ec) return fs::path(path).parent_path().string() + ": " + ec.message();
  const std::string text = std::string("[Desktop Entry]\n") +
                           "Type=Application\n"
                           "Name=Quilltalk\n"
                           "Comment=Reads copied text aloud\n"
                           "Comment[ja]=コピーしたテキストを読み上げます\n"
                           "Exec=" +
                           ExecArgument(executable) +
                           "\n"
                           "Icon=" +
                           kDesktopFileId +
                           "\n"
                           "Terminal=false\n"
                           "X-GNOME-Autostart-enabled=true\n";
  // Written beside and renamed over: a session starting meanwhile never sees half an entry.
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return reason(path, errno);
  ::fchmod(fd, 0644);
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  const int writeError = written == text.size() ? 0 : errno ? errno : EIO;
  if (::close(fd) != 0 && !writeError) {
    const int e = errno;
    ::unlink(temporary.c_str());
    return reason(path, e);
  }
  if (writeError || ::rename(temporary.c_str(), path.c_str()) != 0) {
    const int e = writeError ? writeError : errno;
    ::unlink(temporary.c_str());
    return reason(path, e);
  }
  return {};
}

}  // namespace platform
