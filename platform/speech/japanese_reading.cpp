#include "platform/speech/japanese_reading.h"

#include <mecab.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/speech/japanese_rules.h"
#include "platform/speech/text_preparation.h"
#include "platform/text/utf8.h"
#include "platform/vcl/sysutils.h"

namespace platform::speech {

// --- Small UTF-8 helpers ------------------------------------------------------

namespace {

// The code point at s[i], moving i past it; bytes that are no valid UTF-8 are
// U+FFFD.
char32_t nextCodePoint(std::string_view s, std::size_t& i) {
  const text::Utf8Character c = text::CharacterAt(s, i);
  i += c.length;
  return c.code;
}

// Full-width digits and letters to ASCII; 0 for anything else that is not ASCII.
char asciiOf(char32_t cp) {
  if (cp < 0x80) return static_cast<char>(cp);
  if (cp >= 0xFF10 && cp <= 0xFF19) return static_cast<char>('0' + (cp - 0xFF10));
  if (cp >= 0xFF21 && cp <= 0xFF3A) return static_cast<char>('A' + (cp - 0xFF21));
  if (cp >= 0xFF41 && cp <= 0xFF5A) return static_cast<char>('a' + (cp - 0xFF41));
  return 0;
}

// The text as ASCII when every character is an (ASCII or full-width) digit or
// letter of the kind `accept` allows; empty otherwise.
template <class Accept>
std::string asciiWord(std::string_view s, Accept accept) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const char a = asciiOf(nextCodePoint(s, i));
    if (!a || !accept(a)) return {};
    out += a;
  }
  return out;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

constexpr std::array<const char*, 10> kDigit = {"ぜろ", "いち", "に",   "さん", "よん",
                                                "ご",   "ろく", "なな", "はち", "きゅう"};

std::string digitByDigit(std::string_view digits) {
  std::string out;
  for (char c : digits) out += kDigit[static_cast<std::size_t>(c - '0')];
  return out;
}

// 1..9999
std::string groupReading(int v) {
  std::string out;
  const int thousands = v / 1000, hundreds = v / 100 % 10, tens = v / 10 % 10, ones = v % 10;
  if (thousands == 1)
    out += "せん";
  else if (thousands == 3)
    out += "さんぜん";
  else if (thousands == 8)
    out += "はっせん";
  else if (thousands)
    out += std::string(kDigit[static_cast<std::size_t>(thousands)]) + "せん";
  if (hundreds == 1)
    out += "ひゃく";
  else if (hundreds == 3)
    out += "さんびゃく";
  else if (hundreds == 6)
    out += "ろっぴゃく";
  else if (hundreds == 8)
    out += "はっぴゃく";
  else if (hundreds)
    out += std::string(kDigit[static_cast<std::size_t>(hundreds)]) + "ひゃく";
  if (tens == 1)
    out += "じゅう";
  else if (tens)
    out += std::string(kDigit[static_cast<std::size_t>(tens)]) + "じゅう";
  if (ones) out += kDigit[static_cast<std::size_t>(ones)];
  return out;
}

}  // namespace

std::string NumberReading(const std::string& digits) {
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), isDigit)) return digits;
  if (digits == "0") return "ぜろ";
  if (digits.size() > 16 || digits[0] == '0') return digitByDigit(digits);
  static constexpr std::array<const char*, 4> kBig = {"", "まん", "おく", "ちょう"};
  std::string out;
  const std::size_t groups = (digits.size() + 3) / 4;
  std::size_t pos = 0;
  for (std::size_t g = groups; g-- > 0;) {
    const std::size_t len = digits.size() - pos - g * 4;
    const int value = std::stoi(digits.substr(pos, len));
    pos += len;
    if (value == 0) continue;
    if (g == 3 && value == 1)
      out += "いっ";
    else if (g == 3 && value % 10 == 8 && value < 10)
      out += "はっ";
    else if (g > 0 && value == 1)
      out += "いち";
    else
      out += groupReading(value);
    out += kBig[g];
  }
  return out;
}

