#pragma once
// Starting the program with the desktop session: an XDG autostart entry, a
// desktop file in "$XDG_CONFIG_HOME/autostart/" ("~/.config/autostart/" when
// XDG_CONFIG_HOME is unset, empty or relative) named by the program's desktop
// file id, which every freedesktop session (GNOME, KDE, Xfce, LXQt, and
// openbox through its xdg-autostart) runs at login.

#include <string>

namespace platform {

// The desktop file id the program is installed under.
extern const char* const kDesktopFileId;

// The entry's full name; empty when no home folder is known.
std::string AutostartEntryPath();

// True when the entry exists.
bool StartsAtLogin();

// Writes the entry (running the program at `executable`) or removes it.
// Returns an empty string on success, else what failed, with the system's
// reason.
std::string SetStartAtLogin(bool start, const std::string& executable);

}  // namespace platform
