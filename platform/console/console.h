#pragma once
// A run of the program without a display (saving speech to a file from a
// terminal or a script): the event loop that carries the speech engine's
// notifications and timers, and nothing of the window system.

namespace platform::console {

// Makes the event loop (and the object model the speech component uses) ready.
// Touches no display: works with DISPLAY and WAYLAND_DISPLAY unset. Calling it
// again does nothing. A file-size limit (RLIMIT_FSIZE) then makes a write fail
// with EFBIG, which the writer reports, instead of ending the process.
void Initialize();

// Runs the event loop until Quit; returns the status Quit was given.
int Run();

// Ends Run with `status`. Called before Run, Run returns at once.
void Quit(int status);

// True when standard error is a terminal (not a pipe or a file).
bool StandardErrorIsTerminal();

// The terminal's width in columns for standard error; 80 when it does not say.
int TerminalColumns();

}  // namespace platform::console