std::string LatinLettersReading(const std::string& letters) {
  static constexpr std::array<const char*, 26> kLetter = {
      "えー",   "びー",   "しー", "でぃー", "いー",       "えふ",     "じー", "えいち", "あい",
      "じぇー", "けー",   "える", "えむ",   "えぬ",       "おー",     "ぴー", "きゅー", "あーる",
      "えす",   "てぃー", "ゆー", "ぶい",   "だぶりゅー", "えっくす", "わい", "ぜっと"};
  std::string out;
  for (std::size_t i = 0; i < letters.size();) {
    char a = asciiOf(nextCodePoint(letters, i));
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (a >= 'A' && a <= 'Z') out += kLetter[static_cast<std::size_t>(a - 'A')];
  }
  return out;
}

std::string ToHiragana(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t cp = nextCodePoint(utf8, i);
    if (cp >= 0x30A1 && cp <= 0x30F3) cp -= 0x60;
    text::AppendUtf8(out, cp);
  }
  return out;
}

std::size_t KanaReading::SourceOffsetAt(std::size_t spokenOffset) const {
  std::size_t found = 0;
  for (const auto& s : segments) {
    if (s.spokenOffset > spokenOffset) break;
    found = s.sourceOffset;
  }
  return found;
}

// --- MeCab --------------------------------------------------------------------

namespace {

struct Token {
  std::size_t offset = 0;  // in the line
  std::size_t length = 0;
  std::string surface;
  std::string pos;   // part of speech
  std::string pos1;  // its first subdivision
  std::string reading;
  std::string pronunciation;
  // What the voice says and the reading for the table.
  std::string spoken;
  std::string written;
  bool ruled = false;  // a reading the rules gave
};

std::vector<std::string> splitFeature(const char* feature) {
  std::vector<std::string> fields;
  std::string field;
  for (const char* p = feature; *p; ++p) {
    if (*p == ',') {
      fields.push_back(field);
      field.clear();
    } else {
      field += *p;
    }
  }
  fields.push_back(field);
  return fields;
}

// ASCII punctuation the Japanese voice would name in English: sentence marks
// become their Japanese forms, the rest a pause.
std::string speakableSymbols(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '.':
        out += "。";
        break;
      case ',':
        out += "、";
        break;
      case '!':
        out += "！";
        break;
      case '?':
        out += "？";
        break;
      default:
        out += ' ';
        break;
    }
  }
  return out;
}

// Small kana and the long vowel mark: said only after another kana.
bool isDependentKana(char32_t c) {
  static constexpr std::u32string_view kSmall = U"ぁぃぅぇぉゃゅょゎゕゖァィゥェォャュョヮヵヶー";
  return kSmall.find(c) != std::u32string_view::npos;
}

bool startsWithDependentKana(std::string_view s) { return !s.empty() && isDependentKana(text::CharacterAt(s, 0).code); }

bool endsWithKana(std::string_view s) {
  if (s.empty()) return false;
  const char32_t c = text::CharacterAt(s, s.size() - text::PreviousCharacterLength(s, s.size())).code;
  return (c >= 0x3041 && c <= 0x309F) || (c >= 0x30A1 && c <= 0x30FC);
}

// Leading small kana said as the full-size ones, a leading ー dropped.
std::string standAlone(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  for (; i < s.size();) {
    const text::Utf8Character c = text::CharacterAt(s, i);
    if (!isDependentKana(c.code)) break;
    i += c.length;
    if (c.code == U'ー') continue;
    static constexpr std::u32string_view kSmall = U"ぁぃぅぇぉゃゅょゎゕゖァィゥェォャュョヮヵヶ",
                                         kLarge = U"あいうえおやゆよわかけアイウエオヤユヨワカケ";
    text::AppendUtf8(out, kLarge[kSmall.find(c.code)]);
  }
  out.append(s.substr(i));
  return out;
}

bool isKanjiCode(char32_t c) {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x2FFFF);
}

