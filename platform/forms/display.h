#pragma once
// Which desktop connection the program opens, decided before the application
// object exists. The window, the tray icon and the search for a running
// instance are X11 facilities, so the program runs on X11 wherever an X server
// is there, also on a Wayland desktop through XWayland, where Qt would pick
// its Wayland platform by itself.

#include <optional>
#include <string>
#include <vector>

namespace platform::forms {

// The arguments that make the application object open the X server of
// DISPLAY ("-platform xcb"); none when a platform other than Wayland was set
// explicitly (QT_QPA_PLATFORM, such as the tests' offscreen one), which is
// left as it is. nullopt when there is no X server to open: DISPLAY is unset
// or names a server that does not answer.
std::optional<std::vector<std::string>> DisplayPlatformArguments();

// Says that the program has no X server to run on: one line on standard
// error, and a message box where the desktop can show one without X (a
// Wayland session with Qt's Wayland platform installed).
void ReportNoDisplay();

}  // namespace platform::forms
