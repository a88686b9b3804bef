#pragma once
// Text files as users have them, made into the program's internal UTF-8.
//
// Japanese text files come in several encodings: UTF-8 (with or without a
// byte order mark), UTF-16 (Notepad), Shift-JIS / CP932 (older Windows tools)
// and EUC-JP (mail, the web). DecodeText takes the raw bytes of such a file and
// finds out which one it is:
//
//  1. A byte order mark decides: EF BB BF is UTF-8, FF FE UTF-16LE, FE FF
//     UTF-16BE. The mark is dropped.
//  2. Otherwise bytes that are valid UTF-8 are UTF-8.
//  3. Otherwise UTF-16 without a mark, CP932 and EUC-JP are told apart by the
//     bytes' statistics; when nothing is recognised, CP932 is taken, the
//     Japanese desktop's traditional encoding.
//
// Byte sequences that are invalid in the chosen encoding become U+FFFD, so the
// text is always valid UTF-8 whatever the bytes were; line ends are left as
// they are. Safe on any thread; nothing is shared.

#include <atomic>
#include <cstddef>
#include <limits>
#include <string>

// How far decoding may go. A decoding that hits a limit gives up within a
// step of about a megabyte, with an empty text.
struct DecodeLimits {
  // The longest text taken, in bytes of UTF-8: CP932 half-width kana grow to
  // three times their size.
  std::size_t maxSize = std::numeric_limits<std::size_t>::max();
  // When set (from any thread), decoding gives up: its result is no longer
  // wanted.
  const std::atomic<bool>* stop = nullptr;
};

struct DecodedText {
  // False when the bytes are not text: they hold NUL characters (a program,
  // a picture, a document of an office suite). `utf8` is empty then.
  bool isText = false;
  // The text would be longer than DecodeLimits::maxSize; `isText` is false.
  bool tooLong = false;
  // DecodeLimits::stop was set; `isText` is false.
  bool stopped = false;
  // The text in UTF-8, without a byte order mark.
  std::string utf8;
  // What the bytes were: "UTF-8", "UTF-16LE", "UTF-16BE", "CP932" or "EUC-JP".
  std::string encoding;
};

// Decodes `bytes` (taken by value: UTF-8 input is moved, not copied). Empty
// input, or a byte order mark alone, is an empty text.
DecodedText DecodeText(std::string bytes, const DecodeLimits& limits = {});