// A word the dictionary does not know: kana as written (in hiragana), kanji
// by the kanji table, anything else nothing.
std::string unknownWordReading(std::string_view surface) {
  std::u32string codes;
  std::vector<std::string_view> bytes;
  for (std::size_t i = 0; i < surface.size();) {
    const text::Utf8Character c = text::CharacterAt(surface, i);
    codes += c.valid ? c.code : 0;
    bytes.push_back(surface.substr(i, c.length));
    i += c.length;
  }
  std::string out;
  for (std::size_t k = 0; k < codes.size(); ++k) {
    const char32_t c = codes[k];
    if (c == 0) {
      out += bytes[k];  // not UTF-8: the voice gets what stands for it
    } else if (isKanjiCode(c)) {
      const bool alone = (k == 0 || !isKanjiCode(codes[k - 1])) && (k + 1 == codes.size() || !isKanjiCode(codes[k + 1]));
      out += KanjiTableReading(c, alone);
    } else if (c == 0x3005 && !out.empty()) {  // 々 repeats the kanji before it
      out += KanjiTableReading(codes[k - 1] == 0x3005 ? 0 : codes[k - 1], false);
    } else if ((c >= 0x3041 && c <= 0x30FC && c != 0x30FB) || (c >= 0xFF66 && c <= 0xFF9F)) {
      std::string one;
      text::AppendUtf8(one, c);
      // Half-width kana with its sound mark.
      if (k + 1 < codes.size() && (codes[k + 1] == 0xFF9E || codes[k + 1] == 0xFF9F)) text::AppendUtf8(one, codes[++k]);
      // Half-width kana as the full-width ones; kana the voice reads as
      // they are.
      out += (c >= 0xFF66) ? KanaAsHiragana(one) : one;
    } else {
      out += ' ';
    }
  }
  return out;
}

// What the voice is given for a word: kana, the long vowel mark and the
// punctuation it pauses at; any other mark, which it would name ("symbol",
// "Japanese letter"), is a space.
std::string speakable(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const text::Utf8Character c = text::CharacterAt(s, i);
    const char32_t code = c.code;
    const bool keep = (code >= 0x3041 && code <= 0x309F) || (code >= 0x30A1 && code <= 0x30FC && code != 0x30FB) ||
                      code == U'。' || code == U'、' || code == U'！' || code == U'？' || code == ' ' ||
                      code == '\n' || (code >= 0x80 && !c.valid);
    if (keep)
      out.append(s.substr(i, c.length));
    else
      out += ' ';
    i += c.length;
  }
  return out;
}

bool attachesToPrevious(const Token& t) {
  return t.pos == "助詞" || t.pos == "助動詞" || t.pos == "記号" || t.pos1 == "接尾" || t.pos1 == "非自立";
}

}  // namespace

struct JapaneseReader::Impl {
  MeCab::Model* model = nullptr;
  MeCab::Tagger* tagger = nullptr;
  MeCab::Lattice* lattice = nullptr;

  ~Impl() {
    delete lattice;
    delete tagger;
    delete model;
  }

  // The words of `part` (which starts `base` bytes into its line) appended
  // to `tokens`.
  void tokenize(std::string_view part, std::size_t base, std::vector<Token>& tokens) {
    if (part.empty()) return;
    lattice->set_sentence(part.data(), part.size());
    if (!tagger->parse(lattice)) return;
    for (const MeCab::Node* n = lattice->bos_node(); n; n = n->next) {
      if (n->stat == MECAB_BOS_NODE || n->stat == MECAB_EOS_NODE) continue;
      Token t;
      t.offset = base + static_cast<std::size_t>(n->surface - part.data());
      t.length = n->length;
      t.surface.assign(n->surface, n->length);
      const auto f = splitFeature(n->feature);
      t.pos = f.size() > 0 ? f[0] : "";
      t.pos1 = f.size() > 1 ? f[1] : "";
      if (f.size() > 7 && f[7] != "*") t.reading = f[7];
      if (f.size() > 8 && f[8] != "*") t.pronunciation = f[8];
      tokens.push_back(std::move(t));
    }
  }
};

