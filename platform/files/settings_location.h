#pragma once
// Where the program keeps its settings file: beside the executable when the
// user can write there (a portable copy in a folder of its own), otherwise in
// the user's configuration folder (an installed program in /usr/bin).

#include <fcntl.h>

#include <string>

#include "platform/files/owned_fd.h"

namespace platform {

// An open folder, closed when it goes: names looked up in it (openat and the
// like) stay in that folder even when it is renamed meanwhile. Opened for
// looking names up only (needs no read permission on it), or readable, as
// fsync of the folder needs.
class OpenFolder {
 public:
  enum Use { kLookUp, kReadable };
  OpenFolder(const std::string& path, Use use)
      : fd_(::open(path.c_str(), (use == kLookUp ? O_PATH : O_RDONLY) | O_DIRECTORY | O_CLOEXEC)) {}
  int fd() const { return fd_.get(); }

 private:
  OwnedFd fd_;
};

// Where a file of the user's own (the settings, the word list) really is, when
// it may be trusted: the file is the user's (or the system's, root's), or
// missing; a symbolic link in its place is followed only when it is the
// user's (or root's) own, and then its target is held to the same rules. A
// link or a file planted by another user, or a link to another user's file,
// is never followed, read or written.
struct UserFileLocation {
  bool trusted = false;
  // The folder that holds the file after the user's own links, and its name
  // there: a replacement is made in that folder and renamed to that name.
  std::string folder;
  std::string name;
  std::string path() const { return folder + "/" + name; }
};

// Looks at `file` without following any link before its owner is checked
// (the folder is opened, each name looked at with fstatat and
// AT_SYMLINK_NOFOLLOW). A missing file or folder is trusted: nothing there can
// mislead a write, which makes the file anew. Never throws; creates nothing.
UserFileLocation LocateUserFile(const std::string& file);

// Whether a file or link of `owner` may be followed, read and replaced: the
// user's own, or the system's.
bool TrustedOwner(unsigned owner);

// The settings file to read and write for `besideExecutable`, the full name
// the program gives its file beside the executable ("/opt/q/quilltalk.ini").
//
// That name itself when its folder can be written by this process, or when
// the file exists there and can be written, and LocateUserFile trusts it there.
// Otherwise the same file name in a
// folder named after it (without its extension) in the user's configuration
// folder: "$XDG_CONFIG_HOME/quilltalk/quilltalk.ini", where an unset, empty or
// relative XDG_CONFIG_HOME means "$HOME/.config" (HOME from the user database
// when unset). Returns `besideExecutable` when no home folder is known at all.
// Never throws; creates nothing.
//
// When the file beside the executable is not trusted (another user's file or
// link there), the configuration folder is used and the program says so once
// on its standard error: the user's settings are elsewhere than before.
std::string SettingsFilePath(const std::string& besideExecutable);

// The file named `fileName` kept in the same place as the settings file
// `settingsFile` (the word list beside the settings): in the settings file's
// folder when LocateUserFile trusts it there, else in the configuration
// folder's "quilltalk" folder as the settings are. Never throws.
std::string FileBesideSettings(const std::string& settingsFile, const std::string& fileName);

// Creates the folder that `file` goes in, and missing folders above it, each
// with mode 0700 (private to the user) less the umask. Returns true when the
// folder exists afterwards. A folder that cannot be made is no error here: the
// write of the file then fails and says so.
bool CreateFolderOf(const std::string& file);

}  // namespace platform
