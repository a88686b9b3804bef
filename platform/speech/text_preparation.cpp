#include "platform/speech/text_preparation.h"

#include <algorithm>
#include <mutex>

#include "platform/speech/emoji_names.h"
#include "platform/speech/japanese_rules.h"
#include "platform/speech/open_jtalk.h"
#include "platform/speech/user_words.h"
#include "platform/text/utf8.h"

namespace platform::speech {
namespace {

// Words that depend on the language of the voice that reads them stand in the
// cleaned text as private-use characters until the runs are known.
constexpr char32_t kLinkWord = 0xE000;  // before a URL's host
constexpr char32_t kAtWord = 0xE001;    // "@" of an e-mail address
constexpr char32_t kDotWord = 0xE002;   // "." of a host name

// Text with, for every byte, the byte of the original piece it came from.
struct Mapped {
  std::string text;
  std::vector<std::uint32_t> source;

  void Add(std::string_view s, std::size_t from) {
    text.append(s);
    source.insert(source.end(), s.size(), static_cast<std::uint32_t>(from));
  }
  void Copy(std::string_view piece, std::size_t begin, std::size_t end) {
    text.append(piece.substr(begin, end - begin));
    for (std::size_t i = begin; i < end; ++i) source.push_back(static_cast<std::uint32_t>(i));
  }
};

std::string Utf8(char32_t cp) { return text::Utf8Of(cp); }

// The code point at s[i] and its length in bytes; bytes that are no valid
// UTF-8 are U+FFFD to the synthesizer, one per maximal subpart.
char32_t Decode(std::string_view s, std::size_t i, std::size_t& length) {
  const text::Utf8Character c = text::CharacterAt(s, i);
  length = c.length;
  return c.code;
}

bool IsAsciiLetter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAsciiDigit(char32_t c) { return c >= '0' && c <= '9'; }
bool IsAsciiAlnum(char32_t c) { return IsAsciiLetter(c) || IsAsciiDigit(c); }
bool IsLatinLetter(char32_t c) { return IsAsciiLetter(c) || (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7); }
bool IsKana(char32_t c) {
  return (c >= 0x3041 && c <= 0x30FF && c != 0x30FB) || (c >= 0x31F0 && c <= 0x31FF) || (c >= 0xFF66 && c <= 0xFF9F);
}
bool IsKanji(char32_t c) {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x2FFFF) || c == 0x3005 || c == 0x3006 || c == 0x3007;
}
// Japanese punctuation and the full-width forms (letters and digits too).
bool IsJapaneseMark(char32_t c) { return (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFFEF) || c == 0x30FB; }
bool IsPlaceholder(char32_t c) { return c >= kLinkWord && c <= kDotWord; }
// Signs that belong to the number before them (25℃, 20㎡) or after them (¥1,980).
bool IsUnitSign(char32_t c) { return c == '%' || c == 0x2103 || c == 0xB0 || (c >= 0x3380 && c <= 0x33FF); }
bool IsCurrencySign(char32_t c) {
  return c == '$' || c == 0xA5 || c == 0xA3 || c == 0x20AC || c == 0xFFE5 || c == 0xFF04 || c == 0xFFE1;
}
bool IsSpace(char32_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Marks that are read as a pause: a run of them is read as one.
bool IsPausingMark(char32_t c) {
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

// A character that is no letter, digit, kana, kanji or space: a run of three
// or more of the same one is a line or an exclamation, not something to read
// mark by mark.
bool IsMark(char32_t c) {
  if (c == 0x30FC) return true;  // ー
  if (IsAsciiAlnum(c) || IsLatinLetter(c) || IsKana(c) || IsKanji(c) || IsSpace(c) || IsPlaceholder(c)) return false;
  if (c >= 0xFF10 && c <= 0xFF19) return false;  // full-width digits
  if ((c >= 0xFF21 && c <= 0xFF3A) || (c >= 0xFF41 && c <= 0xFF5A)) return false;
  if (c == 0xFFFD) return false;
  if (IsEmoji(c)) return false;
  return c < 0x3400 || (c >= 0xFF00 && c <= 0xFFEF);
}

bool StartsWithNoCase(std::string_view s, std::size_t i, std::string_view prefix) {
  if (i + prefix.size() > s.size()) return false;
  for (std::size_t k = 0; k < prefix.size(); ++k) {
    char c = s[i + k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[k]) return false;
  }
  return true;
}

bool IsUrlByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (b <= 0x20 || b >= 0x7F) return false;
  return std::string_view("<>\"`{}|\\^").find(c) == std::string_view::npos;
}

// The end of the URL that starts at `i`, or `i` when none does.
std::size_t UrlEnd(std::string_view s, std::size_t i, std::size_t& hostBegin) {
  if (i > 0 && (IsAsciiAlnum(static_cast<unsigned char>(s[i - 1])) || s[i - 1] == '.' || s[i - 1] == '/')) return i;
  std::size_t j = i;
  if (StartsWithNoCase(s, i, "http://") || StartsWithNoCase(s, i, "https://") || StartsWithNoCase(s, i, "ftp://")) {
    j = s.find("://", i) + 3;
  } else if (!StartsWithNoCase(s, i, "www.")) {
    return i;
  }
  hostBegin = j;
  std::size_t end = j;
  while (end < s.size() && IsUrlByte(s[end])) ++end;
  // Punctuation after a URL belongs to the sentence.
  const bool hasParenthesis = s.substr(i, end - i).find('(') != std::string_view::npos;
  while (end > j && (std::string_view(".,;:!?'\"]").find(s[end - 1]) != std::string_view::npos ||
                     (s[end - 1] == ')' && !hasParenthesis)))
    --end;
  return end > j ? end : i;
}

// The end of the e-mail address that starts at `i`, or `i` when none does.
std::size_t EmailEnd(std::string_view s, std::size_t i) {
  auto local = [](char c) {
    return IsAsciiAlnum(static_cast<unsigned char>(c)) || std::string_view("._%+-").find(c) != std::string_view::npos;
  };
  if (i > 0 && local(s[i - 1])) return i;
  std::size_t j = i;
  while (j < s.size() && local(s[j])) ++j;
  if (j == i || j >= s.size() || s[j] != '@') return i;
  std::size_t end = j + 1;
  while (end < s.size() && (IsAsciiAlnum(static_cast<unsigned char>(s[end])) || s[end] == '-' || s[end] == '.')) ++end;
  while (end > j + 1 && s[end - 1] == '.') --end;  // the sentence's full stop
  // A host has a dot inside it; looked for in the host alone, so that a text
  // of many dot-less "name@host" shapes is not searched back to its start for
  // each of them.
  const std::string_view host = s.substr(j + 1, end - j - 1);
  const std::size_t lastDot = host.rfind('.');
  if (lastDot == std::string_view::npos || lastDot + 1 >= host.size()) return i;
  return end;
}

// Host names, and the parts of e-mail addresses, with their dots as words.
void AddDotted(Mapped& out, std::string_view piece, std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end; ++i) {
    if (piece[i] == '.')
      out.Add(" " + Utf8(kDotWord) + " ", i);
    else
      out.Copy(piece, i, i + 1);
  }
}

// The markdown markers at the start of a line: heading marks, quote marks,
// list bullets and code fences are not read.
std::size_t SkipLineMarkers(std::string_view s, std::size_t i) {
  std::size_t j = i;
  for (;;) {
    if (StartsWithNoCase(s, j, "```") || StartsWithNoCase(s, j, "~~~")) {
      while (j < s.size() && s[j] != '\n' && s[j] != '\r') ++j;  // the fence and its language name
      return j;
    }
    std::size_t k = j;
    while (k < s.size() && s[k] == '#' && k - j < 6) ++k;
    if (k > j && k < s.size() && s[k] == ' ') {
      j = k + 1;
      continue;
    }
    if (j < s.size() && s[j] == '>') {
      j += 1;
      while (j < s.size() && s[j] == ' ') ++j;
      continue;
    }
    if (j + 1 < s.size() && (s[j] == '*' || s[j] == '-' || s[j] == '+') && s[j + 1] == ' ') {
      j += 2;
      continue;
    }
    return j;
  }
}

// The ASCII form of a full-width letter or digit at piece[i], or of a
// full-width mark between two of them; 0 for anything else.
char32_t FullWidthAscii(std::string_view piece, std::size_t i, char32_t cp, char32_t previous) {
  auto wideAlnum = [](char32_t c) {
    return (c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF21 && c <= 0xFF3A) || (c >= 0xFF41 && c <= 0xFF5A);
  };
  if (wideAlnum(cp)) return cp - 0xFEE0;
  if (cp != 0xFF0D && cp != 0xFF0B && cp != 0xFF0E && cp != 0xFF06 && cp != 0xFF20) return 0;  // －＋．＆＠
  std::size_t length = 0;
  const char32_t next = i + 3 < piece.size() ? Decode(piece, i + 3, length) : 0;
  return IsAsciiAlnum(previous) && wideAlnum(next) ? cp - 0xFEE0 : 0;
}

// A single "*" that opens or closes an emphasis ("*important*"), not one
// between spaces or digits ("3 * 4").
bool IsEmphasisMark(std::string_view piece, std::size_t i) {
  if ((i > 0 && piece[i - 1] == '*') || (i + 1 < piece.size() && piece[i + 1] == '*')) return false;
  const bool spaceBefore = i == 0 || IsSpace(static_cast<unsigned char>(piece[i - 1]));
  const bool spaceAfter = i + 1 >= piece.size() || IsSpace(static_cast<unsigned char>(piece[i + 1]));
  if (spaceBefore == spaceAfter) return false;
  // The other mark of the pair, on the same line.
  const std::size_t lineEnd = std::min(piece.find('\n', i), piece.size());
  const std::size_t from = spaceBefore ? i + 1 : 0;
  const std::string_view around = spaceBefore ? piece.substr(from, std::min<std::size_t>(lineEnd - from, 256))
                                              : piece.substr(i >= 256 ? i - 256 : 0, std::min<std::size_t>(i, 256));
  return around.find('*') != std::string_view::npos;
}

// The piece as it is to be heard, before the voices are chosen.
Mapped Clean(std::string_view piece, const ReadingOptions& options, const UserWords& words) {
  Mapped out;
  out.text.reserve(piece.size());
  out.source.reserve(piece.size());
  bool lineStart = true;
  char32_t previous = 0;  // the last character kept
  for (std::size_t i = 0; i < piece.size();) {
    if (lineStart) {
      lineStart = false;
      std::size_t j = i;
      while (j < piece.size() && (piece[j] == ' ' || piece[j] == '\t')) ++j;
      const std::size_t k = SkipLineMarkers(piece, j);
      if (k != j) {
        out.Copy(piece, i, j);
        i = k;
        continue;
      }
    }
    std::size_t length = 0;
    const char32_t cp = Decode(piece, i, length);
    if (cp == '\n') {
      lineStart = true;
      out.Copy(piece, i, i + 1);
      previous = cp;
      ++i;
      continue;
    }
    std::size_t hostBegin = 0;
    if (cp == 'h' || cp == 'H' || cp == 'f' || cp == 'F' || cp == 'w' || cp == 'W') {
      const std::size_t end = UrlEnd(piece, i, hostBegin);
      if (end > i) {
        std::size_t hostEnd = hostBegin;
        // user:password@ before the host is not read.
        std::size_t at = hostBegin;
        while (at < end && piece[at] != '/' && piece[at] != '@') ++at;
        if (at < end && piece[at] == '@') hostBegin = hostEnd = at + 1;
        while (hostEnd < end && std::string_view("/?#:").find(piece[hostEnd]) == std::string_view::npos) ++hostEnd;
        if (StartsWithNoCase(piece, hostBegin, "www.") && hostEnd > hostBegin + 4) hostBegin += 4;
        // A host name is at most 253 characters; more is no name to read.
        hostEnd = std::min(hostEnd, hostBegin + 253);
        out.Add(Utf8(kLinkWord) + " ", i);
        AddDotted(out, piece, hostBegin, hostEnd);
        // The host is a word of its own before what follows it, unless that is punctuation.
        if (end < piece.size() &&
            (IsAsciiAlnum(static_cast<unsigned char>(piece[end])) || static_cast<unsigned char>(piece[end]) >= 0x80))
          out.Add(" ", end);
        i = end;
        previous = 'a';
        continue;
      }
    }
    if (IsAsciiAlnum(cp)) {
      const std::size_t end = EmailEnd(piece, i);
      if (end > i) {
        const std::size_t at = piece.find('@', i);
        AddDotted(out, piece, i, at);
        out.Add(" " + Utf8(kAtWord) + " ", at);
        AddDotted(out, piece, at + 1, end);
        i = end;
        previous = 'a';
        continue;
      }
    }
    // The user's own words, where one begins here.
    if (const UserWord* word = words.Find(piece, i)) {
      out.Add(word->reading, i);  // the whole reading stands for the word's start
      i += word->written.size();
      previous = 'a';
      continue;
    }
    if (cp == 0xFE0F) {  // the emoji presentation selector says nothing
      i += length;
      continue;
    }
    if (const std::size_t end = KaomojiEnd(piece, i); end > i) {  // a face, not words
      out.Add(" ", i);
      previous = ' ';
      i = end;
      continue;
    }
    // Full-width letters and digits are the ASCII ones (and a full-width
    // mark between them: "Ｗｉ－Ｆｉ").
    if (const char32_t ascii = FullWidthAscii(piece, i, cp, previous)) {
      out.Add(std::string(1, static_cast<char>(ascii)), i);
      previous = ascii;
      i += length;
      continue;
    }
    // "#tag": the mark is not read; "*emphasis*": neither are these.
    if ((cp == '#' || cp == 0xFF03) && !IsAsciiAlnum(previous) && previous != 0xFF3B && i + length < piece.size()) {
      std::size_t n = 0;
      const char32_t next = Decode(piece, i + length, n);
      if (IsAsciiLetter(next) || IsKana(next) || IsKanji(next) || next >= 0xFF21) {
        i += length;
        continue;
      }
    }
    if (cp == '*' && IsEmphasisMark(piece, i)) {
      out.Add(" ", i);
      i += length;
      continue;
    }
    // "**bold**", "__bold__" and `code` marks.
    if (cp == '`' || ((cp == '*' || cp == '_') && i + 1 < piece.size() && piece[i + 1] == piece[i])) {
      std::size_t j = i;
      while (j < piece.size() && piece[j] == piece[i]) ++j;
      if (cp == '`' || j - i == 2) {
        i = j;
        continue;
      }
    }
    if (IsMark(cp)) {
      std::size_t j = i + length, count = 1, next = 0;
      while (j < piece.size() && Decode(piece, j, next) == cp) j += next, ++count;
      if (count >= 3) {
        if (IsPausingMark(cp) || (cp == 0x30FC && IsKana(previous)))
          out.Copy(piece, i, i + length);  // read once, as one would be
        else
          out.Add(" ", i);  // a line of marks: nothing, but the words around it stay apart
        previous = cp;
        i = j;
        continue;
      }
    }
    if (IsEmoji(cp)) {
      const std::size_t first = EmojiSequenceEnd(piece, i);
      // 🎉🎉🎉 is read once.
      std::size_t end = first;
      while (end < piece.size()) {
        const std::size_t next = EmojiSequenceEnd(piece, end);
        if (next - end != first - i || piece.compare(end, next - end, piece, i, first - i) != 0) break;
        end = next;
      }
      if (options.emojiNames)
        out.Copy(piece, i, first);  // named when the voice that reads it is known
      else
        out.Add(" ", i);
      previous = ' ';
      i = end;
      continue;
    }
    out.Copy(piece, i, i + length);
    previous = cp;
    i += length;
  }
  return out;
}

enum class RunKind { kChosen, kSecond, kJapanese };

struct Span {
  std::size_t begin, end;  // bytes of the cleaned text
  RunKind kind;
};

bool IsChinese(const VoiceRecord& v) {
  const std::string_view l = v.language;
  return l.starts_with("cmn") || l.starts_with("yue") || l.starts_with("zh");
}
bool IsJapanese(std::string_view language) { return language == "ja" || language.starts_with("ja-"); }

// Latin runs in a Japanese text: from a Latin letter over the words, digits,
// spaces and punctuation of a Latin sentence, to its last letter, digit or mark.
std::vector<Span> LatinRuns(const std::string& s) {
  std::vector<Span> spans;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t length = 0;
    const char32_t cp = Decode(s, i, length);
    // Units after numbers, laughter, versions, C++: the Japanese voice's.
    if (const std::size_t ruled = JapaneseRuleWordEnd(s, i); ruled > i) {
      i = ruled;
      continue;
    }
    if (!IsLatinLetter(cp)) {
      i += length;
      continue;
    }
    std::size_t j = i, lastGood = i;
    int letters = 0;
    while (j < s.size()) {
      std::size_t n = 0;
      const char32_t c = Decode(s, j, n);
      const bool inside = IsLatinLetter(c) || IsAsciiDigit(c) || IsPlaceholder(c) || (c >= 0x21 && c < 0x7F) ||
                          c == ' ' || c == '\t' || (c >= 0xA0 && c <= 0xBF) || (c >= 0x2010 && c <= 0x201F) ||
                          c == 0x20AC ||  // €
                          (IsUnitSign(c) && j > 0 && IsAsciiDigit(static_cast<unsigned char>(s[j - 1])));
      if (c == '\n' || c == '\r') {
        // A line break inside a Latin sentence (hard-wrapped text) keeps the
        // run; a blank line ends it.
        std::size_t k = j + 1;
        if (c == '\r' && k < s.size() && s[k] == '\n') ++k;
        while (k < s.size() && (s[k] == ' ' || s[k] == '\t')) ++k;
        std::size_t m = 0;
        if (k >= s.size() || !IsLatinLetter(Decode(s, k, m))) break;
        j = k;
        continue;
      }
      if (!inside) break;
      letters += IsLatinLetter(c);
      if (c != ' ' && c != '\t' && std::u32string_view(U"([{<\"'").find(c) == std::u32string_view::npos)
        lastGood = j + n;
      j += n;
    }
    // A single letter in Japanese text ("Tシャツ") is read the Japanese way.
    if (letters >= 2) spans.push_back({i, lastGood, RunKind::kSecond});
    i = std::max(j, i + length);
  }
  return spans;
}

