#pragma once
// Reading a text file whole, as the text page and the command line need it.

#include <atomic>
#include <cstddef>
#include <string>

// Files beyond this size are refused: reading them aloud would take weeks. The
// text they decode to is held to the same size.
constexpr std::size_t kMaxTextFileSize = std::size_t{512} << 20;

// Reads `fileName` to its end and decodes it to UTF-8 (DecodeText). Safe on
// any thread. Raises EInOutError, its message naming the file:
//  - "\"...\" を開けません（reason）" when it cannot be opened (missing, no
//    permission, a folder, a FIFO, a socket or a device: only regular files
//    are read, and opening never waits for a writer);
//  - "\"...\" を読めません（reason）" when reading fails;
//  the usual reasons in Japanese whatever the user's language, rarer ones as
//  the system words them;
//  - "... は大きすぎます" beyond kMaxTextFileSize;
//  - "... はテキストファイルではありません" when the bytes are not text.
// A file that shrinks or grows while it is read is taken as far as it went.
// When `stop` is set (from another thread), reading and decoding give up
// within a few milliseconds and raise EAbort: the text is no longer wanted.
std::string ReadTextFile(const std::string& fileName, const std::atomic<bool>* stop = nullptr);

// Standard input read to its end and decoded the same way as a file: a pipe,
// a terminal or a redirected file alike. `failure` says why there is no text.
struct StandardInputText {
  enum class Failure { None, Unreadable, TooLong, NotText };
  Failure failure = Failure::None;
  int error = 0;  // errno, when Unreadable
  std::string utf8;
};
StandardInputText ReadStandardInputText();
