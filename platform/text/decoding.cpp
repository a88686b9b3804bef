#include "platform/text/decoding.h"

#include <iconv.h>
#include <uchardet/uchardet.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/text/utf8.h"

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Long loops look at the limits once per step of this many bytes: a
// superseded load then ends within a millisecond or so.
constexpr std::size_t kStep = std::size_t{1} << 20;

// Raised inside to leave the decoding from wherever it is.
struct Stopped {};
struct TooLong {};

void checkStop(const DecodeLimits& limits) {
  if (limits.stop && limits.stop->load(std::memory_order_relaxed)) throw Stopped{};
}

void checkSize(std::size_t size, const DecodeLimits& limits) {
  if (size > limits.maxSize) throw TooLong{};
}

bool startsWith(const std::string& bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() && std::string_view(bytes).substr(0, prefix.size()) == prefix;
}

// Length of the valid UTF-8 sequence at `p` (1 to 4), or 0 when it is invalid
// or cut short by the end.
std::size_t utf8SequenceAt(const unsigned char* p, std::size_t left) {
  if (p[0] < 0x80) return 1;
  const platform::text::Utf8Character c = platform::text::CharacterAt(
      std::string_view(reinterpret_cast<const char*>(p), std::min<std::size_t>(left, 4)), 0);
  return c.valid ? c.length : 0;
}

// How many bytes at `p`, which are no valid sequence, make one bad character:
// the maximal subpart, as everywhere text is read.
std::size_t badSequenceLength(const unsigned char* p, std::size_t left) {
  return platform::text::CharacterAt(std::string_view(reinterpret_cast<const char*>(p), std::min<std::size_t>(left, 4)),
                                     0)
      .length;
}

// Whether `bytes` are UTF-8. A sequence cut short at the very end (a file cut
// in the middle of a character) still counts: it is replaced by U+FFFD.
bool isUtf8(std::string& bytes, const DecodeLimits& limits) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  std::size_t nextCheck = kStep;
  while (i < size) {
    if (i >= nextCheck) {
      checkStop(limits);
      nextCheck = i + kStep;
    }
    // ASCII runs, eight bytes at a time: most text is mostly ASCII.
    while (i + 8 <= size && i < nextCheck) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= size) break;
    const std::size_t n = utf8SequenceAt(p + i, size - i);
    if (n == 0) {
      // A lead byte whose continuation bytes, as far as they go, are right but
      // the file ends: a cut character.
      std::size_t j = i + 1;
      while (j < size && (p[j] & 0xC0) == 0x80) ++j;
      const bool lead = p[i] >= 0xC2 && p[i] <= 0xF4;
      if (lead && j == size && j - i < 4) {
        bytes.resize(i);
        bytes += kReplacement;
        return true;
      }
      return false;
    }
    i += n;
  }
  return true;
}

// `text` with every byte that does not begin a valid UTF-8 sequence replaced
// by U+FFFD (a lead byte with the continuation bytes that fit it counts as
// one). Valid text is returned as it came, without a copy.
std::string repairUtf8(std::string text, const DecodeLimits& limits) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = 0;
  std::size_t nextCheck = kStep;
  // Up to the first invalid sequence, the text is taken as it is.
  while (i < size) {
    if (i >= nextCheck) {
      checkStop(limits);
      nextCheck = i + kStep;
    }
    const std::size_t n = utf8SequenceAt(p + i, size - i);
    if (n == 0) break;
    i += n;
  }
  if (i == size) return text;
  std::string out(text, 0, i);
  while (i < size) {
    if (i >= nextCheck) {
      checkStop(limits);
      checkSize(out.size(), limits);
      nextCheck = i + kStep;
    }
    const std::size_t n = utf8SequenceAt(p + i, size - i);
    if (n > 0) {
      out.append(text, i, n);
      i += n;
      continue;
    }
    out += kReplacement;
    i += badSequenceLength(p + i, size - i);
  }
  checkSize(out.size(), limits);
  return out;
}

