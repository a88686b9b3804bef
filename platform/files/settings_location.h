#pragma once
// Where the program keeps its settings file: beside the executable when the
// user can write there (a portable copy in a folder of its own), otherwise in
// the user's configuration folder (an installed program in /usr/bin).

#include <string>

namespace platform {

// The settings file to read and write for `besideExecutable`, the full name
// the program gives its file beside the executable ("/opt/q/quilltalk.ini").
//
// That name itself when its folder can be written by this process, or when
// the file exists there and can be written. Otherwise the same file name in a
// folder named after it (without its extension) in the user's configuration
// folder: "$XDG_CONFIG_HOME/quilltalk/quilltalk.ini", where an unset, empty or
// relative XDG_CONFIG_HOME means "$HOME/.config" (HOME from the user database
// when unset). Returns `besideExecutable` when no home folder is known at all.
// Never throws; creates nothing.
std::string SettingsFilePath(const std::string& besideExecutable);

// Creates the folder that `file` goes in, and missing folders above it, each
// with mode 0700 (private to the user) less the umask. Returns true when the
// folder exists afterwards. A folder that cannot be made is no error here: the
// write of the file then fails and says so.
bool CreateFolderOf(const std::string& file);

}  // namespace platform
