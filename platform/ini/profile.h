#pragma once
// The profile functions: named values in INI files.
//
// An INI file is a text file of lines. A line whose first non-blank character is
// "[" opens a section named by the text up to the next "]" (or the end of the
// line); a line with "=" in a section is a value line, its key the text before
// the first "=" and its value the text after it, both without the blanks around
// them. Section and key names are matched without regard to case; the first
// matching section and, in it, the first matching key count. Lines end with LF
// or CR LF; every other line (comments, blank lines, text before the first
// section) is kept as it is.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win/winapi.h"

using DWORD = std::uint32_t;

// Copies the value of `KeyName` in section `AppName` of `FileName`, or
// `Default` (nullptr: "") when the file, the section or the key is missing or
// the file cannot be read (a folder, a device, a file over 64 MiB, no
// permission, a file or a link of another user: LocateUserFile), into
// `ReturnedString`: at most `Size` - 1 bytes and a
// terminating NUL. Returns the number of bytes copied without the NUL; a
// result of `Size` - 1 means the text may have been cut. Never blocks on a
// FIFO or a device, never throws.
DWORD GetPrivateProfileStringA(const char* AppName, const char* KeyName, const char* Default, char* ReturnedString,
                               DWORD Size, const char* FileName);

// Sets the value of `KeyName` in section `AppName` of `FileName` to `String`:
// replaces the value line of a key that exists (keeping the key's spelling in
// the file), adds a missing key after the last value line of its section (right
// after the section line when it has none), and adds a missing section with the
// key at the end of the file, which is created when missing. Lines written end
// with CR LF; every other byte of the file stays as it was.
//
// The file is replaced as a whole: a new file is written beside it, flushed to
// the disk and renamed over the old one, keeping the old file's permissions and
// owner, so the file on disk is always either the old or the new one. A file
// that its permissions keep from being written (one the user made read-only)
// is left as it is, also for root. The new file is locked while it is
// written: the ones a killed writer left (".<name>.<pid>-<n>.tmp", held by no
// one) are removed by the next write, or RemoveStaleProfileFiles. The
// user's own symbolic link is followed, and its target replaced; a file or a
// link of another user, or a link to another user's file, is not written
// (LocateUserFile). An existing file that may be written in a folder that may
// not is rewritten in place instead.
//
// Returns nonzero on success; 0 when the file cannot be read or written (its
// folder is missing or not writable, the name is a folder or a device, the disk
// is full), when a name is empty or nullptr, or when a name or the value holds a
// line break, the section name a "]", or the key an "=" or a leading "[" (names
// that would not read back). The file is then unchanged. Never throws.
BOOL WritePrivateProfileStringA(const char* AppName, const char* KeyName, const char* String, const char* FileName);

// One value of WritePrivateProfileValues.
struct ProfileValue {
  std::string section, key, value;
};

// Sets all `Values` (in their order, as WritePrivateProfileStringA sets one)
// in one replacement of `FileName`: the file on the disk holds all of them or
// none, whenever the process is killed. Returns 0, changing nothing, when any
// of them could not be written or the file cannot be written.
BOOL WritePrivateProfileValues(const std::vector<ProfileValue>& Values, const char* FileName);

// Removes the temporary files that writes to `FileName` left when their
// process was killed before its rename (none that a running writer holds).
void RemoveStaleProfileFiles(const char* FileName);