// How much the bytes look like UTF-16 text of a Japanese user, read in one
// byte order: the share of code units that are ASCII text, kana, kanji, CJK
// punctuation, full-width forms or the common symbols, and the share of kana.
struct Utf16Look {
  double plausible = 0;
  double kana = 0;
};

Utf16Look lookAsUtf16(const std::string& bytes, bool bigEndian, const DecodeLimits& limits) {
  const std::size_t units = bytes.size() / 2;
  if (units == 0) return {};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t plausible = 0, kana = 0;
  for (std::size_t i = 0; i < units; ++i) {
    if (i % kStep == kStep - 1) checkStop(limits);
    const unsigned u = bigEndian ? (p[2 * i] << 8 | p[2 * i + 1]) : (p[2 * i + 1] << 8 | p[2 * i]);
    const bool ascii = u == 0x09 || u == 0x0A || u == 0x0D || (u >= 0x20 && u <= 0x7E);
    const bool cjk = (u >= 0x3000 && u <= 0x30FF) || (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0xFF01 && u <= 0xFFEF);
    const bool symbol = (u >= 0xA0 && u <= 0xFF) || (u >= 0x2000 && u <= 0x206F) || (u >= 0x2190 && u <= 0x27BF);
    if (ascii || cjk || symbol) ++plausible;
    if (u >= 0x3040 && u <= 0x30FF) ++kana;
  }
  return {static_cast<double>(plausible) / static_cast<double>(units),
          static_cast<double>(kana) / static_cast<double>(units)};
}

// "UTF-16LE", "UTF-16BE" or nothing: whether bytes without a byte order mark
// are UTF-16. Almost every code unit must be a character of Japanese text, and
// the other byte order must look worse.
const char* utf16WithoutBom(const std::string& bytes, double minKana, const DecodeLimits& limits) {
  if (bytes.size() < 2 || bytes.size() % 2 != 0) return nullptr;
  const Utf16Look le = lookAsUtf16(bytes, false, limits);
  const Utf16Look be = lookAsUtf16(bytes, true, limits);
  constexpr double kPlausible = 0.95;
  if (le.plausible >= kPlausible && le.plausible > be.plausible && le.kana >= minKana) return "UTF-16LE";
  if (be.plausible >= kPlausible && be.plausible > le.plausible && be.kana >= minKana) return "UTF-16BE";
  return nullptr;
}

// "CP932", "EUC-JP" or nothing, as uchardet (Mozilla's detector) sees the
// bytes. The first megabytes decide: a text does not change its encoding
// halfway.
const char* detectJapanese(const std::string& bytes, const DecodeLimits& limits) {
  uchardet_t detector = uchardet_new();
  if (!detector) return nullptr;
  constexpr std::size_t kSample = 4u << 20;
  constexpr std::size_t kPiece = 256u << 10;
  const std::size_t sample = std::min(bytes.size(), kSample);
  for (std::size_t at = 0; at < sample; at += kPiece) {
    if (limits.stop && limits.stop->load(std::memory_order_relaxed)) {
      uchardet_delete(detector);
      throw Stopped{};
    }
    uchardet_handle_data(detector, bytes.data() + at, std::min(kPiece, sample - at));
  }
  uchardet_data_end(detector);
  const std::string charset = uchardet_get_charset(detector);
  uchardet_delete(detector);
  if (charset == "SHIFT_JIS" || charset == "WINDOWS-31J" || charset == "CP932") return "CP932";
  if (charset == "EUC-JP") return "EUC-JP";
  return nullptr;
}

