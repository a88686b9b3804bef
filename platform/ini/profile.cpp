#include "platform/ini/profile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "platform/files/settings_location.h"
#include "platform/vcl/sysutils.h"

namespace {

// A settings file is a few hundred bytes; anything this large is not one, and
// is neither loaded into memory nor rewritten.
constexpr off_t kMaxFileSize = 64 * 1024 * 1024;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool sameName(std::string_view a, std::string_view b) { return AnsiCompareText(std::string(a), std::string(b)) == 0; }

// --- Reading the file ---------------------------------------------------------

struct FileText {
  enum Status { Missing, Read, Unreadable } status = Missing;
  std::string text;
  struct stat info {};
};

// The folder a settings file is in is open for as long as the file is read or
// replaced (readable: the replacement is made lasting by syncing the folder).
using platform::OpenFolder;

FileText readFile(const OpenFolder& folder, const std::string& name) {
  FileText file;
  // O_NONBLOCK: a FIFO in place of the file must not stop the program.
  // O_NOFOLLOW: the name was looked at before; a link put there since is
  // nobody's the user trusted.
  const int fd =
      folder.fd() < 0 ? -1 : ::openat(folder.fd(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) {
    file.status = (errno == ENOENT) ? FileText::Missing : FileText::Unreadable;
    return file;
  }
  file.status = FileText::Unreadable;
  if (::fstat(fd, &file.info) == 0 && S_ISREG(file.info.st_mode) && platform::TrustedOwner(file.info.st_uid) &&
      file.info.st_size <= kMaxFileSize) {
    // Read to the end, not to the size seen: the file may change meanwhile.
    file.text.resize(static_cast<std::size_t>(file.info.st_size) + 1);
    std::size_t got = 0;
    for (;;) {
      if (got == file.text.size()) file.text.resize(got + 4096);
      const ssize_t n = ::read(fd, file.text.data() + got, file.text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || got + static_cast<std::size_t>(n) > static_cast<std::size_t>(kMaxFileSize)) break;
      if (n == 0) {
        file.text.resize(got);
        file.status = FileText::Read;
        break;
      }
      got += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  if (file.status != FileText::Read) file.text.clear();
  return file;
}

// --- Finding a value ----------------------------------------------------------

// Where a section and a key are in the text, or where the key would go.
struct Location {
  bool sectionFound = false;
  bool keyFound = false;
  // The key's value line: [lineBegin, lineNext) including its line end.
  std::size_t lineBegin = 0;
  std::size_t lineNext = 0;
  std::string_view key;    // the key as spelled in the file
  std::string_view value;  // without the blanks around it
  // Where a missing key goes: after the section's last value line, or after
  // the section line.
  std::size_t insertAt = 0;
};

Location locate(std::string_view text, std::string_view section, std::string_view key) {
  Location at;
  bool inSection = false;
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t lf = text.find('\n', begin);
    const std::size_t next = lf == std::string_view::npos ? text.size() : lf + 1;
    std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    if (end > begin && text[end - 1] == '\r') --end;
    const std::string_view line = trim(text.substr(begin, end - begin));

    if (!line.empty() && line.front() == '[') {
      if (inSection) break;  // the section ended without the key
      std::string_view name = line.substr(1);
      name = trim(name.substr(0, name.find(']')));
      if (!at.sectionFound && sameName(name, section)) {
        at.sectionFound = inSection = true;
        at.insertAt = next;
      }
    } else if (inSection) {
      const std::size_t eq = line.find('=');
      if (eq != std::string_view::npos) {
        at.insertAt = next;
        const std::string_view name = trim(line.substr(0, eq));
        if (sameName(name, key)) {
          at.keyFound = true;
          at.lineBegin = begin;
          at.lineNext = next;
          at.key = name;
          at.value = trim(line.substr(eq + 1));
          return at;
        }
      }
    }
    begin = next;
  }
  return at;
}

// --- Replacing the file -------------------------------------------------------

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string temporaryName(const std::string& target) {
  static std::atomic<unsigned long> counter{std::random_device{}()};
  return "." + target + "." + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp";
}

// Whether `name` is one of temporaryName's names for `target`:
// ".<target>.<digits>-<digits>.tmp".
bool isTemporaryOf(std::string_view name, std::string_view target) {
  const std::string head = "." + std::string(target) + ".";
  if (!name.starts_with(head) || !name.ends_with(".tmp")) return false;
  name = name.substr(head.size(), name.size() - head.size() - 4);
  const std::size_t dash = name.find('-');
  auto digits = [](std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  return dash != std::string_view::npos && digits(name.substr(0, dash)) && digits(name.substr(dash + 1));
}

// Removes the temporary files of `target` that a writer left when it was
// killed before its rename (a session manager's SIGKILL, a power cut): the
// user's own regular files of our name pattern that no running writer holds
// locked. A writer locks its file from the moment it made it to its rename,
// and the kernel lets go of the lock however the writer ends.
void removeStaleTemporaries(const OpenFolder& folder, const std::string& target) {
  const int listFd = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return;
  DIR* dir = ::fdopendir(listFd);
  if (!dir) {
    ::close(listFd);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    if (!isTemporaryOf(entry->d_name, target)) continue;
    const int fd = ::openat(folder.fd(), entry->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && info.st_nlink > 0 &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0)
      ::unlinkat(folder.fd(), entry->d_name, 0);
    ::close(fd);  // lets the lock go
  }
  ::closedir(dir);
}

// Whether the user lets the file be changed, by its permissions: a settings
// file made read-only is kept as it is, also for root (whom the system would
// let replace it).
bool mayChange(const OpenFolder& folder, const std::string& name, const struct stat& info) {
  if (info.st_uid == ::geteuid()) return (info.st_mode & S_IWUSR) != 0;
  if (::geteuid() == 0) return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
  return ::faccessat(folder.fd(), name.c_str(), W_OK, AT_EACCESS) == 0;
}

// Writes `text` over the existing file `target` itself. Only for a file the
// user may write in a folder the user may not: a crash in the middle can leave
// a mixture of the old and the new text there.
bool rewriteInPlace(const OpenFolder& folder, const std::string& target, std::string_view text) {
  const int fd = ::openat(folder.fd(), target.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && platform::TrustedOwner(info.st_uid);
  ok = ok && writeAll(fd, text) && ::ftruncate(fd, static_cast<off_t>(text.size())) == 0 && ::fsync(fd) == 0;
  return (::close(fd) == 0) && ok;
}

// Writes `text` to a new file beside `target` in `folder` and renames it over
// `target`, so that a crash or a full disk at any moment leaves the old file or
// the new one. The rename replaces whatever has the name then, a link too,
// and never writes through it.
bool replaceFile(const OpenFolder& folder, const std::string& target, std::string_view text, const struct stat* old) {
  removeStaleTemporaries(folder, target);
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = temporaryName(target);
    // A new file gets the usual permissions (0666 less the umask); a replaced
    // one gets its predecessor's below, and is private until then.
    fd = ::openat(folder.fd(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, old ? 0600 : 0666);
    // A writable settings file in a folder the user cannot write (put there
    // for them beside an installed program) is still theirs to change.
    if (fd < 0 && old && (errno == EACCES || errno == EPERM)) return rewriteInPlace(folder, target, text);
    if (fd < 0 && errno != EEXIST) return false;
    // Locked until the rename, so that no other start takes it for a
    // leftover; one that did in the moment before the lock (and removed it)
    // makes us take another name.
    struct stat made {};
    if (fd >= 0 && (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &made) != 0 || made.st_nlink == 0)) {
      ::close(fd);
      fd = -1;
    }
  }
  if (fd < 0) return false;

  bool ok = true;
  if (old) {
    (void)::fchown(fd, old->st_uid, old->st_gid);  // only possible for root; the mode matters more
    ok = ::fchmod(fd, old->st_mode & 07777) == 0;
  }
  ok = ok && writeAll(fd, text) && ::fsync(fd) == 0;
  // Renamed while still open and locked: the lock keeps it ours to the end.
  ok = ok && ::renameat(folder.fd(), tmp.c_str(), folder.fd(), target.c_str()) == 0;
  if (!ok) ::unlinkat(folder.fd(), tmp.c_str(), 0);
  ok = (::close(fd) == 0) && ok;
  if (!ok) return false;
  // Make the rename itself durable; the file is complete either way.
  (void)::fsync(folder.fd());
  return true;
}

bool validName(std::string_view s) { return s.find_first_of("\r\n") == std::string_view::npos; }

// Whether the value would read back as written.
bool validValue(std::string_view section, std::string_view key, std::string_view value) {
  if (trim(section).empty() || trim(key).empty()) return false;
  if (!validName(section) || !validName(key) || !validName(value)) return false;
  if (section.find(']') != std::string_view::npos) return false;
  return key.find('=') == std::string_view::npos && trim(key).front() != '[';
}

// `text` with `key` in `section` set to `value`.
std::string withValue(std::string_view text, std::string_view section, std::string_view key, std::string_view value) {
  const std::string valueLine = "=" + std::string(value) + "\r\n";
  const Location at = locate(text, section, key);
  std::string updated;
  updated.reserve(text.size() + section.size() + key.size() + valueLine.size() + 8);
  if (at.keyFound) {
    updated.append(text.substr(0, at.lineBegin));
    updated.append(at.key).append(valueLine);
    updated.append(text.substr(at.lineNext));
  } else {
    const std::size_t insertAt = at.sectionFound ? at.insertAt : text.size();
    updated.append(text.substr(0, insertAt));
    // The last line of a file may lack its line end; it gets one before
    // anything follows it.
    if (insertAt > 0 && text[insertAt - 1] != '\n') updated.append("\r\n");
    if (!at.sectionFound) updated.append("[").append(section).append("]\r\n");
    updated.append(key).append(valueLine);
    updated.append(text.substr(insertAt));
  }
  return updated;
}

// Sets every value in one replacement of the file.
BOOL writeValues(const std::vector<ProfileValue>& values, const char* FileName) {
  if (!FileName || !*FileName) return 0;
  for (const ProfileValue& v : values)
    if (!validValue(v.section, v.key, v.value)) return 0;
  try {
    // The file that a write really replaces: the target of the user's own
    // link, so that a settings file kept elsewhere and linked beside the
    // program stays so; never another user's file or link.
    const platform::UserFileLocation place = platform::LocateUserFile(FileName);
    if (!place.trusted) return 0;
    const OpenFolder folder(place.folder, OpenFolder::kReadable);
    if (folder.fd() < 0) return 0;
    const FileText file = readFile(folder, place.name);
    if (file.status == FileText::Unreadable) return 0;
    if (file.status == FileText::Read && !mayChange(folder, place.name, file.info)) return 0;
    std::string updated = file.text;
    for (const ProfileValue& v : values) updated = withValue(updated, v.section, v.key, v.value);
    // Values the file holds already are not written again: each write
    // replaces the file and makes that lasting (two syncs with the disk),
    // which a busy disk can take tens of milliseconds for.
    if (file.status == FileText::Read && updated == file.text) return 1;
    return replaceFile(folder, place.name, updated, file.status == FileText::Read ? &file.info : nullptr) ? 1 : 0;
  } catch (...) {
    return 0;  // out of memory: the file stays as it was
  }
}

}  // namespace

DWORD GetPrivateProfileStringA(const char* AppName, const char* KeyName, const char* Default, char* ReturnedString,
                               DWORD Size, const char* FileName) {
  if (!ReturnedString || Size == 0) return 0;
  std::string result = Default ? Default : "";
  try {
    const platform::UserFileLocation at = FileName ? platform::LocateUserFile(FileName) : platform::UserFileLocation{};
    if (AppName && KeyName && at.trusted) {
      const FileText file = readFile(OpenFolder(at.folder, OpenFolder::kReadable), at.name);
      if (file.status == FileText::Read) {
        const Location at = locate(file.text, AppName, KeyName);
        if (at.keyFound) result = std::string(at.value);
      }
    }
  } catch (...) {
    // Out of memory: the caller gets the default, as for an unreadable file.
  }
  const std::size_t n = std::min<std::size_t>(result.size(), Size - 1);
  std::memcpy(ReturnedString, result.data(), n);
  ReturnedString[n] = '\0';
  return static_cast<DWORD>(n);
}

BOOL WritePrivateProfileStringA(const char* AppName, const char* KeyName, const char* String, const char* FileName) {
  if (!AppName || !KeyName || !String) return 0;
  try {
    return writeValues({{AppName, KeyName, String}}, FileName);
  } catch (...) {
    return 0;  // out of memory
  }
}

BOOL WritePrivateProfileValues(const std::vector<ProfileValue>& Values, const char* FileName) {
  return writeValues(Values, FileName);
}

void RemoveStaleProfileFiles(const char* FileName) {
  if (!FileName || !*FileName) return;
  try {
    const platform::UserFileLocation place = platform::LocateUserFile(FileName);
    if (!place.trusted) return;
    removeStaleTemporaries(OpenFolder(place.folder, OpenFolder::kReadable), place.name);
  } catch (...) {
    // Out of memory: they wait for the next write.
  }
}
