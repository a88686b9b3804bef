#pragma once
// The encodings Japanese text files come in: one table, used by the decoder's
// tests, the dropped-file tests and the command-line tests alike, so that
// every level is tried on the same rows.

#include <string>
#include <vector>

#include "tests/support/testing.h"

namespace testing_support {

struct EncodedText {
  const char* name;      // for the test's trace
  const char* fileName;  // a name to save the bytes under
  std::string bytes;
  const char* encoding;  // the encoding the reader should tell from the bytes
};

// `utf8` in each encoding, UTF-8 first.
inline std::vector<EncodedText> EveryJapaneseEncoding(const std::string& utf8) {
  return {
      {"UTF-8", "utf8.txt", utf8, "UTF-8"},
      {"UTF-8 with BOM", "utf8bom.txt", "\xEF\xBB\xBF" + utf8, "UTF-8"},
      {"UTF-16LE with BOM", "utf16le.txt", "\xFF\xFE" + Encode(utf8, "UTF-16LE"), "UTF-16LE"},
      {"UTF-16BE with BOM", "utf16be.txt", "\xFE\xFF" + Encode(utf8, "UTF-16BE"), "UTF-16BE"},
      {"UTF-16LE without BOM", "utf16-no-bom.txt", Encode(utf8, "UTF-16LE"), "UTF-16LE"},
      {"CP932", "sjis.txt", Encode(utf8, "CP932"), "CP932"},
      {"EUC-JP", "eucjp.txt", Encode(utf8, "EUC-JP"), "EUC-JP"},
  };
}

}  // namespace testing_support
