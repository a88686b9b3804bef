#pragma once
// Named locks between processes of one user (the desktop's named mutexes),
// and the calling thread's last error.
//
// A name is held by the handle that created it, until that handle is closed or
// its process ends, however it ends: the kernel lets go of a dead process's
// hold, so a crashed program never keeps the next start from running. Names
// belong to the user: another user's program cannot hold or probe them.
//
// Handles got from OpenMutexA, and from a CreateMutexA that found the name
// already held, only refer to the name; they do not keep it held.
// No thread ever waits on one of these locks.

#include <cstdint>
#include <string>

#include "platform/win/winapi.h"

using DWORD = std::uint32_t;
struct SECURITY_ATTRIBUTES;  // accepted and ignored: names are always per user

constexpr DWORD MUTEX_ALL_ACCESS = 0x001F0001;

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;

// The error of the calling thread's last failing call (and ERROR_ALREADY_EXISTS
// after a CreateMutexA that found the name held).
DWORD GetLastError();
void SetLastError(DWORD error);

// A handle to the held name `name`, or null when no handle of any process holds
// it (ERROR_FILE_NOT_FOUND) or the name is not valid (ERROR_INVALID_NAME: empty,
// longer than 200 bytes, containing "/" or being "." or "..").
// `desiredAccess` and `inheritHandle` are accepted and ignored; handles are
// never inherited by child processes.
HANDLE OpenMutexA(DWORD desiredAccess, BOOL inheritHandle, const char* name);

// Takes the name and returns a handle that holds it (last error
// ERROR_SUCCESS). When the name is already held, returns a handle that does not
// hold it, with last error ERROR_ALREADY_EXISTS: taking the name is the test, so
// of two programs that start at the same moment exactly one holds it.
// Null on failure: an invalid name (ERROR_INVALID_NAME) or no usable lock
// folder (ERROR_ACCESS_DENIED). `initialOwner` is ignored.
HANDLE CreateMutexA(SECURITY_ATTRIBUTES* attributes, BOOL initialOwner, const char* name);

// Closes a handle from OpenMutexA or CreateMutexA; a holding handle lets the
// name go. False (ERROR_INVALID_HANDLE) for a handle that is not open.
BOOL CloseHandle(HANDLE handle);

namespace platform::sync {
// The folder the lock files live in: $XDG_RUNTIME_DIR/quilltalk-locks, or,
// without a runtime folder or when that one cannot be trusted,
// quilltalk-locks in the user's cache folder ($XDG_CACHE_HOME, else
// ~/.cache), which only the user can write. Created with mode 0700; a folder
// that is not the user's own, is a link or is open to others is refused, and
// so is one whose path leaves no room for a hand-over socket (a socket path
// holds 107 bytes). Empty when no usable folder can be had: CreateMutexA then
// fails with ERROR_ACCESS_DENIED.
std::string LockFolder();
}  // namespace platform::sync
