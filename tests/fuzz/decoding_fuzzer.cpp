// Any bytes a file may hold: the decoder must give valid UTF-8 for them, and
// neither crash nor read out of bounds (the fuzzer builds with AddressSanitizer).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/text/decoding.h"
#include "tests/support/well_formed_utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const DecodedText text = DecodeText(std::string(reinterpret_cast<const char*>(data), size));
  if (!testing_support::WellFormedUtf8(text.utf8)) std::abort();
  if (!text.isText && !text.utf8.empty()) std::abort();
  // A limit of a quarter of the input is kept whatever the encoding.
  const DecodedText limited = DecodeText(std::string(reinterpret_cast<const char*>(data), size), {size / 4, nullptr});
  if (limited.utf8.size() > size / 4) std::abort();
  return 0;
}
