#include "app/ReadingCursor.h"

#include <algorithm>
#include <climits>

#include "platform/text/utf8.h"

namespace {

// One character of a line: its bytes, its code point and what it counts in the
// text page. Bytes that are no valid UTF-8 are one U+FFFD per maximal subpart.
struct Character {
  std::size_t length = 1;
  char32_t code = 0xFFFD;
  int units = 1;
};

Character Decode(std::string_view s, std::size_t i) {
  const platform::text::Utf8Character c = platform::text::CharacterAt(s, i);
  return {c.length, c.code, platform::text::Utf16Units(c.code)};
}

// The byte length of the character that ends just before `end`.
std::size_t PreviousLength(std::string_view s, std::size_t end) {
  return platform::text::PreviousCharacterLength(s, end);
}

enum class Kind { Blank, Mark, Han, Hiragana, Katakana, Letter };

bool In(char32_t c, char32_t first, char32_t last) { return c >= first && c <= last; }

Kind KindOf(char32_t c) {
  if (c <= 0x20 || c == 0x7F || c == 0xA0 || c == 0x1680 || In(c, 0x2000, 0x200B) || c == 0x2028 || c == 0x2029 ||
      c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF)
    return Kind::Blank;
  if (c < 0x80) {
    const bool alnum = In(c, '0', '9') || In(c, 'A', 'Z') || In(c, 'a', 'z');
    return alnum ? Kind::Letter : Kind::Mark;
  }
  if ((In(c, 0xA1, 0xBF) && c != 0xAA && c != 0xB5 && c != 0xBA) || c == 0xD7 || c == 0xF7) return Kind::Mark;
  if (In(c, 0x2010, 0x205E) || In(c, 0x2190, 0x2BFF) || In(c, 0x3001, 0x3004) || In(c, 0x3008, 0x3020) || c == 0x3030 ||
      c == 0x303D || c == 0x30FB || In(c, 0xFE30, 0xFE4F) || In(c, 0xFF01, 0xFF0F) || In(c, 0xFF1A, 0xFF20) ||
      In(c, 0xFF3B, 0xFF40) || In(c, 0xFF5B, 0xFF65))
    return Kind::Mark;
  if (In(c, 0x3005, 0x3007) || c == 0x303B || In(c, 0x3400, 0x4DBF) || In(c, 0x4E00, 0x9FFF) || In(c, 0xF900, 0xFAFF) ||
      In(c, 0x20000, 0x3FFFF))
    return Kind::Han;
  if (In(c, 0x3041, 0x309F)) return Kind::Hiragana;
  if (In(c, 0x30A0, 0x30FF) || In(c, 0x31F0, 0x31FF) || In(c, 0xFF66, 0xFF9F)) return Kind::Katakana;
  return Kind::Letter;
}

constexpr char32_t kLongVowelMark = 0x30FC;  // ー, in hiragana words too
bool IsApostrophe(char32_t c) { return c == '\'' || c == 0x2019; }
bool IsDigit(char32_t c) { return c >= '0' && c <= '9'; }

}  // namespace

void TReadingCursor::Reset(SharedText text) {
  text_ = std::move(text);
  MoveToLine(0);
  byte_ = position_ = 0;
}

void TReadingCursor::MoveToLine(std::size_t begin) {
  lineBegin_ = begin;
  column_ = 0;
  if (!text_) {
    lineEnd_ = 0;
    return;
  }
  lineEnd_ = std::min(text_->find("\r\n", begin), text_->size());
}

std::string_view TReadingCursor::Line() const {
  if (!text_) return {};
  return std::string_view(*text_).substr(lineBegin_, lineEnd_ - lineBegin_);
}

void TReadingCursor::WalkTo(std::uint64_t target) {
  if (!text_) return;
  const std::string& text = *text_;
  // Back more than half the way: from the top is the shorter walk.
  if (target < byte_ && target < byte_ - target) Reset(text_);

  while (byte_ < target && lineBegin_ < text.size()) {
    const std::string_view line = Line();
    if (column_ < line.size()) {
      const Character c = Decode(line, column_);
      if (byte_ + c.length > target) break;  // inside this character: it is the one
      column_ += c.length;
      byte_ += c.length;
      position_ += static_cast<std::uint64_t>(c.units);
    } else {
      // On the CR or the LF, or past the last line: the end of this line.
      if (target < byte_ + 2 || lineEnd_ + 2 >= text.size()) break;
      MoveToLine(lineEnd_ + 2);
      byte_ += 2;
      position_ += 1;
    }
  }
  while (byte_ > target) {
    if (column_ > 0) {
      const std::string_view line = Line();
      const std::size_t length = PreviousLength(line, column_);
      column_ -= length;
      byte_ -= length;
      position_ -= static_cast<std::uint64_t>(Decode(line, column_).units);
    } else {
      if (lineBegin_ == 0) break;
      // The line before ends with the CR LF just before this one.
      const std::size_t end = lineBegin_ - 2;
      const std::size_t before = end >= 2 ? text.rfind("\r\n", end - 2) : std::string::npos;
      MoveToLine(before == std::string::npos ? 0 : before + 2);
      column_ = Line().size();
      byte_ -= 2;
      position_ -= 1;
    }
  }
}

int TReadingCursor::PositionOf(std::uint32_t byteOffset) {
  WalkTo(byteOffset);
  return static_cast<int>(std::min<std::uint64_t>(position_, INT_MAX));
}

TMemoRange TReadingCursor::WordAt(std::uint32_t byteOffset) {
  TMemoRange word{PositionOf(byteOffset), 0};
  if (!text_ || lineBegin_ >= text_->size()) return word;
  const std::string_view line = Line();
  std::size_t i = column_;
  int characters = 0;
  // Takes the character at i when `wanted` says so; false at the line's end,
  // at the longest word, or when it is not wanted.
  auto take = [&](auto wanted) {
    if (i >= line.size() || characters >= kMaxWordCharacters) return false;
    const Character c = Decode(line, i);
    if (!wanted(c.code, KindOf(c.code))) return false;
    i += c.length;
    word.Length += c.units;
    ++characters;
    return true;
  };
  auto next = [&]() -> char32_t { return i < line.size() ? Decode(line, i).code : 0; };
  auto after = [&]() -> char32_t {
    if (i >= line.size()) return 0;
    const std::size_t j = i + Decode(line, i).length;
    return j < line.size() ? Decode(line, j).code : 0;
  };

  // Marks and blanks before the word go with it.
  while (take([](char32_t, Kind k) { return k == Kind::Blank || k == Kind::Mark; })) {
  }
  if (i >= line.size()) return word;
  const Kind first = KindOf(next());
  switch (first) {
    case Kind::Han:
    case Kind::Katakana:
      while (take([&](char32_t c, Kind k) { return k == first || (first == Kind::Katakana && c == kLongVowelMark); })) {
      }
      [[fallthrough]];
    case Kind::Hiragana:
      while (take([](char32_t c, Kind k) { return k == Kind::Hiragana || c == kLongVowelMark; })) {
      }
      break;
    default: {
      char32_t previous = 0;
      for (;;) {
        const char32_t c = next();
        // An apostrophe inside a word ("don't") and a point or comma inside a
        // number ("3.14", "1,000") belong to it.
        const bool joins = (IsApostrophe(c) && KindOf(after()) == Kind::Letter && KindOf(previous) == Kind::Letter) ||
                           ((c == '.' || c == ',') && IsDigit(previous) && IsDigit(after()));
        if (!take([&](char32_t, Kind k) { return k == Kind::Letter || joins; })) break;
        previous = c;
      }
      break;
    }
  }
  return word;
}
