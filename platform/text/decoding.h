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
// Byte sequences that are invalid in the chosen encoding become U+FFFD; line
// ends are left as they are. Safe on any thread; nothing is shared.

#include <string>

struct DecodedText {
  // False when the bytes are not text: they hold NUL characters (a program,
  // a picture, a document of an office suite). `utf8` is empty then.
  bool isText = false;
  // The text in UTF-8, without a byte order mark.
  std::string utf8;
  // What the bytes were: "UTF-8", "UTF-16LE", "UTF-16BE", "CP932" or "EUC-JP".
  std::string encoding;
};

// Decodes `bytes` (taken by value: UTF-8 input is moved, not copied). Empty
// input, or a byte order mark alone, is an empty text.
DecodedText DecodeText(std::string bytes);