// A Latin run of at most three letters just after a digit: a unit.
bool IsUnitAfterNumber(const std::string& s, const Span& span) {
  if (span.begin == 0 || span.end - span.begin > 3 || !IsAsciiDigit(static_cast<unsigned char>(s[span.begin - 1])))
    return false;
  for (std::size_t i = span.begin; i < span.end; ++i)
    if (!IsAsciiLetter(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// Japanese runs in a text of another language: from kana (or kanji, unless
// the voice reads kanji itself) over the Japanese words, marks and digits.
std::vector<Span> JapaneseRuns(const std::string& s, bool kanjiStarts) {
  std::vector<Span> spans;
  auto japanese = [](char32_t c) {
    return IsKana(c) || IsKanji(c) || IsJapaneseMark(c) || c == 0x2015 || c == 0x2025 || c == 0x2026;  // ― ‥ …
  };
  for (std::size_t i = 0; i < s.size();) {
    std::size_t length = 0;
    const char32_t cp = Decode(s, i, length);
    if (!(IsKana(cp) || (kanjiStarts && IsKanji(cp)))) {
      i += length;
      continue;
    }
    // Digits and kanji just before it belong to it ("2026年", "東京へ").
    std::size_t begin = i;
    const std::size_t floor = spans.empty() ? 0 : spans.back().end;
    while (begin > floor) {
      std::size_t k = begin - 1;
      while (k > floor && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
      std::size_t n = 0;
      const char32_t c = Decode(s, k, n);
      const bool afterDigit = k > 0 && IsAsciiDigit(static_cast<unsigned char>(s[k - 1]));
      const bool beforeDigit = IsAsciiDigit(static_cast<unsigned char>(s[begin]));
      if (!(japanese(c) || IsAsciiDigit(c) || ((c == ',' || c == '.') && afterDigit) ||
            (IsCurrencySign(c) && beforeDigit)))
        break;
      begin = k;
    }
    // A number that ends a Latin word ("v2.3.1と") stays with that word.
    if (begin > 0 && IsAsciiDigit(static_cast<unsigned char>(s[begin])) &&
        (IsAsciiLetter(static_cast<unsigned char>(s[begin - 1])) || s[begin - 1] == '.')) {
      while (begin < i && (IsAsciiDigit(static_cast<unsigned char>(s[begin])) || s[begin] == '.' || s[begin] == ','))
        ++begin;
    }
    std::size_t j = i, lastGood = i;
    while (j < s.size()) {
      std::size_t n = 0;
      const char32_t c = Decode(s, j, n);
      const bool digitMark =
          (c == ',' || c == '.') && j + 1 < s.size() && IsAsciiDigit(static_cast<unsigned char>(s[j + 1]));
      const bool afterDigit = j > 0 && IsAsciiDigit(static_cast<unsigned char>(s[j - 1]));
      // Units after a number, laughter and the like: the Japanese rules read them.
      if (const std::size_t ruled = JapaneseRuleWordEnd(s, j); ruled > j && (afterDigit || !IsAsciiLetter(c))) {
        j = lastGood = ruled;
        continue;
      }
      if (const std::size_t ruled = JapaneseRuleWordEnd(s, j); ruled > j && (c == 'w' || c == 'W')) {
        j = lastGood = ruled;
        continue;
      }
      if (!(japanese(c) || IsAsciiDigit(c) || digitMark || (IsUnitSign(c) && afterDigit) ||
            (IsCurrencySign(c) && j + n < s.size() && IsAsciiDigit(static_cast<unsigned char>(s[j + n])))))
        break;
      if (std::u32string_view(U"「『（【〔").find(c) == std::u32string_view::npos) lastGood = j + n;
      j += n;
    }
    spans.push_back({begin, lastGood, RunKind::kJapanese});
    i = std::max(j, i + length);
  }
  return spans;
}

// Only spaces and ASCII punctuation: read with the run before it.
bool IsFiller(std::string_view s) {
  for (char c : s)
    if (!(IsSpace(static_cast<unsigned char>(c)) ||
          (c >= 0x21 && c < 0x7F && !IsAsciiAlnum(static_cast<unsigned char>(c)))))
      return false;
  return true;
}

const VoiceRecord* FindByLanguage(const std::vector<VoiceRecord>& voices, std::string_view tag) {
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
  };
  const std::string want = lower(std::string(tag));
  for (const VoiceRecord& v : voices)
    if (lower(v.language) == want) return &v;
  for (const VoiceRecord& v : voices)
    if (lower(v.language).starts_with(want + "-")) return &v;
  return nullptr;
}

// The English voice for Latin runs: the first the voice list shows (British
// English, then American), before the regional ones espeak-ng lists first.
const VoiceRecord* FirstEnglishVoice(const std::vector<VoiceRecord>& voices) {
  for (std::string_view tag : {"en", "en-gb", "en-us"})
    for (const VoiceRecord& v : voices)
      if (v.language == tag) return &v;
  return FindByLanguage(voices, "en");
}

// The voice for Japanese runs: a natural (Open JTalk) one where installed.
const VoiceRecord* JapaneseVoice(const std::vector<VoiceRecord>& voices) {
  for (const VoiceRecord& v : voices)
    if (v.engine == VoiceEngine::kOpenJTalk && IsJapanese(v.language)) return &v;
  return FindByLanguage(voices, "ja");
}

// Open JTalk reads kanji, numbers and units itself: its voices get the text.
const TextFrontEnd& FrontEndForVoice(const VoiceRecord& voice) {
  return voice.engine == VoiceEngine::kOpenJTalk ? PlainFrontEnd() : FrontEndForLanguage(voice.language);
}

// The words that stand for the placeholders, in the reading voice's language.
std::string_view PlaceholderWord(char32_t cp, bool japanese) {
  switch (cp) {
    case kLinkWord:
      return japanese ? "リンク" : "link";
    case kAtWord:
      return japanese ? "アット" : "at";
    default:
      return japanese ? "ドット" : "dot";
  }
}

// A run's cleaned text with the placeholders and emoji in words of its voice.
Mapped Voiced(const Mapped& cleaned, std::size_t begin, std::size_t end, std::string_view language) {
  Mapped out;
  const bool japanese = IsJapanese(language);
  const std::string_view s(cleaned.text);
  for (std::size_t i = begin; i < end;) {
    std::size_t length = 0;
    const char32_t cp = Decode(s, i, length);
    if (IsPlaceholder(cp)) {
      out.Add(PlaceholderWord(cp, japanese), cleaned.source[i]);
    } else if (IsEmoji(cp)) {
      const std::size_t stop = std::min(end, EmojiSequenceEnd(s, i));
      const std::string name = EmojiName(s.substr(i, stop - i), language);
      // Set apart so that the name is read as words of its own.
      if (!out.text.empty() && !IsSpace(static_cast<unsigned char>(out.text.back()))) out.Add(" ", cleaned.source[i]);
      out.Add(name.empty() ? " " : name + " ", cleaned.source[i]);
      i = stop;
      continue;
    } else {
      out.text.append(s.substr(i, length));
      out.source.insert(out.source.end(), cleaned.source.begin() + static_cast<std::ptrdiff_t>(i),
                        cleaned.source.begin() + static_cast<std::ptrdiff_t>(i + length));
    }
    i += length;
  }
  return out;
}

bool HasSomethingToSay(std::string_view s) {
  for (char c : s)
    if (!IsSpace(static_cast<unsigned char>(c))) return true;
  return false;
}

std::mutex& OptionsMutex() {
  static std::mutex m;
  return m;
}
ReadingOptions& Options() {
  static ReadingOptions o;
  return o;
}

}  // namespace

void SetReadingOptions(const ReadingOptions& options) {
  std::lock_guard lock(OptionsMutex());
  Options() = options;
}

ReadingOptions CurrentReadingOptions() {
  std::lock_guard lock(OptionsMutex());
  return Options();
}

std::vector<SpokenRun> PrepareRuns(std::string_view piece, const VoiceRecord& chosen,
                                   const std::vector<VoiceRecord>& voices) {
  const ReadingOptions options = CurrentReadingOptions();
  const std::shared_ptr<const UserWords> words = CurrentUserWords();
  const Mapped cleaned = Clean(piece, options, *words);

  // Which voice reads which stretch.
  std::vector<Span> spans;
  const VoiceRecord* other = nullptr;
  if (options.switchVoices) {
    if (IsJapanese(chosen.language)) {
      if (!options.secondVoice.empty()) other = FindByLanguage(voices, options.secondVoice);
      if (!other) other = FirstEnglishVoice(voices);
      if (other && !IsJapanese(other->language)) spans = LatinRuns(cleaned.text);
      // Open JTalk reads the units after a number ("3.5kg", "10cm") itself.
      if (chosen.engine == VoiceEngine::kOpenJTalk) std::erase_if(spans, [&](const Span& s) {
          return IsUnitAfterNumber(cleaned.text, s);
        });
    } else {
      other = JapaneseVoice(voices);
      if (other) spans = JapaneseRuns(cleaned.text, !IsChinese(chosen));
    }
  }
  std::vector<Span> all;
  std::size_t at = 0;
  for (const Span& s : spans) {
    if (s.begin > at) all.push_back({at, s.begin, RunKind::kChosen});
    all.push_back(s);
    at = s.end;
  }
  if (at < cleaned.text.size() || all.empty()) all.push_back({at, cleaned.text.size(), RunKind::kChosen});
  // Spaces and punctuation between two runs go with the run before them.
  std::vector<Span> merged;
  for (const Span& s : all) {
    const std::string_view text(cleaned.text.data() + s.begin, s.end - s.begin);
    if (!merged.empty() && (merged.back().kind == s.kind || (s.kind == RunKind::kChosen && IsFiller(text)))) {
      merged.back().end = s.end;
      continue;
    }
    merged.push_back(s);
  }

  std::vector<SpokenRun> runs;
  for (const Span& s : merged) {
    const VoiceRecord& voice = s.kind == RunKind::kChosen ? chosen : *other;
    const Mapped text = Voiced(cleaned, s.begin, s.end, voice.language);
    if (!HasSomethingToSay(text.text)) {
      if (!runs.empty() && EndsWithPause(text.text)) runs.back().pauseAfter = true;
      continue;
    }
    SpokenRun run;
    run.voice = &voice;
    if (IsJapanese(voice.language)) {
      run.spoken = FrontEndForVoice(voice).Transform(text.text);
    } else {
      // Units, currencies and names said in words of the voice.
      const RewrittenText english = ApplyEnglishRules(text.text);
      run.spoken = FrontEndForVoice(voice).Transform(english.text);
      for (std::uint32_t& source : run.spoken.source)
        source = source < english.source.size() ? english.source[source] : static_cast<std::uint32_t>(text.text.size());
    }
    for (std::uint32_t& source : run.spoken.source)
      source = source < text.source.size() ? text.source[source] : static_cast<std::uint32_t>(piece.size());
    run.pauseAfter = EndsWithPause(text.text);
    // Marks that the front end leaves unsaid ("《》", a kaomoji) give no run.
    if (!HasSomethingToSay(run.spoken.text)) {
      if (!runs.empty() && run.pauseAfter) runs.back().pauseAfter = true;
      continue;
    }
    runs.push_back(std::move(run));
  }
  return runs;
}

std::string DescribeReading(std::string_view text, const std::string& voiceName, const std::string& voiceLanguage) {
  const std::vector<VoiceRecord>& voices = InstalledVoices();
  const VoiceRecord* found = nullptr;
  for (const VoiceRecord& v : voices)
    if ((v.name == voiceName || v.identifier == voiceName) && v.language == voiceLanguage && !found) found = &v;
  if (!found) found = FindByLanguage(voices, voiceLanguage);
  if (!found) return {};
  const VoiceRecord& chosen = *found;
  std::string out;
  for (std::size_t begin = 0; begin < text.size();) {
    const std::size_t end = NextPieceEnd(text, begin);
    for (const SpokenRun& run : PrepareRuns(text.substr(begin, end - begin), chosen, voices)) {
      out += run.voice->language;
      out += '\t';
      // Open JTalk's own reading of what it is given.
      const std::string said = run.voice->engine == VoiceEngine::kOpenJTalk
                                   ? OpenJTalkReading(*run.voice, run.spoken.text)
                                   : run.spoken.text;
      for (char c : said) {
        if (c == '\n')
          out += "\\n";
        else if (c == '\t')
          out += ' ';
        else if (c == '\r')
          continue;
        else
          out += c;
      }
      out += '\n';
    }
    begin = end;
  }
  return out;
}

}  // namespace platform::speech
