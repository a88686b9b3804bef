#pragma once
// A short notice beside the program's tray icon: a few lines that the user
// reads in passing, with nothing to answer (not a message box).

#include <string>

#include "platform/win/winapi.h"

namespace platform::shell {

// The title of a notice's window (what a test or a window list sees).
extern const char* const kNoticeTitle;

// Shows `text` for about ten seconds, or until it is clicked, in a small window
// under the tray icon that `wnd` and `id` name (at the screen's top right
// corner while the tray has not placed the icon). Returns at once; a new notice
// replaces one still shown.
void ShowTrayNotice(HWND wnd, UINT id, const std::string& text);

// Shows `text` through the desktop's own notifications (GNOME Shell and KDE
// Plasma serve org.freedesktop.Notifications), for a desktop without a tray.
// False, and nothing shown, where the session has none. Returns at once.
bool ShowDesktopNotice(const std::string& text);

}  // namespace platform::shell
