#pragma once
// The desktop's own custom shortcuts, for the desktops where a program cannot
// take keys for itself (GNOME on Wayland has no shortcuts portal): the
// program's actions written into GNOME's custom keyboard shortcuts, as the
// user would add them in its Settings, when the user asks for it.
//
// Only entries of the program's own are ever written or removed (their paths
// name the program); a shortcut of the user's own is never changed, and a key
// one of them already uses is left out of the program's entry.

#include <string>
#include <vector>

namespace platform::keys {

struct DesktopShortcut {
  std::string id;    // names the entry as the program's own ("read-selection")
  std::string name;  // what the desktop's settings show for it
  std::string arguments;  // after the program's path ("--read-selection")
  std::string key;   // as NormalKeyText gives it ("Ctrl+Alt+R"); empty: none
};

// Whether this is a GNOME session whose custom shortcuts can be written.
bool DesktopShortcutsOffered();

// Whether any of the program's entries is in the desktop's list.
bool HasDesktopShortcuts();

struct DesktopShortcutsWritten {
  bool written = false;
  // The keys left out of their entries: a shortcut of the user's own has
  // them, or the desktop has no name for them.
  std::vector<std::string> keysLeftOut;
};

// Writes `shortcuts` as the program's entries (replacing what the program
// wrote before), each running this program with its arguments.
DesktopShortcutsWritten WriteDesktopShortcuts(const std::vector<DesktopShortcut>& shortcuts);

// Removes the program's entries; the user's own stay as they are.
bool RemoveDesktopShortcuts();

// The command line a desktop shortcut runs for `arguments`: this program's
// path, quoted for the desktop's command-line rules.
std::string DesktopShortcutCommand(const std::string& arguments);

}  // namespace platform::keys
