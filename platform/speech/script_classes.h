#pragma once
// What kind of character a code point is, and what a voice's language tag
// says, as the text's cleaning, its split into runs and the front ends see
// them. One place for each question, so that a run the cleaning keeps
// together is the run the voices are chosen for.
//
// The Japanese rules (japanese_rules.cpp) keep narrower kana and kanji
// classes of their own: a counter like "3ヶ月" needs ヶ among the kanji there.

#include <string_view>

namespace platform::speech {

constexpr bool IsAsciiLetter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr bool IsAsciiDigit(char32_t c) { return c >= '0' && c <= '9'; }
constexpr bool IsAsciiAlnum(char32_t c) { return IsAsciiLetter(c) || IsAsciiDigit(c); }
// ASCII white space (space, tab, CR, LF, FF, VT).
constexpr bool IsSpace(char32_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// The ASCII letters and those of Latin-1 and Latin Extended A and B (not × ÷).
constexpr bool IsLatinLetter(char32_t c) {
  return IsAsciiLetter(c) || (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7);
}
constexpr bool IsHiragana(char32_t c) { return c >= 0x3041 && c <= 0x309F; }
// Hiragana, katakana (with its phonetic extensions and the half-width forms),
// the long vowel mark ー; not the middle dot ・.
constexpr bool IsKana(char32_t c) {
  return (c >= 0x3041 && c <= 0x30FF && c != 0x30FB) || (c >= 0x31F0 && c <= 0x31FF) || (c >= 0xFF66 && c <= 0xFF9F);
}
// The CJK ideographs (with their extensions and compatibility forms) and 々〆〇.
constexpr bool IsKanji(char32_t c) {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x2FFFF) || c == 0x3005 || c == 0x3006 || c == 0x3007;
}
// Japanese punctuation and the full-width forms (letters and digits too).
constexpr bool IsJapaneseMark(char32_t c) {
  return (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFFEF) || c == 0x30FB;
}

// Signs that belong to the number before them (25℃, 20㎡).
constexpr bool IsUnitSign(char32_t c) { return c == '%' || c == 0x2103 || c == 0xB0 || (c >= 0x3380 && c <= 0x33FF); }
// Signs that belong to the number after them (¥1,980, $5).
constexpr bool IsCurrencySign(char32_t c) {
  return c == '$' || c == 0xA5 || c == 0xA3 || c == 0x20AC || c == 0xFFE5 || c == 0xFF04 || c == 0xFFE1;
}

// Marks that are read as a pause (. ! ? , ; : 。 、 ！ ？ ， ． … ‥).
constexpr bool IsPausingMark(char32_t c) {
  switch (c) {
    case '.':
    case '!':
    case '?':
    case ',':
    case ';':
    case ':':
    case 0x3002:
    case 0x3001:
    case 0xFF01:
    case 0xFF1F:
    case 0xFF0C:
    case 0xFF0E:
    case 0x2026:
    case 0x2025:
      return true;
    default:
      return false;
  }
}

// A language tag of Japanese: "ja" or "ja-..." (as espeak-ng and Open JTalk
// name their voices; letter case as they give it).
constexpr bool IsJapaneseLanguage(std::string_view tag) { return tag == "ja" || tag.starts_with("ja-"); }
// A language tag of Chinese (Mandarin, Cantonese): their voices read kanji
// themselves.
constexpr bool IsChineseLanguage(std::string_view tag) {
  return tag.starts_with("cmn") || tag.starts_with("yue") || tag.starts_with("zh");
}

}  // namespace platform::speech
