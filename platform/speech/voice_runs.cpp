#include "platform/speech/voice_runs.h"

#include <algorithm>

#include "platform/speech/japanese_rules.h"
#include "platform/speech/script_classes.h"
#include "platform/speech/text_cleaning.h"
#include "platform/speech/text_preparation.h"
#include "platform/text/utf8.h"
#include "platform/vcl/sysutils.h"

namespace platform::speech {
namespace {

char32_t Decode(std::string_view s, std::size_t i, std::size_t& length) {
  const text::Utf8Character c = text::CharacterAt(s, i);
  length = c.length;
  return c.code;
}

// --- Runs ------------------------------------------------------------------------

enum class RunKind { kChosen, kSecond, kJapanese };

struct Span {
  std::size_t begin, end;  // bytes of the cleaned text
  RunKind kind;
};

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

// --- Voices ----------------------------------------------------------------------

// The English voice for Latin runs: the first the voice list shows (British
// English, then American), before the regional ones espeak-ng lists first.
const VoiceRecord* FirstEnglishVoice(const std::vector<VoiceRecord>& voices) {
  for (std::string_view tag : {"en", "en-gb", "en-us"})
    for (const VoiceRecord& v : voices)
      if (v.language == tag) return &v;
  return FindVoiceByLanguage(voices, "en");
}

// The voice for Japanese runs: a natural (Open JTalk) one where installed.
const VoiceRecord* JapaneseVoice(const std::vector<VoiceRecord>& voices) {
  for (const VoiceRecord& v : voices)
    if (v.engine == VoiceEngine::kOpenJTalk && IsJapaneseLanguage(v.language)) return &v;
  return FindVoiceByLanguage(voices, "ja");
}

}  // namespace

const VoiceRecord* FindVoiceByLanguage(const std::vector<VoiceRecord>& voices, std::string_view tag) {
  const std::string want = LowerCase(std::string(tag));
  for (const VoiceRecord& v : voices)
    if (LowerCase(v.language) == want) return &v;
  for (const VoiceRecord& v : voices)
    if (LowerCase(v.language).starts_with(want + "-")) return &v;
  return nullptr;
}

std::vector<VoiceRun> SplitIntoVoiceRuns(const std::string& cleaned, const VoiceRecord& chosen,
                                         const std::vector<VoiceRecord>& voices, const ReadingOptions& options) {
  // The stretches of the other script, and the voice that reads them.
  std::vector<Span> spans;
  const VoiceRecord* other = nullptr;
  if (options.switchVoices) {
    if (IsJapaneseLanguage(chosen.language)) {
      if (!options.secondVoice.empty()) other = FindVoiceByLanguage(voices, options.secondVoice);
      if (!other) other = FirstEnglishVoice(voices);
      if (other && !IsJapaneseLanguage(other->language)) spans = LatinRuns(cleaned);
      // Open JTalk reads the units after a number ("3.5kg", "10cm") itself.
      if (chosen.engine == VoiceEngine::kOpenJTalk)
        std::erase_if(spans, [&](const Span& s) { return IsUnitAfterNumber(cleaned, s); });
    } else {
      other = JapaneseVoice(voices);
      if (other) spans = JapaneseRuns(cleaned, !IsChineseLanguage(chosen.language));
    }
  }
  std::vector<Span> all;
  std::size_t at = 0;
  for (const Span& s : spans) {
    if (s.begin > at) all.push_back({at, s.begin, RunKind::kChosen});
    all.push_back(s);
    at = s.end;
  }
  if (at < cleaned.size() || all.empty()) all.push_back({at, cleaned.size(), RunKind::kChosen});
  // Spaces and punctuation between two runs go with the run before them.
  std::vector<VoiceRun> runs;
  RunKind lastKind = RunKind::kChosen;
  for (const Span& s : all) {
    const std::string_view text(cleaned.data() + s.begin, s.end - s.begin);
    if (!runs.empty() && (lastKind == s.kind || (s.kind == RunKind::kChosen && IsFiller(text)))) {
      runs.back().end = s.end;
      continue;
    }
    runs.push_back({s.begin, s.end, s.kind == RunKind::kChosen ? &chosen : other});
    lastKind = s.kind;
  }
  return runs;
}

}  // namespace platform::speech