// Closes the converter however the conversion ends.
struct Converter {
  explicit Converter(const char* from) : cd(iconv_open("UTF-8", from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }
  iconv_t cd;
};

// Converts with glibc's iconv; a sequence that is invalid in `from` becomes
// U+FFFD and decoding goes on behind it. What iconv gives is checked once
// more: the text must be valid UTF-8 whatever the converter let through.
std::string convertText(const std::string& bytes, std::size_t offset, const char* from, const DecodeLimits& limits) {
  std::string out;
  Converter converter(from);
  if (!converter.ok()) return out;
  const iconv_t cd = converter.cd;
  const std::size_t unit = std::strncmp(from, "UTF-16", 6) == 0 ? 2 : 1;
  out.reserve(std::min((bytes.size() - offset) * 3 / 2, limits.maxSize) + 16);
  char buffer[64 * 1024];
  char* in = const_cast<char*>(bytes.data()) + offset;
  std::size_t inLeft = bytes.size() - offset;
  while (inLeft > 0) {
    checkStop(limits);
    checkSize(out.size(), limits);
    char* o = buffer;
    std::size_t oLeft = sizeof buffer;
    const std::size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
    out.append(buffer, static_cast<std::size_t>(o - buffer));
    if (r != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    // EILSEQ: an invalid sequence; EINVAL: one cut short by the end.
    out += kReplacement;
    const std::size_t skip = errno == EINVAL ? inLeft : std::min(unit, inLeft);
    in += skip;
    inLeft -= skip;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  checkSize(out.size(), limits);
  return repairUtf8(std::move(out), limits);
}

DecodedText decoded(std::string utf8, const char* encoding) {
  DecodedText result;
  // A NUL character in the decoded text: not text (the speech engine would
  // stop at it, and the text page cannot show it).
  if (utf8.find('\0') != std::string::npos) return result;
  result.isText = true;
  result.utf8 = std::move(utf8);
  result.encoding = encoding;
  return result;
}

DecodedText decodeWithin(std::string bytes, const DecodeLimits& limits) {
  auto convert = [&limits](const std::string& b, std::size_t offset, const char* from) {
    return convertText(b, offset, from, limits);
  };
  if (startsWith(bytes, "\xEF\xBB\xBF")) {
    bytes.erase(0, 3);
    // Bytes after the mark that are not UTF-8 are replaced, never passed on:
    // the text must be valid UTF-8 for everything that reads it later.
    if (!isUtf8(bytes, limits)) return decoded(repairUtf8(std::move(bytes), limits), "UTF-8");
    checkSize(bytes.size(), limits);
    return decoded(std::move(bytes), "UTF-8");
  }
  if (startsWith(bytes, "\xFF\xFE")) return decoded(convert(bytes, 2, "UTF-16LE"), "UTF-16LE");
  if (startsWith(bytes, "\xFE\xFF")) return decoded(convert(bytes, 2, "UTF-16BE"), "UTF-16BE");

  const bool hasNul = std::memchr(bytes.data(), 0, bytes.size()) != nullptr;
  if (hasNul) {
    // Only UTF-16 holds NUL bytes in text (the high byte of every ASCII letter).
    if (const char* utf16 = utf16WithoutBom(bytes, 0.0, limits)) return decoded(convert(bytes, 0, utf16), utf16);
    return {};
  }
  // Kana in UTF-16LE are bytes like "B0D0" that pass for ASCII: every other
  // byte is "0". Text that is mostly kana that way is UTF-16, not ASCII.
  if (const char* utf16 = utf16WithoutBom(bytes, 0.5, limits)) return decoded(convert(bytes, 0, utf16), utf16);
  if (isUtf8(bytes, limits)) {
    checkSize(bytes.size(), limits);
    return decoded(std::move(bytes), "UTF-8");
  }
  checkStop(limits);
  if (const char* japanese = detectJapanese(bytes, limits)) return decoded(convert(bytes, 0, japanese), japanese);
  if (const char* utf16 = utf16WithoutBom(bytes, 0.0, limits)) return decoded(convert(bytes, 0, utf16), utf16);
  return decoded(convert(bytes, 0, "CP932"), "CP932");
}

}  // namespace

DecodedText DecodeText(std::string bytes, const DecodeLimits& limits) {
  DecodedText result;
  try {
    return decodeWithin(std::move(bytes), limits);
  } catch (const Stopped&) {
    result.stopped = true;
  } catch (const TooLong&) {
    result.tooLong = true;
  }
  return result;
}