JapaneseReader::JapaneseReader() : impl_(std::make_unique<Impl>()) {
  // Prefer the UTF-8 IPA dictionary where it is installed; otherwise whatever
  // MeCab is configured with, as long as it is UTF-8.
  static const char* const kDictionaries[] = {"/var/lib/mecab/dic/ipadic-utf8",
                                              "/usr/lib/x86_64-linux-gnu/mecab/dic/ipadic-utf8"};
  std::string args;
  for (const char* dir : kDictionaries)
    if (::access((std::string(dir) + "/sys.dic").c_str(), R_OK) == 0) {
      args = std::string("-d ") + dir;
      break;
    }
  open(args);
}

JapaneseReader::JapaneseReader(const std::string& dictionaryDir) : impl_(std::make_unique<Impl>()) {
  open("-d " + dictionaryDir);
}

void JapaneseReader::open(const std::string& args) {
  impl_->model = MeCab::createModel(args.c_str());
  if (!impl_->model) {
    problem_ = std::string("MeCab could not load a dictionary: ") + MeCab::getLastError();
    return;
  }
  const MeCab::DictionaryInfo* info = impl_->model->dictionary_info();
  const std::string charset = info && info->charset ? LowerCase(info->charset) : "";
  if (charset != "utf-8" && charset != "utf8") {
    problem_ = "MeCab's dictionary is not UTF-8 (" + charset + ")";
    return;
  }
  impl_->tagger = impl_->model->createTagger();
  impl_->lattice = impl_->model->createLattice();
  if (!impl_->tagger || !impl_->lattice) problem_ = std::string("MeCab failed: ") + MeCab::getLastError();
}

JapaneseReader::~JapaneseReader() = default;

bool JapaneseReader::Available() const { return problem_.empty() && impl_->tagger && impl_->lattice; }

