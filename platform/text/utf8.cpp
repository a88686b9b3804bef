/*
 * Converts between UTF-8 bytes and code points, with one strict check, sequenceAt, deciding
 * everywhere what counts as valid. The two directions of conversion treat bad input losslessly:
 * each bad byte becomes its own lone surrogate and is turned back on the way out. CharacterAt
 * instead merges a broken start into one U+FFFD, and the length and step-back functions build on
 * it. The loops advance by the length they are given, never zero, so they end on any bytes.
 */
#include "platform/text/utf8.h"

#include <cstdint>
#include <cstdio>

namespace platform::text {
namespace {

constexpr char32_t kByteBase = 0xDC00;  // + a byte of 0x80..0xFF

// The length of the valid UTF-8 sequence at `i`, and its code point; 0 when
// the byte there starts none (overlong forms, surrogates and code points past
// U+10FFFF are not valid).
std::size_t sequenceAt(std::string_view s, std::size_t i, char32_t& cp) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t len;
  char32_t min;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    len = 2, min = 0x80, cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, min = 0x800, cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, min = 0x10000, cp = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid; this must come before the loop, which
  // reads up to s[i + len - 1].
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

template <typename Char>
std::basic_string<Char> decode(std::string_view bytes) {
  std::basic_string<Char> out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t cp;
    if (const std::size_t len = sequenceAt(bytes, i, cp)) {
      out.push_back(static_cast<Char>(cp));
      i += len;
    } else {
      // Only bytes from 0x80 up get here, since ASCII is accepted above. One byte is consumed and
      // the next is tried afresh: E3 81 41 gives U+DCE3, U+DC81, 'A'.
      out.push_back(static_cast<Char>(kByteBase + static_cast<unsigned char>(bytes[i])));
      ++i;
    }
  }
  return out;
}

template <typename Char>
std::string encode(std::basic_string_view<Char> text) {
  std::string out;
  out.reserve(text.size());
  for (Char ch : text) {
    const auto c = static_cast<std::uint32_t>(ch);
    if (c >= kByteBase + 0x80 && c <= kByteBase + 0xFF) {
      out += static_cast<char>(c - kByteBase);
    } else {
      AppendUtf8(out, static_cast<char32_t>(c));
    }
  }
  return out;
}

}  // namespace

Utf8Character CharacterAt(std::string_view text, std::size_t at) {
  char32_t cp;
  if (const std::size_t len = sequenceAt(text, at, cp)) return {len, cp, true};
  // The longest start of a valid sequence: the second byte's range excludes
  // overlong forms, surrogates and code points past U+10FFFF.
  const auto c = static_cast<unsigned char>(text[at]);
  // Stays 0 for bytes that can start no sequence: 80..C1 and F5..FF.
  std::size_t length = 0;
  unsigned lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  }
  const std::size_t left = text.size() - at;
  if (length == 0 || left < 2) return {};
  const auto second = static_cast<unsigned char>(text[at + 1]);
  if (second < lo || second > hi) return {};
  // Stops before the first byte that does not continue the sequence: F0 9F 98 41 gives 3, leaving
  // 'A' to be read next.
  std::size_t j = 2;
  while (j < length && j < left && (static_cast<unsigned char>(text[at + j]) & 0xC0) == 0x80) ++j;
  return {j, 0xFFFD, false};
}

bool IsValidUtf8(std::string_view text) {
  char32_t cp;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = sequenceAt(text, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::size_t PreviousCharacterLength(std::string_view text, std::size_t end) {
  for (std::size_t k = 1; k <= 4 && k <= end; ++k) {
    const auto b = static_cast<unsigned char>(text[end - k]);
    if ((b & 0xC0) == 0x80) continue;  // inside a sequence: look further back
    // The lead byte must reach exactly to `end`. For E3 81 82 80 it is found at k = 4 but covers
    // only 3 bytes, so the stray 80 counts alone.
    return CharacterAt(text, end - k).length == k ? k : 1;
  }
  return 1;
}

// `code` is not checked. U+3042 becomes E3 81 82.
void AppendUtf8(std::string& out, char32_t code) {
  const auto c = static_cast<std::uint32_t>(code);
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string Utf8Of(char32_t code) {
  std::string out;
  AppendUtf8(out, code);
  return out;
}

// A broken sequence counts as one unit, like the U+FFFD that replaces it.
std::uint64_t Utf16Length(std::string_view text) {
  std::uint64_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Character c = CharacterAt(text, i);
    units += static_cast<std::uint64_t>(Utf16Units(c.code));
    i += c.length;
  }
  return units;
}

std::u32string DecodeUtf8(std::string_view bytes) { return decode<char32_t>(bytes); }
std::wstring WideFromBytes(std::string_view bytes) { return decode<wchar_t>(bytes); }
std::string EncodeUtf8(std::u32string_view text) { return encode(text); }
std::string BytesFromWide(std::wstring_view text) { return encode(text); }

std::string PrintableText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t cp;
    if (const std::size_t len = sequenceAt(bytes, i, cp)) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      char escaped[5];
      // Without the cast, a signed char would be sign-extended and print as ffffffe3 rather than
      // e3.
      std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(bytes[i]));
      out += escaped;
      ++i;
    }
  }
  return out;
}

}  // namespace platform::text
