#pragma once
// File names handed from a later start of the program to the running one, the
// process that holds a named lock (sync.h). They travel over a socket beside
// the lock file, in the user's own lock folder: the socket is open to its
// owner only, and each side checks that the other runs as the same user, so
// no other user's program can hand or take a name. Names of any length go
// through whole.

#include <functional>
#include <string>

namespace platform::sync {

// Starts taking the names handed to the holder of `name`, which this process
// must hold (CreateMutexA took it). Each name is given to `take` on the GUI
// thread, in the order they came; its answer (taken or refused) goes back to
// the later start, which waits for it, so `take` must return at once (leave
// the work to a later turn of the event loop). False when the channel cannot
// be opened (no lock folder, an invalid name, a socket error): later starts
// then cannot hand names to this process. A second call replaces the first.
bool TakeHandedFiles(const char* name, std::function<bool(const std::string& file)> take);

// Stops taking names and removes the socket.
void StopTakingHandedFiles();

// Hands `file` to the process that holds `name` and waits (a few seconds at
// most) for its answer. True when it took the name; false when it refused
// it, nobody of this user takes names there, the other side runs as another
// user, or it did not answer in time.
bool HandFileToHolder(const char* name, const std::string& file);

}  // namespace platform::sync
