/*
 * Finds where an emoji sequence ends in UTF-8 text and looks its name up in a table compiled into
 * the program. Lookups compare exact bytes, so EmojiName first strips the selectors that the table
 * leaves out. IsEmoji asks the same table about the symbol blocks, and EmojiSequenceEnd relies on
 * IsEmoji to decide whether a joiner carries the sequence on.
 */
#include "platform/speech/emoji_names.h"

#include <algorithm>
#include <iterator>

#include "platform/speech/script_classes.h"
#include "platform/text/utf8.h"

namespace platform::speech {
namespace {

struct EmojiEntry {
  std::string_view sequence;  // without U+FE0F
  std::string_view japanese;
  std::string_view english;
};

constexpr EmojiEntry kEmoji[] = {
#include "emoji_table.inc"
};

char32_t DecodeAt(std::string_view s, std::size_t i, std::size_t& length) {
  const text::Utf8Character c = text::CharacterAt(s, i);
  length = c.length;
  return c.code;
}

bool IsSkinTone(char32_t c) { return c >= 0x1F3FB && c <= 0x1F3FF; }
bool IsFlagLetter(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

const EmojiEntry* Find(std::string_view sequence) {
  // Binary search: the table must stay sorted by the bytes of `sequence`, or entries that are in
  // it will be missed.
  const auto it = std::lower_bound(std::begin(kEmoji), std::end(kEmoji), sequence,
                                   [](const EmojiEntry& e, std::string_view s) { return e.sequence < s; });
  return it != std::end(kEmoji) && it->sequence == sequence ? it : nullptr;
}

}  // namespace

bool IsEmoji(char32_t c) {
  if (c >= 0x1F000 && c <= 0x1FAFF) return true;
  if ((c >= 0x2600 && c <= 0x27BF) || (c >= 0x2300 && c <= 0x23FF) || (c >= 0x2B00 && c <= 0x2BFF)) {
    std::string s;
    // Those in the table only: the other symbols of these blocks are read as they are.
    if (c < 0x10000) {
      // Three-byte UTF-8, which covers these blocks: U+2600 becomes E2 98 80.
      s += static_cast<char>(0xE0 | (c >> 12));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return Find(s) != nullptr;
  }
  return false;
}

std::size_t EmojiSequenceEnd(std::string_view text, std::size_t begin) {
  std::size_t length = 0;
  const char32_t first = DecodeAt(text, begin, length);
  std::size_t end = begin + length;
  if (IsFlagLetter(first)) {
    std::size_t n = 0;
    // Flag letters go in pairs: of four in a row this takes two and leaves the next flag for
    // another call. A lone letter ends after itself.
    if (end < text.size() && IsFlagLetter(DecodeAt(text, end, n))) end += n;
    return end;
  }
  while (end < text.size()) {
    std::size_t n = 0;
    const char32_t c = DecodeAt(text, end, n);
    if (c == 0xFE0F || c == 0x20E3 || IsSkinTone(c) || (c >= 0xE0020 && c <= 0xE007F)) {
      end += n;
    } else if (c == 0x200D && end + n < text.size()) {
      std::size_t m = 0;
      const char32_t next = DecodeAt(text, end + n, m);
      // A joiner counts only with an emoji after it; otherwise the sequence ends before the
      // joiner.
      if (!IsEmoji(next)) break;
      end += n + m;
    } else {
      break;
    }
  }
  return end;
}

std::string EmojiName(std::string_view sequence, std::string_view language) {
  std::string key;
  for (std::size_t i = 0; i < sequence.size();) {
    std::size_t n = 0;
    if (DecodeAt(sequence, i, n) != 0xFE0F) key.append(sequence.substr(i, n));
    i += n;
  }
  const EmojiEntry* entry = Find(key);
  if (!entry && !key.empty()) {
    std::size_t n = 0;
    DecodeAt(key, 0, n);
    entry = Find(key.substr(0, n));
  }
  if (!entry) return {};
  return std::string(IsJapaneseLanguage(language) ? entry->japanese : entry->english);
}

}  // namespace platform::speech
