// Any bytes a file may hold: the decoder must give valid UTF-8 for them, and
// neither crash nor read out of bounds (the fuzzer builds with AddressSanitizer).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/text/decoding.h"

namespace {

bool wellFormedUtf8(const std::string& s) {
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const DecodedText text = DecodeText(std::string(reinterpret_cast<const char*>(data), size));
  if (!wellFormedUtf8(text.utf8)) std::abort();
  if (!text.isText && !text.utf8.empty()) std::abort();
  // A limit of a quarter of the input is kept whatever the encoding.
  const DecodedText limited = DecodeText(std::string(reinterpret_cast<const char*>(data), size), {size / 4, nullptr});
  if (limited.utf8.size() > size / 4) std::abort();
  return 0;
}
