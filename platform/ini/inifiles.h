#pragma once
// The INI-file class: named values in sections of a text file, read and written
// one value at a time through the profile functions (profile.h). Nothing is
// read when the object is made, and nothing is held open: every read looks at
// the file as it is on the disk, and every write replaces it at once (or, for
// values written together, once for all of them: BeginUpdate).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/vcl/classes.h"
#include "platform/vcl/sysutils.h"

// A write to an INI file failed. The message is "<file> に書き込めません".
class EIniFileException : public Exception {
 public:
  using Exception::Exception;
};

class TIniFile : public TObject {
 public:
  // Opens nothing: a missing file is no error until a write cannot create it.
  explicit TIniFile(std::string FileName);

  const std::string& FileName() const { return fileName_; }

  // The value text of `Ident` in `Section`, or `Default` when the file, the
  // section or the key is missing or the file cannot be read.
  std::string ReadString(const std::string& Section, const std::string& Ident, const std::string& Default) const;

  // The value of `Ident` in `Section` when its whole text is one integer:
  // decimal with an optional sign, within the signed 32-bit range; or "$" or
  // "0x" and one to eight hexadecimal digits, taken as the 32-bit pattern
  // ("$FFFFFFFF" is -1). Anything else (missing, empty, trailing characters,
  // out of range) gives `Default`.
  std::int32_t ReadInteger(const std::string& Section, const std::string& Ident, std::int32_t Default) const;

  // Sets `Ident` in `Section` (see WritePrivateProfileStringA for where it
  // goes). Raises EIniFileException when the file cannot be written; the file
  // then stays as it was before this call.
  void WriteString(const std::string& Section, const std::string& Ident, const std::string& Value);
  // Writes the value as decimal text, "-" before a negative number.
  void WriteInteger(const std::string& Section, const std::string& Ident, std::int32_t Value);

  // From here on the writes are collected rather than made, until UpdateFile
  // puts them all in the file in one replacement: the file on the disk then
  // holds all of them or none, whenever the program is killed. Writes still
  // collected when the object goes are dropped.
  void BeginUpdate();
  // Writes what was collected since BeginUpdate (and writes at once again
  // after it). Raises EIniFileException when the file cannot be written, or
  // any of the values could not be; the file then stays as it was.
  void UpdateFile();

 private:
  std::string fileName_;
  bool collecting_ = false;
  std::vector<std::array<std::string, 3>> collected_;  // section, key, value
};
