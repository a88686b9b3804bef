#include "platform/speech/text_cleaning.h"

#include <algorithm>

#include "platform/speech/emoji_names.h"
#include "platform/speech/japanese_rules.h"
#include "platform/speech/script_classes.h"
#include "platform/speech/text_preparation.h"
#include "platform/speech/user_words.h"
#include "platform/text/utf8.h"

namespace platform::speech {
namespace {

std::string Utf8(char32_t cp) { return text::Utf8Of(cp); }

// The code point at s[i] and its length in bytes; bytes that are no valid
// UTF-8 are U+FFFD to the synthesizer, one per maximal subpart.
char32_t Decode(std::string_view s, std::size_t i, std::size_t& length) {
  const text::Utf8Character c = text::CharacterAt(s, i);
  length = c.length;
  return c.code;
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

// `prefix` (lower case ASCII) at s[i], letter case ignored.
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
void AddDotted(MappedText& out, std::string_view piece, std::size_t begin, std::size_t end) {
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

// --- The rules -------------------------------------------------------------------

// What the rules that follow a word they put in the text (a URL's host, an
// address, a user's word) see before them: a letter, so that a full-width
// "＋" after it still joins two words and a "#" after it is no tag.
constexpr char32_t kAfterWord = 'a';
// What they see after a face or an emoji: a space between words.
constexpr char32_t kAfterGap = ' ';

// The cleaning of one piece: where it is, and what has been kept so far.
struct Cleaning {
  std::string_view piece;
  const ReadingOptions& options;
  const UserWords& words;
  MappedText out;
  std::size_t at = 0;      // the byte the rules look at
  char32_t cp = 0;         // the character there
  std::size_t length = 0;  // its length in bytes
  char32_t previous = 0;   // the last character kept (or kAfterWord, kAfterGap)
  bool lineStart = true;   // `at` is the first byte of a line not yet looked at
};

// Each rule looks at the character at `c.at`: when it applies, it writes
// what is to be heard for it, moves `at` past what it took (and sets
// `previous` where what it wrote is seen by later rules) and returns true;
// else it changes nothing and returns false, and the next rule is asked.

// Heading, quote, bullet and fence marks at the start of a line (after its indent).
bool SkipMarkdownLineMarkers(Cleaning& c) {
  if (!c.lineStart) return false;
  c.lineStart = false;
  std::size_t j = c.at;
  while (j < c.piece.size() && (c.piece[j] == ' ' || c.piece[j] == '\t')) ++j;
  const std::size_t k = SkipLineMarkers(c.piece, j);
  if (k == j) return false;
  c.out.Copy(c.piece, c.at, j);
  c.at = k;
  return true;
}

bool KeepLineBreak(Cleaning& c) {
  if (c.cp != '\n') return false;
  c.lineStart = true;
  c.out.Copy(c.piece, c.at, c.at + 1);
  c.previous = c.cp;
  ++c.at;
  return true;
}

// A URL is read as "link" and its host, the dots as words.
bool UrlAsHost(Cleaning& c) {
  const char32_t cp = c.cp;
  if (!(cp == 'h' || cp == 'H' || cp == 'f' || cp == 'F' || cp == 'w' || cp == 'W')) return false;
  const std::string_view piece = c.piece;
  std::size_t hostBegin = 0;
  const std::size_t end = UrlEnd(piece, c.at, hostBegin);
  if (end <= c.at) return false;
  std::size_t hostEnd = hostBegin;
  // user:password@ before the host is not read.
  std::size_t at = hostBegin;
  while (at < end && piece[at] != '/' && piece[at] != '@') ++at;
  if (at < end && piece[at] == '@') hostBegin = hostEnd = at + 1;
  while (hostEnd < end && std::string_view("/?#:").find(piece[hostEnd]) == std::string_view::npos) ++hostEnd;
  if (StartsWithNoCase(piece, hostBegin, "www.") && hostEnd > hostBegin + 4) hostBegin += 4;
  // A host name is at most 253 characters; more is no name to read.
  hostEnd = std::min(hostEnd, hostBegin + 253);
  c.out.Add(Utf8(kLinkWord) + " ", c.at);
  AddDotted(c.out, piece, hostBegin, hostEnd);
  // The host is a word of its own before what follows it, unless that is punctuation.
  if (end < piece.size() &&
      (IsAsciiAlnum(static_cast<unsigned char>(piece[end])) || static_cast<unsigned char>(piece[end]) >= 0x80))
    c.out.Add(" ", end);
  c.at = end;
  c.previous = kAfterWord;
  return true;
}

// An e-mail address is read with "at" and "dot" as words.
bool EmailInWords(Cleaning& c) {
  if (!IsAsciiAlnum(c.cp)) return false;
  const std::size_t end = EmailEnd(c.piece, c.at);
  if (end <= c.at) return false;
  const std::size_t at = c.piece.find('@', c.at);
  AddDotted(c.out, c.piece, c.at, at);
  c.out.Add(" " + Utf8(kAtWord) + " ", at);
  AddDotted(c.out, c.piece, at + 1, end);
  c.at = end;
  c.previous = kAfterWord;
  return true;
}

// The user's own words, where one begins here.
bool UserWordAsSaid(Cleaning& c) {
  const UserWord* word = c.words.Find(c.piece, c.at);
  if (!word) return false;
  c.out.Add(word->reading, c.at);  // the whole reading stands for the word's start
  c.at += word->written.size();
  c.previous = kAfterWord;
  return true;
}

// The emoji presentation selector says nothing.
bool DropPresentationSelector(Cleaning& c) {
  if (c.cp != 0xFE0F) return false;
  c.at += c.length;
  return true;
}

// A face, not words.
bool KaomojiAsGap(Cleaning& c) {
  const std::size_t end = KaomojiEnd(c.piece, c.at);
  if (end <= c.at) return false;
  c.out.Add(" ", c.at);
  c.previous = kAfterGap;
  c.at = end;
  return true;
}

// Full-width letters and digits are the ASCII ones (and a full-width mark
// between them: "Ｗｉ－Ｆｉ").
bool FullWidthAsAscii(Cleaning& c) {
  const char32_t ascii = FullWidthAscii(c.piece, c.at, c.cp, c.previous);
  if (!ascii) return false;
  c.out.Add(std::string(1, static_cast<char>(ascii)), c.at);
  c.previous = ascii;
  c.at += c.length;
  return true;
}

// "#tag": the mark is not read.
bool DropHashtagMark(Cleaning& c) {
  if (!((c.cp == '#' || c.cp == 0xFF03) && !IsAsciiAlnum(c.previous) && c.previous != 0xFF3B &&
        c.at + c.length < c.piece.size()))
    return false;
  std::size_t n = 0;
  const char32_t next = Decode(c.piece, c.at + c.length, n);
  if (!(IsAsciiLetter(next) || IsKana(next) || IsKanji(next) || next >= 0xFF21)) return false;
  c.at += c.length;
  return true;
}

// "*emphasis*": the marks are not read, but keep the words apart.
bool EmphasisAsGap(Cleaning& c) {
  if (!(c.cp == '*' && IsEmphasisMark(c.piece, c.at))) return false;
  c.out.Add(" ", c.at);
  c.at += c.length;
  return true;
}

// "**bold**", "__bold__" and `code` marks.
bool DropMarkdownMarks(Cleaning& c) {
  const std::string_view piece = c.piece;
  const std::size_t i = c.at;
  if (!(c.cp == '`' || ((c.cp == '*' || c.cp == '_') && i + 1 < piece.size() && piece[i + 1] == piece[i])))
    return false;
  std::size_t j = i;
  while (j < piece.size() && piece[j] == piece[i]) ++j;
  if (!(c.cp == '`' || j - i == 2)) return false;
  c.at = j;
  return true;
}

// Three or more of the same mark: a pausing mark (or ー after kana) is read
// once, as one would be; a line of other marks is nothing, but the words
// around it stay apart.
bool MarkRunOnce(Cleaning& c) {
  if (!IsMark(c.cp)) return false;
  std::size_t j = c.at + c.length, count = 1, next = 0;
  while (j < c.piece.size() && Decode(c.piece, j, next) == c.cp) j += next, ++count;
  if (count < 3) return false;
  if (IsPausingMark(c.cp) || (c.cp == 0x30FC && IsKana(c.previous)))
    c.out.Copy(c.piece, c.at, c.at + c.length);
  else
    c.out.Add(" ", c.at);
  c.previous = c.cp;
  c.at = j;
  return true;
}

// An emoji is kept to be named when the voice that reads it is known (or is
// a gap when the user has names off); 🎉🎉🎉 is read once.
bool EmojiOnce(Cleaning& c) {
  if (!IsEmoji(c.cp)) return false;
  const std::string_view piece = c.piece;
  const std::size_t i = c.at;
  const std::size_t first = EmojiSequenceEnd(piece, i);
  std::size_t end = first;
  while (end < piece.size()) {
    const std::size_t next = EmojiSequenceEnd(piece, end);
    if (next - end != first - i || piece.compare(end, next - end, piece, i, first - i) != 0) break;
    end = next;
  }
  if (c.options.emojiNames)
    c.out.Copy(piece, i, first);
  else
    c.out.Add(" ", i);
  c.previous = kAfterGap;
  c.at = end;
  return true;
}

// Anything else is read as it is.
bool KeepAsIs(Cleaning& c) {
  c.out.Copy(c.piece, c.at, c.at + c.length);
  c.previous = c.cp;
  c.at += c.length;
  return true;
}

struct CleaningRule {
  const char* name;
  bool (*apply)(Cleaning&);
};

// The rules, tried in this order at each character until one applies. The
// order matters where two of them could take the same text: a line's markers
// before anything on it; URLs, addresses and the user's words before the
// rules for the marks and the full-width forms inside them; a face before
// its marks. The last rule always applies.
constexpr CleaningRule kCleaningRules[] = {
    {"markdown line markers", SkipMarkdownLineMarkers},
    {"line break", KeepLineBreak},
    {"URL as its host", UrlAsHost},
    {"e-mail address in words", EmailInWords},
    {"user's word", UserWordAsSaid},
    {"presentation selector", DropPresentationSelector},
    {"kaomoji", KaomojiAsGap},
    {"full-width ASCII", FullWidthAsAscii},
    {"hashtag mark", DropHashtagMark},
    {"emphasis mark", EmphasisAsGap},
    {"markdown marks", DropMarkdownMarks},
    {"run of one mark", MarkRunOnce},
    {"emoji", EmojiOnce},
    {"as it is", KeepAsIs},
};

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

}  // namespace

MappedText CleanText(std::string_view piece, const ReadingOptions& options, const UserWords& words) {
  Cleaning c{piece, options, words, {}};
  c.out.text.reserve(piece.size());
  c.out.source.reserve(piece.size());
  while (c.at < piece.size()) {
    c.cp = Decode(piece, c.at, c.length);
    for (const CleaningRule& rule : kCleaningRules)
      if (rule.apply(c)) break;
  }
  return std::move(c.out);
}

MappedText WordsOfVoice(const MappedText& cleaned, std::size_t begin, std::size_t end, std::string_view language) {
  MappedText out;
  const bool japanese = IsJapaneseLanguage(language);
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

}  // namespace platform::speech
