#pragma once
// An independent check of well-formed UTF-8 for the tests and the fuzzer,
// written from the Unicode standard's table rather than taken from the
// program's own codec, so that the codec is not judged by itself.

#include <cstddef>
#include <string>

namespace testing_support {

// Whether `s` is well-formed UTF-8 (the Unicode standard's table of byte
// sequences: no overlong forms, no surrogates, nothing above U+10FFFF).
inline bool WellFormedUtf8(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  auto inRange = [&](std::size_t i, unsigned lo, unsigned hi) { return i < n && p[i] >= lo && p[i] <= hi; };
  for (std::size_t i = 0; i < n;) {
    const unsigned c = p[i];
    if (c <= 0x7F) {
      i += 1;
    } else if (c >= 0xC2 && c <= 0xDF && inRange(i + 1, 0x80, 0xBF)) {
      i += 2;
    } else if (c >= 0xE0 && c <= 0xEF && inRange(i + 1, c == 0xE0 ? 0xA0 : 0x80, c == 0xED ? 0x9F : 0xBF) &&
               inRange(i + 2, 0x80, 0xBF)) {
      i += 3;
    } else if (c >= 0xF0 && c <= 0xF4 && inRange(i + 1, c == 0xF0 ? 0x90 : 0x80, c == 0xF4 ? 0x8F : 0xBF) &&
               inRange(i + 2, 0x80, 0xBF) && inRange(i + 3, 0x80, 0xBF)) {
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace testing_support
