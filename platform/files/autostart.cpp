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

#include "platform/text/utf8.h"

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

// The Exec value that starts the program at `path`, as a desktop entry holds
// it, or an empty string when no value can (`why` then says why). Two layers
// of escaping, undone by the desktop in the opposite order: the path is one
// argument of the command line (in double quotes when it holds anything but
// plain characters, with " ` $ and \ taking a backslash inside them, and %
// doubled, as a field code would otherwise take it), and that command line is
// a string value of the key file (a backslash doubled, a tab as \t).
std::string ExecValue(const std::string& path, std::string& why) {
  // A line break would end the key and start another: what follows it would
  // be a key of its own, even a second Exec. A key file is UTF-8 throughout.
  if (path.find_first_of("\r\n") != std::string::npos || !text::IsValidUtf8(path)) {
    why = "the program's path " + text::PrintableText(path) +
          " holds a line break or bytes that are not UTF-8, which a desktop entry cannot hold";
    return {};
  }
  const bool percent = path.find('%') != std::string::npos;
  // The desktop looks for the program under the command's first word as the
  // file holds it, before a doubled % is made one again: a path with a %
  // cannot be that word, and is handed to env instead, which takes a word
  // holding "=" for a variable.
  if (percent && path.find('=') != std::string::npos) {
    why = "the program's path " + text::PrintableText(path) +
          " holds both % and =, which a desktop entry cannot start it with";
    return {};
  }
  std::string argument;
  bool quote = false;
  for (char c : path) {
    if (std::strchr(" \t\"'\\><~|&;$*?#()`", c)) quote = true;
    if (c == '"' || c == '`' || c == '$' || c == '\\') argument += '\\';
    if (c == '%') argument += '%';
    argument += c;
  }
  if (quote) argument = "\"" + argument + "\"";
  std::string command = percent ? "/usr/bin/env " + argument : argument;
  std::string value;
  for (char c : command) {
    if (c == '\\')
      value += "\\\\";
    else if (c == '\t')
      value += "\\t";
    else
      value += c;
  }
  return value;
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
  std::string why;
  const std::string exec = ExecValue(executable, why);
  if (exec.empty()) return why;
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  if (ec) return fs::path(path).parent_path().string() + ": " + ec.message();
  const std::string text = std::string("[Desktop Entry]\n") +
                           "Type=Application\n"
                           "Name=Quilltalk\n"
                           "Comment=Reads copied text aloud\n"
                           "Comment[ja]=コピーしたテキストを読み上げます\n"
                           "Exec=" +
                           exec +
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
