#pragma once
// The end of the desktop session as the program sees it: SIGTERM or SIGHUP
// (what a session end or a logout sends), or the session manager asking the
// program to save its data before the session goes.

#include <functional>

namespace platform::session {

// Calls `ended` on the GUI thread, once, when the session ends; afterwards
// open message boxes and menus are closed so that nothing waits for the user,
// and the message loop is asked to end. Needs the application object
// (Application->Initialize). One handler at a time; an empty one restores the
// signals' default action.
void SetSessionEndHandler(std::function<void()> ended);

}  // namespace platform::session
