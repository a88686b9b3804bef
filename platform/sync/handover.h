#pragma once
// What a later start of the program hands to the running one, the process
// that holds a named lock (sync.h): a file name to read, or an action to take
// (read the selection, stop, ...). Both travel over a socket beside the lock
// file, in the user's own lock folder: the socket is open to its owner only,
// and each side checks that the other runs as the same user, so no other
// user's program can hand or take anything.
//
// The holder reads what comes on a thread of its own, each sender with its own
// deadline: a sender that connects and says nothing, or says too much, never
// holds up the GUI thread nor any other sender. Every message (its kind and
// its text) is at most MaxHandedBytes long; a longer one is refused unread.

#include <cstddef>
#include <functional>
#include <string>

namespace platform::sync {

// The longest message: one byte for its kind and up to 4095 of text, as long
// as the longest path the file system takes.
constexpr std::size_t MaxHandedBytes = 4096;

// Starts taking what is handed to the holder of `name`, which this process
// must hold (CreateMutexA took it). Each file name is given to `takeFile`, each
// action name to `takeAction`, on the GUI thread, in the order they arrived
// whole; the answer (taken or refused) goes back to the later start, which
// waits for it, so both must return at once (leave the work to a later turn
// of the event loop). A null function refuses everything of its kind. False
// when the channel cannot be opened (no lock folder, an invalid name, a
// socket error): later starts then cannot hand anything to this process. A
// second call replaces the first.
bool TakeHandedFiles(const char* name, std::function<bool(const std::string& file)> takeFile,
                     std::function<bool(const std::string& action)> takeAction = nullptr);

// Stops taking and removes the socket.
void StopTakingHandedFiles();

// Hands `file` to the process that holds `name` and waits (a few seconds at
// most) for its answer. True when it took the name; false when it refused
// it, nobody of this user takes names there, the other side runs as another
// user, it did not answer in time, or the name is empty or too long.
bool HandFileToHolder(const char* name, const std::string& file);

enum class HandOutcome {
  kTaken,     // the holder took it
  kRefused,   // the holder refused it, did not answer in time, or it could not be sent
  kNoHolder,  // nobody takes anything there: no program of this user runs
};

// Hands the action `action` to the process that holds `name` and waits (a few
// seconds at most) for its answer. Needs no display.
HandOutcome HandActionToHolder(const char* name, const std::string& action);

}  // namespace platform::sync
