#pragma once
// The runtime helpers that the program's units use: the base exception, text
// and file-name helpers. Texts are 8-bit strings in the system code page,
// which on this desktop is UTF-8.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// The base of every exception the program raises or reports. `Message` is
// what the application's error box shows.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : Message(std::move(message)) {}
  const char* what() const noexcept override { return Message.c_str(); }
  std::string Message;
};

// A window or other desktop resource could not be made.
class EOutOfResources : public Exception {
 public:
  using Exception::Exception;
};

// The silent exception: an operation given up because a newer one took its
// place (a text page load that a later drop or copy superseded). Nothing is
// shown for it.
class EAbort : public Exception {
 public:
  using Exception::Exception;
};

// A file could not be read or written.
class EInOutError : public Exception {
 public:
  using Exception::Exception;
};

std::string IntToStr(std::int64_t value);

// A wide text (file names of the speech component) as UTF-8, and back. A
// name's bytes that are not UTF-8 go through unchanged (platform/text/utf8.h).
std::string UTF8Encode(const std::wstring& s);
std::wstring UTF8Decode(const std::string& s);

// ASCII A-Z to a-z; every other byte unchanged.
std::string LowerCase(std::string_view s);

// Case-insensitive comparison of two texts (letters of the locale compared
// without regard to case): 0 when equal, <0 or >0 otherwise.
int AnsiCompareText(const std::string& a, const std::string& b);

// File names. The path separators are "/" (and, for names that come from
// elsewhere, "\" and ":" as drive separators).
std::string ExtractFilePath(const std::string& fileName);  // folder with its trailing separator
std::string ExtractFileName(const std::string& fileName);  // name without folder
std::string ExtractFileExt(const std::string& fileName);   // from the last "." after the last separator, dot included
std::string ChangeFileExt(const std::string& fileName, const std::string& ext);
// An existing regular file (not a folder, FIFO, socket or device).
bool FileExists(const std::string& fileName);
// The process's current folder, without a trailing separator (its bytes as the
// file system has them); empty when it cannot be told (it was removed).
std::string GetCurrentDir();