KanaReading JapaneseReader::Read(const std::string& original) {
  KanaReading r;
  if (!Available()) {
    r.spoken = original;
    r.kana = original;
    r.segments.push_back({0, original.size(), 0, original.size()});
    return r;
  }

  // Dates, counters, units, ruby and the like first: they come back as
  // readings that are spoken as they are.
  const RewrittenText rewritten = ApplyJapaneseRules(original, {.laughter = CurrentReadingOptions().laughter});
  const std::string& text = rewritten.text;
  std::size_t nextReading = 0;

  bool lineStart = true;
  std::size_t lineBegin = 0;
  while (lineBegin <= text.size()) {
    std::size_t lineEnd = text.find_first_of("\r\n", lineBegin);
    if (lineEnd == std::string::npos) lineEnd = text.size();
    const std::string_view line(text.data() + lineBegin, lineEnd - lineBegin);

    // The dictionary reads the line with each of the rules' readings as a
    // number ("〇"), so that the words around it are read in their context
    // (全３巻 ぜん, not the ちょん of 全 alone; が after a number a particle).
    std::vector<std::pair<std::size_t, std::size_t>> lineReadings;
    while (nextReading < rewritten.readings.size() && rewritten.readings[nextReading].first < lineEnd)
      lineReadings.push_back(rewritten.readings[nextReading++]);
    auto rulesToken = [&](std::size_t begin, std::size_t end) {
      Token t;
      t.offset = begin - lineBegin;
      t.length = end - begin;
      t.surface = text.substr(begin, end - begin);
      t.pos = "名詞";
      t.pos1 = "数";
      t.spoken = t.surface;
      t.written = t.surface;
      t.ruled = true;
      return t;
    };
    std::vector<Token> tokens;
    {
      static constexpr std::string_view kNumber = "〇";
      std::string input;
      std::vector<std::size_t> pieceStarts, pieceOffsets;  // where each copied stretch begins in `input` and the line
      std::vector<std::size_t> placeholders;              // where each reading stands in `input`
      std::size_t at = lineBegin;
      for (const auto& [begin, end] : lineReadings) {
        pieceStarts.push_back(input.size());
        pieceOffsets.push_back(at - lineBegin);
        input.append(text, at, begin - at);
        placeholders.push_back(input.size());
        input.append(kNumber);
        at = end;
      }
      pieceStarts.push_back(input.size());
      pieceOffsets.push_back(at - lineBegin);
      input.append(text, at, lineEnd - at);

      std::vector<Token> analysed;
      impl_->tokenize(input, 0, analysed);
      bool ok = true;
      std::size_t p = 0, piece = 0;
      for (Token& t : analysed) {
        while (p < placeholders.size() && placeholders[p] + kNumber.size() <= t.offset) ++p;
        if (p < placeholders.size() && t.offset < placeholders[p] + kNumber.size() &&
            t.offset + t.length > placeholders[p]) {
          if (t.offset != placeholders[p] || t.length != kNumber.size()) {
            ok = false;  // the number ran into a word of the text
            break;
          }
          tokens.push_back(rulesToken(lineReadings[p].first, lineReadings[p].second));
          continue;
        }
        while (piece + 1 < pieceStarts.size() && pieceStarts[piece + 1] <= t.offset) ++piece;
        t.offset = t.offset - pieceStarts[piece] + pieceOffsets[piece];
        tokens.push_back(std::move(t));
      }
      if (!ok || (tokens.empty() && !lineReadings.empty())) {
        // Each stretch between the readings on its own.
        tokens.clear();
        std::size_t from = lineBegin;
        for (const auto& [begin, end] : lineReadings) {
          impl_->tokenize(std::string_view(text).substr(from, begin - from), from - lineBegin, tokens);
          tokens.push_back(rulesToken(begin, end));
          from = end;
        }
        impl_->tokenize(std::string_view(text).substr(from, lineEnd - from), from - lineBegin, tokens);
      }
    }
    // Numbers: digits, with "," before groups of three and a "." before a
    // decimal part, are one number.
    std::vector<Token> merged;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      std::string digits = asciiWord(tokens[i].surface, isDigit);
      if (digits.empty()) {
        merged.push_back(std::move(tokens[i]));
        continue;
      }
      Token number = tokens[i];
      std::string decimals;
      auto adjacent = [&](std::size_t k) { return tokens[k].offset == tokens[k - 1].offset + tokens[k - 1].length; };
      // The dictionary knows single full-width digits as words of their own.
      while (i + 1 < tokens.size() && adjacent(i + 1) && decimals.empty()) {
        const std::string more = asciiWord(tokens[i + 1].surface, isDigit);
        if (more.empty()) break;
        digits += more;
        ++i;
      }
      while (i + 2 < tokens.size() && adjacent(i + 1) && adjacent(i + 2)) {
        // Full-width separators ("１，０００") as well as ASCII ones.
        const std::string& mark = tokens[i + 1].surface;
        const std::string sep = mark == "，"   ? ","
                                : mark == "．" ? "."
                                               : asciiWord(mark, [](char c) { return c == ',' || c == '.'; });
        // The digits after it, which the dictionary may give one by one.
        std::size_t k = i + 2;
        std::string next;
        for (; k < tokens.size() && (k == i + 2 || adjacent(k)); ++k) {
          const std::string more = asciiWord(tokens[k].surface, isDigit);
          if (more.empty()) break;
          next += more;
        }
        if (sep == "," && next.size() == 3 && decimals.empty()) {
          digits += next;
        } else if (sep == "." && !next.empty() && decimals.empty()) {
          decimals = next;
        } else {
          break;
        }
        i = k - 1;
      }
      number.length = tokens[i].offset + tokens[i].length - number.offset;
      number.surface.assign(line.substr(number.offset, number.length));
      number.pos = "名詞";
      number.pos1 = "数";
      number.spoken = NumberReading(digits);
      if (!decimals.empty()) number.spoken += "てん" + digitByDigit(decimals);
      number.written = number.spoken;
      merged.push_back(std::move(number));
    }

    for (std::size_t k = 0; k < merged.size(); ++k) {
      Token& t = merged[k];
      if (!t.spoken.empty()) continue;
      // 々 after a word of one kanji repeats it (昔々 むかしむかし).
      if (t.surface.starts_with("々") && k > 0 && merged[k - 1].surface.size() == 3 && !merged[k - 1].spoken.empty()) {
        t.spoken = merged[k - 1].spoken + unknownWordReading(std::string_view(t.surface).substr(3));
        t.written = merged[k - 1].written;
        continue;
      }
      if (!t.pronunciation.empty()) {
        t.spoken = ToHiragana(t.pronunciation);
        t.written = ToHiragana(t.reading.empty() ? t.pronunciation : t.reading);
      } else if (const std::string letters = asciiWord(t.surface, isLetter); !letters.empty()) {
        t.spoken = LatinLettersReading(letters);
        t.written = t.spoken;
      } else if (!asciiWord(t.surface, [](char c) { return !isDigit(c) && !isLetter(c); }).empty()) {
        t.spoken = speakableSymbols(t.surface);
        t.written = t.surface;
      } else {
        // No reading known: kana as written, kanji from the kanji table,
        // and nothing for marks the voice would only name.
        t.spoken = unknownWordReading(t.surface);
        t.written = t.spoken;
      }
      t.spoken = speakable(t.spoken);
    }

    if (!lineStart) {
      // Keep the line break: the voice pauses there.
      r.spoken += '\n';
      r.kana += '\n';
    }
    lineStart = false;

    SpokenPhrase* phrase = nullptr;
    bool previousRuled = false;
    for (Token& t : merged) {
      // A long vowel mark or small kana goes with the kana before it; on its
      // own the voice would name it.
      const bool dependent = startsWithDependentKana(t.spoken);
      const bool glued = dependent && endsWithKana(r.spoken);
      if (dependent && !glued) t.spoken = standAlone(t.spoken);
      // The dictionary sees the words after a rule's reading without it:
      // "が" there is a particle, not the "but" that starts a sentence.
      const bool particle = previousRuled && t.surface.size() == 3 &&
                            std::string_view("がをにはでともへやかの").find(t.surface) != std::string_view::npos;
      previousRuled = t.ruled;
      // One space between words, none before the first.
      const bool spaced = r.spoken.empty() || r.spoken.back() == ' ' || r.spoken.back() == '\n';
      if (spaced) t.spoken.erase(0, t.spoken.find_first_not_of(' ') == std::string::npos ? t.spoken.size()
                                                                                         : t.spoken.find_first_not_of(' '));
      if (!phrase || !(attachesToPrevious(t) || glued || particle)) {
        if (phrase && !spaced) r.spoken += ' ';
        r.segments.push_back({lineBegin + t.offset, t.length, r.spoken.size(), 0});
        phrase = &r.segments.back();
      }
      r.spoken += t.spoken;
      r.kana += t.written;
      phrase->sourceLength = lineBegin + t.offset + t.length - phrase->sourceOffset;
      phrase->spokenLength = r.spoken.size() - phrase->spokenOffset;
    }

    if (lineEnd >= text.size()) break;
    // CR LF is one line break.
    lineBegin = lineEnd + ((text[lineEnd] == '\r' && lineEnd + 1 < text.size() && text[lineEnd + 1] == '\n') ? 2 : 1);
    if (lineBegin >= text.size()) break;
  }

  // The phrases' places in the rules' text, as places in the original.
  auto sourceOf = [&](std::size_t at) {
    return at < rewritten.source.size() ? static_cast<std::size_t>(rewritten.source[at]) : original.size();
  };
  for (SpokenPhrase& s : r.segments) {
    const std::size_t begin = sourceOf(s.sourceOffset);
    const std::size_t end = s.sourceLength ? sourceOf(s.sourceOffset + s.sourceLength) : begin;
    s.sourceOffset = begin;
    s.sourceLength = std::max(end, begin) - begin;
  }
  return r;
}

}  // namespace platform::speech
