#include "platform/speech/text_front_end.h"

#include <algorithm>

#include "platform/speech/script_classes.h"
#include "platform/text/utf8.h"

namespace platform::speech {
namespace {

class PlainTextFrontEnd final : public TextFrontEnd {
 public:
  SpokenText Transform(std::string_view piece) const override {
    SpokenText out;
    out.text.reserve(piece.size());
    out.source.reserve(piece.size());
    for (std::size_t i = 0; i < piece.size();) {
      const text::Utf8Character c = text::CharacterAt(piece, i);
      const std::size_t len = c.length;
      out.source.push_back(static_cast<std::uint32_t>(i));
      if (!c.valid) {
        out.text += "\xEF\xBF\xBD";
      } else if (len == 1 && piece[i] == '\0') {
        out.text += ' ';  // the synthesizer would stop at a NUL
      } else {
        out.text.append(piece.substr(i, len));
      }
      i += len;
    }
    return out;
  }
};

constexpr std::size_t kMaxUrlBytes = 65536;

// The end of the URL (up to the next space, at most 64 KB) that starts at
// text[i], or i when none does.
std::size_t UrlRunEnd(std::string_view text, std::size_t i) {
  if (i > 0 && !IsSpace(text[i - 1]) && static_cast<unsigned char>(text[i - 1]) < 0x80) return i;
  const std::string_view rest = text.substr(i, 8);
  if (!rest.starts_with("http://") && !rest.starts_with("https://") && !rest.starts_with("www.") &&
      !rest.starts_with("ftp://"))
    return i;
  std::size_t end = i;
  const std::size_t stop = std::min(text.size(), i + kMaxUrlBytes);
  while (end < stop && !IsSpace(text[end]) && static_cast<unsigned char>(text[end]) < 0x80) ++end;
  return end;
}

// 。！？ at text[i].
bool IsJapaneseSentenceEnd(std::string_view text, std::size_t i) {
  if (i + 2 >= text.size()) return false;
  const auto a = static_cast<unsigned char>(text[i]), b = static_cast<unsigned char>(text[i + 1]),
             c = static_cast<unsigned char>(text[i + 2]);
  return (a == 0xE3 && b == 0x80 && c == 0x82) || (a == 0xEF && b == 0xBC && (c == 0x81 || c == 0x9F));
}

}  // namespace

std::uint32_t SpokenText::SourceOfCharacter(int oneBasedIndex, std::size_t pieceBytes) const {
  if (oneBasedIndex < 1) return source.empty() ? 0 : source.front();
  const auto index = static_cast<std::size_t>(oneBasedIndex - 1);
  if (index >= source.size()) return static_cast<std::uint32_t>(pieceBytes);
  return source[index];
}

const TextFrontEnd& PlainFrontEnd() {
  static const PlainTextFrontEnd plain;
  return plain;
}

const TextFrontEnd& JapaneseFrontEndInstance();  // japanese_front_end.cpp

const TextFrontEnd& FrontEndForLanguage(std::string_view languageTag) {
  // Japanese, and only Japanese, reads kanji through the dictionary.
  if (IsJapaneseLanguage(languageTag)) return JapaneseFrontEndInstance();
  return PlainFrontEnd();
}

std::size_t NextPieceEnd(std::string_view text, std::size_t begin, std::size_t maxBytes) {
  const std::size_t reach = std::max<std::size_t>(maxBytes, 8);
  // A URL may carry the piece past its usual reach, but a piece of URL after
  // URL still ends within one URL's length of it, as does one that ends in a
  // long run of spaces or marks: every piece is prepared whole before its
  // first word is heard.
  const std::size_t bound = std::min(text.size(), begin + 2 * reach + kMaxUrlBytes);
  std::size_t limit = std::min(text.size(), begin + reach);
  for (std::size_t i = begin; i < limit; ++i) {
    const char c = text[i];
    // A URL is never cut: it is read as a whole, by its host name.
    if (const std::size_t url = UrlRunEnd(text, i); url > i) {
      limit = std::min(bound, std::max(limit, url + reach));
      i = url - 1;
      continue;
    }
    if ((c == '.' || c == '!' || c == '?' || c == ';') && i + 1 < text.size() && IsSpace(text[i + 1])) {
      std::size_t end = i + 1;
      while (end < bound && IsSpace(text[end])) ++end;  // keep the spaces with the sentence
      return end;
    }
    if (c == '\n' && i + 1 < text.size()) {
      // A blank line (LF LF or CR LF CR LF) ends a paragraph.
      std::size_t j = i + 1;
      if (j < text.size() && text[j] == '\r') ++j;
      if (j < text.size() && text[j] == '\n') {
        while (j < bound && IsSpace(text[j])) ++j;
        return j;
      }
    }
    // 。！？ (U+3002, U+FF01, U+FF1F) end a Japanese sentence without a space
    // after them; more of them ("！！！", "？！") end the same sentence.
    if (IsJapaneseSentenceEnd(text, i)) {
      std::size_t end = i + 3;
      while (end < bound) {
        if (text[end] == '!' || text[end] == '?')
          ++end;
        else if (IsJapaneseSentenceEnd(text, end))
          end += 3;
        else
          break;
      }
      return end;
    }
  }
  if (limit >= text.size()) return text.size();
  // No sentence end within reach: cut after the last clause end, so that the
  // voice pauses where it would anyway; else after the last space, else on a
  // character boundary.
  for (std::size_t i = limit; i > begin + 1; --i) {
    if (IsSpace(text[i - 1]) && (text[i - 2] == ',' || text[i - 2] == ';' || text[i - 2] == ':')) return i;
    if (i >= begin + 3 && static_cast<unsigned char>(text[i - 3]) == 0xE3 &&
        static_cast<unsigned char>(text[i - 2]) == 0x80 && static_cast<unsigned char>(text[i - 1]) == 0x81)
      return i;  // 、
  }
  for (std::size_t i = limit; i > begin + 1; --i)
    if (IsSpace(text[i - 1])) return i;
  std::size_t end = limit;
  while (end > begin + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

bool EndsWithPause(std::string_view piece) {
  std::size_t end = piece.size();
  int lineBreaks = 0;
  while (end > 0 && IsSpace(piece[end - 1])) lineBreaks += piece[--end] == '\n';
  if (lineBreaks >= 2) return true;  // a paragraph ends here
  if (end == 0) return false;
  const char last = piece[end - 1];
  if (last == '.' || last == '!' || last == '?' || last == ';' || last == ':' || last == ',') return true;
  if (end < 3) return false;
  // 。、 and the full-width ！？，．
  static constexpr std::string_view kMarks[] = {"\xE3\x80\x82", "\xE3\x80\x81", "\xEF\xBC\x81",
                                                "\xEF\xBC\x9F", "\xEF\xBC\x8C", "\xEF\xBC\x8E"};
  const std::string_view tail = piece.substr(end - 3, 3);
  for (std::string_view mark : kMarks)
    if (tail == mark) return true;
  return false;
}

}  // namespace platform::speech
