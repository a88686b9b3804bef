/*
 * Rewrites text before it is spoken: numbers with their units and counters, dates, times, rubies,
 * kaomoji, laughs and signs become hiragana, spaces or pauses, and a smaller rule set puts units
 * and currencies into English words. ApplyJapaneseRules walks the text once from left to right and
 * tries its rules in a fixed order at each character; the first that consumes bytes wins, and what
 * no rule takes is copied. NumberRule writes to the same Writer as that loop, which keeps a source
 * offset for each output byte. Matchers report where their match ends, or give back the start or
 * an empty result, so callers test for progress before moving on. Several tables depend on their
 * row order, because the first matching prefix wins and a few rows are fetched by index.
 */
#include "platform/speech/japanese_rules.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <mutex>
#include <unordered_map>

#include "platform/speech/japanese_reading.h"
#include "platform/text/decoding.h"
#include "platform/text/utf8.h"

namespace platform::speech {
namespace {

// --- Characters ---------------------------------------------------------------

struct Char {
  // Stays 0 past the end, a value that fails the digit, letter, kana and kanji tests below.
  char32_t code = 0;
  std::size_t length = 0;  // 0: past the end
};

// Looking beyond the text is allowed and gives code 0 with length 0, so rules can peek several
// characters ahead without bounds checks. A loop that advances by length has to stop on such a
// result, or it would stand still.
Char At(std::string_view s, std::size_t i) {
  if (i >= s.size()) return {};
  const text::Utf8Character c = text::CharacterAt(s, i);
  return {c.code, c.length};
}

// The character that ends just before byte `i` (0 when there is none).
char32_t Before(std::string_view s, std::size_t i) {
  if (i == 0) return 0;
  // Steps back over a whole UTF-8 character, so `i` has to be a character boundary and not a byte
  // inside a kana or kanji.
  return text::CharacterAt(s, i - text::PreviousCharacterLength(s, i)).code;
}

bool IsAsciiLetter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsWideLetter(char32_t c) { return (c >= 0xFF21 && c <= 0xFF3A) || (c >= 0xFF41 && c <= 0xFF5A); }
bool IsLetter(char32_t c) { return IsAsciiLetter(c) || IsWideLetter(c); }
// Full-width and ASCII digits give the same value, so １２ and 12 are parsed alike; -1 marks
// everything that is not a digit.
int DigitValue(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 0xFF10 && c <= 0xFF19) return static_cast<int>(c - 0xFF10);
  return -1;
}
bool IsDigit(char32_t c) { return DigitValue(c) >= 0; }
bool IsHiragana(char32_t c) { return c >= 0x3041 && c <= 0x309F; }
// The middle dot U+30FB lies just outside these ranges, since it parts words, while the long vowel
// mark U+30FC is let in. The half-width range also holds the two separate sound marks.
bool IsKatakana(char32_t c) { return (c >= 0x30A1 && c <= 0x30FA) || c == 0x30FC || (c >= 0xFF66 && c <= 0xFF9F); }
bool IsKana(char32_t c) { return IsHiragana(c) || IsKatakana(c); }
// The repeat mark 々 and ヶ count as kanji so that a run such as 人々 stays whole when its ruby is
// looked for. ヶ passes IsKatakana too, so the two classes overlap. The zero 〇 is not included,
// which is why KanjiNumberEnd tests for it separately.
bool IsKanji(char32_t c) {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x2FFFF) || c == 0x3005 || c == 0x30F6;  // 々 ヶ
}
bool IsSpaceChar(char32_t c) { return c == ' ' || c == 0x3000 || c == '\t'; }

// --- Output -------------------------------------------------------------------

class Writer {
 public:
  // Bytes of the input, as they are.
  void Copy(std::string_view in, std::size_t begin, std::size_t end) {
    out_.text.append(in.substr(begin, end - begin));
    // One source entry for each byte keeps `source` exactly as long as `text`, so an output byte
    // can be looked up directly. Offsets are narrowed to 32 bits here.
    for (std::size_t i = begin; i < end; ++i) out_.source.push_back(static_cast<std::uint32_t>(i));
  }
  // Text that stands for the input at `from` (a pause, a space).
  void Text(std::string_view s, std::size_t from) {
    out_.text.append(s);
    // Inserted text has no bytes of its own in the input, so all its bytes point to the one place
    // it stands for.
    out_.source.insert(out_.source.end(), s.size(), static_cast<std::uint32_t>(from));
  }
  // A reading in hiragana for the input at `from`.
  void Reading(std::string_view kana, std::size_t from) {
    // An empty reading must not leave an empty range in `readings`.
    if (kana.empty()) return;
    const std::size_t begin = out_.text.size();
    Text(kana, from);
    // A reading that begins where the last one stopped extends that range, so 6-10-1, written in
    // three calls, ends up as one reading. Any Text or Copy in between starts a new range.
    if (!out_.readings.empty() && out_.readings.back().second == begin)
      out_.readings.back().second = out_.text.size();
    else
      out_.readings.emplace_back(begin, out_.text.size());
  }
  bool EndsWithReading() const { return !out_.readings.empty() && out_.readings.back().second == out_.text.size(); }
  // Moves the result out, so it has to be the last call on a writer.
  RewrittenText Take() { return std::move(out_); }

 private:
  RewrittenText out_;
};

// --- Numbers ------------------------------------------------------------------

bool EndsWith(std::string_view s, std::string_view tail) { return s.size() >= tail.size() && s.ends_with(tail); }
// The caller must have checked EndsWith first: with a tail longer than the string the subtraction
// would wrap around and nothing would be cut off.
std::string Stem(std::string_view s, std::string_view tail) { return std::string(s.substr(0, s.size() - tail.size())); }

// Indexed by the digit's value; used where digits are said one at a time, as in decimals and phone
// numbers.
const std::array<const char*, 10> kDigitName = {"ぜろ", "いち", "に",   "さん", "よん",
                                                "ご",   "ろく", "なな", "はち", "きゅう"};

// Takes ASCII digits only, since the character is turned straight into an index; DigitRun delivers
// them in that form. "090" gives ぜろきゅうぜろ.
std::string DigitByDigit(std::string_view digits) {
  std::string out;
  for (char c : digits) out += kDigitName[static_cast<std::size_t>(c - '0')];
  return out;
}

std::string DecimalReading(const std::string& whole, const std::string& decimals) {
  // A lone zero before the point is れい, so 0.5 becomes れいてんご.
  std::string out = whole == "0" ? "れい" : NumberReading(whole);
  if (!decimals.empty()) {
    // 1.5 いってんご, 10.5 じゅってんご
    for (const auto& [plain, doubled] :
         {std::pair{"いち", "いっ"}, {"はち", "はっ"}, {"じゅう", "じゅっ"}, {"ゃく", "ゃっ"}})
      if (EndsWith(out, plain)) {
        // Only one ending can apply, so the search stops at the first. For 100.5 the tail ゃく of
        // ひゃく turns into ゃっ, giving ひゃってんご.
        out = Stem(out, plain) + doubled;
        break;
      }
    out += "てん" + DigitByDigit(decimals);
  }
  return out;
}

// How the counter after a number changes its sound.
struct Counter {
  // Compared byte for byte with the text right after the number, so each spelling (ヶ月, か月, カ月)
  // needs its own row.
  const char* written;
  const char* base;      // after most numbers (ほん)
  const char* doubled;   // after a number whose last sound doubles into っ (ぽん); null: it never does
  const char* afterSan;  // after さん (ぼん)
  const char* afterYon;  // after よん
  const char* afterN;    // after せん, まん
  unsigned doubles;      // which endings double: bits for 1, 6, 8, 10, 100
  // Numbers said another way before this counter: よ for 4, しち for 7, く for 9.
  bool yo = false, shichi = false, ku = false;
};

// Counted tests the first three for a number whose last digit is 1, 6 or 8, kTen for exactly one
// zero at the end (10, 20, 110) and kHundred for exactly two (100, 300).
constexpr unsigned kOne = 1, kSix = 2, kEight = 4, kTen = 8, kHundred = 16;
constexpr unsigned kHRow = kOne | kSix | kEight | kTen | kHundred;  // 本 杯 分 個 回…
constexpr unsigned kSRow = kOne | kEight | kTen;                    // 冊 歳 点 着…

// Longest written forms first where one begins another (時間 before 時).
const Counter kCounters[] = {
    {"時間", "じかん", nullptr, "じかん", "じかん", "じかん", 0, true, true, true},
    {"時半", "じはん", nullptr, "じはん", "じはん", "じはん", 0, true, true, true},
    {"時", "じ", nullptr, "じ", "じ", "じ", 0, true, true, true},
    {"分間", "ふんかん", "ぷんかん", "ぷんかん", "ぷんかん", "ぷんかん", kHRow},
    {"分", "ふん", "ぷん", "ぷん", "ぷん", "ぷん", kHRow},
    {"秒", "びょう", nullptr, "びょう", "びょう", "びょう", 0},
    {"年間", "ねんかん", nullptr, "ねんかん", "ねんかん", "ねんかん", 0, true},
    {"年生", "ねんせい", nullptr, "ねんせい", "ねんせい", "ねんせい", 0, true},
    {"年", "ねん", nullptr, "ねん", "ねん", "ねん", 0, true},
    {"ヶ月", "かげつ", "かげつ", "かげつ", "かげつ", "かげつ", kHRow},
    {"か月", "かげつ", "かげつ", "かげつ", "かげつ", "かげつ", kHRow},
    {"カ月", "かげつ", "かげつ", "かげつ", "かげつ", "かげつ", kHRow},
    {"ケ月", "かげつ", "かげつ", "かげつ", "かげつ", "かげつ", kHRow},
    {"ヵ月", "かげつ", "かげつ", "かげつ", "かげつ", "かげつ", kHRow},
    {"箇月", "かげつ", "かげつ", "かげつ", "かげつ", "かげつ", kHRow},
    {"ヶ所", "かしょ", "かしょ", "かしょ", "かしょ", "かしょ", kHRow},
    {"か所", "かしょ", "かしょ", "かしょ", "かしょ", "かしょ", kHRow},
    {"カ所", "かしょ", "かしょ", "かしょ", "かしょ", "かしょ", kHRow},
    {"箇所", "かしょ", "かしょ", "かしょ", "かしょ", "かしょ", kHRow},
    {"ヶ国", "かこく", "かこく", "かこく", "かこく", "かこく", kHRow},
    {"か国", "かこく", "かこく", "かこく", "かこく", "かこく", kHRow},
    {"カ国", "かこく", "かこく", "かこく", "かこく", "かこく", kHRow},
    {"週間", "しゅうかん", "しゅうかん", "しゅうかん", "しゅうかん", "しゅうかん", kSRow},
    {"週", "しゅう", "しゅう", "しゅう", "しゅう", "しゅう", kSRow},
    {"本", "ほん", "ぽん", "ぼん", "ほん", "ぼん", kHRow},
    {"杯", "はい", "ぱい", "ばい", "はい", "ばい", kHRow},
    {"匹", "ひき", "ぴき", "びき", "ひき", "びき", kHRow},
    {"泊", "はく", "ぱく", "ぱく", "はく", "ぱく", kHRow},
    {"発", "はつ", "ぱつ", "ぱつ", "はつ", "ぱつ", kHRow},
    {"歩", "ほ", "ぽ", "ぽ", "ほ", "ぽ", kHRow},
    {"品", "ひん", "ぴん", "ぴん", "ひん", "ぴん", kHRow},
    {"票", "ひょう", "ぴょう", "ぴょう", "ひょう", "ぴょう", kHRow},
    {"羽", "わ", "ぱ", "ば", "わ", "ば", kSix | kEight | kTen | kHundred},
    {"個", "こ", "こ", "こ", "こ", "こ", kHRow},
    {"回", "かい", "かい", "かい", "かい", "かい", kHRow},
    {"階", "かい", "かい", "がい", "かい", "がい", kHRow},
    {"件", "けん", "けん", "けん", "けん", "けん", kHRow},
    {"軒", "けん", "けん", "げん", "けん", "げん", kHRow},
    {"曲", "きょく", "きょく", "きょく", "きょく", "きょく", kHRow},
    {"巻", "かん", "かん", "かん", "かん", "かん", kHRow},
    {"缶", "かん", "かん", "かん", "かん", "かん", kHRow},
    {"冊", "さつ", "さつ", "さつ", "さつ", "さつ", kSRow},
    {"歳", "さい", "さい", "さい", "さい", "さい", kSRow},
    {"才", "さい", "さい", "さい", "さい", "さい", kSRow},
    {"足", "そく", "そく", "ぞく", "そく", "ぞく", kSRow},
    {"章", "しょう", "しょう", "しょう", "しょう", "しょう", kSRow},
    {"社", "しゃ", "しゃ", "しゃ", "しゃ", "しゃ", kSRow},
    {"勝", "しょう", "しょう", "しょう", "しょう", "しょう", kSRow},
    {"席", "せき", "せき", "せき", "せき", "せき", kSRow},
    {"着", "ちゃく", "ちゃく", "ちゃく", "ちゃく", "ちゃく", kSRow},
    {"点", "てん", "てん", "てん", "てん", "てん", kSRow},
    {"通", "つう", "つう", "つう", "つう", "つう", kSRow},
    {"頭", "とう", "とう", "とう", "とう", "とう", kSRow},
    {"丁目", "ちょうめ", "ちょうめ", "ちょうめ", "ちょうめ", "ちょうめ", kSRow},
    {"種類", "しゅるい", "しゅるい", "しゅるい", "しゅるい", "しゅるい", kSRow},
    {"機", "き", "き", "き", "き", "き", kHRow},
    {"期", "き", "き", "き", "き", "き", kHRow},
    {"級", "きゅう", "きゅう", "きゅう", "きゅう", "きゅう", kHRow},
    {"畳", "じょう", nullptr, "じょう", "じょう", "じょう", 0},
    {"錠", "じょう", nullptr, "じょう", "じょう", "じょう", 0},
    {"話", "わ", nullptr, "わ", "わ", "わ", 0},
    {"台", "だい", nullptr, "だい", "だい", "だい", 0},
    {"枚", "まい", nullptr, "まい", "まい", "まい", 0},
    {"名様", "めいさま", nullptr, "めいさま", "めいさま", "めいさま", 0},
    {"名", "めい", nullptr, "めい", "めい", "めい", 0},
    {"倍", "ばい", nullptr, "ばい", "ばい", "ばい", 0},
    {"番", "ばん", nullptr, "ばん", "ばん", "ばん", 0},
    {"度", "ど", nullptr, "ど", "ど", "ど", 0},
    {"割", "わり", nullptr, "わり", "わり", "わり", 0},
    {"位", "い", nullptr, "い", "い", "い", 0},
    {"号", "ごう", nullptr, "ごう", "ごう", "ごう", 0},
    {"行", "ぎょう", nullptr, "ぎょう", "ぎょう", "ぎょう", 0},
    {"部", "ぶ", nullptr, "ぶ", "ぶ", "ぶ", 0},
    {"円台", "えんだい", nullptr, "えんだい", "えんだい", "えんだい", 0, true},
    {"円高", "えんだか", nullptr, "えんだか", "えんだか", "えんだか", 0, true},
    {"円安", "えんやす", nullptr, "えんやす", "えんやす", "えんやす", 0, true},
    {"円", "えん", nullptr, "えん", "えん", "えん", 0, true},
    {"%", "ぱーせんと", "ぱーせんと", "ぱーせんと", "ぱーせんと", "ぱーせんと", kHRow},
    {"％", "ぱーせんと", "ぱーせんと", "ぱーせんと", "ぱーせんと", "ぱーせんと", kHRow},
    {"日", "にち", nullptr, "にち", "にち", "にち", 0, false, true, true},
    {"人", "にん", nullptr, "にん", "にん", "にん", 0, true},
};
// Taken by position: 人 must remain the last row and 日 the one before it, so new counters go above
// these two.
const Counter& kPeople = kCounters[std::size(kCounters) - 1];
const Counter& kDays = kCounters[std::size(kCounters) - 2];

// The number in digits said before `counter`, with the sound changes of the
// two together.
std::string Counted(const std::string& digits, const Counter& c) {
  // The sound change is chosen from the digits and then confirmed against the tail of the actual
  // reading. For 21本 the last digit is 1 and the reading ends in いち, so いち becomes いっ and ぽん
  // follows: にじゅういっぽん. `digits` must not be empty.
  const std::string number = NumberReading(digits);
  // NumberReading says such strings digit by digit, so there is no ending that could merge with
  // the counter and the base form follows. A plain "0" goes this way too.
  if (digits.size() > 16 || digits[0] == '0') return number + c.base;
  // Counts the zeros at the end but stops before the first digit, so the index for `last` stays
  // inside the string: "300" gives zeros 2 and last 3.
  std::size_t zeros = 0;
  while (zeros + 1 < digits.size() && digits[digits.size() - 1 - zeros] == '0') ++zeros;
  const int last = digits[digits.size() - 1 - zeros] - '0';
  // Returns an empty string when this counter does not double after this ending, which leaves
  // `out` empty and leads to the base form at the end.
  auto doubled = [&](unsigned bit, std::string_view tail, std::string_view with) -> std::string {
    if (!(c.doubles & bit) || !c.doubled || !EndsWith(number, tail)) return {};
    return Stem(number, tail) + std::string(with) + c.doubled;
  };
  std::string out;
  if (zeros == 0) {
    switch (last) {
      case 1:
        out = doubled(kOne, "いち", "いっ");
        break;
      case 3:
        // 3本 takes its third form here: さん and ぼん. The tail test makes sure the reading really
        // ends in さん.
        if (EndsWith(number, "さん")) out = number + c.afterSan;
        break;
      case 4:
        // Cuts only the ん off よん, so 4年 becomes よねん and 4時 よじ; counters without the flag keep よん,
        // as in よんほん.
        if (c.yo && EndsWith(number, "よん"))
          out = Stem(number, "ん") + c.base;
        else
          out = number + c.afterYon;
        break;
      case 6:
        out = doubled(kSix, "ろく", "ろっ");
        break;
      case 7:
        // 7時 is しちじ, while 7本, without the flag, falls through to ななほん.
        if (c.shichi && EndsWith(number, "なな")) out = Stem(number, "なな") + "しち" + c.base;
        break;
      case 8:
        out = doubled(kEight, "はち", "はっ");
        break;
      case 9:
        // 9時 is くじ and 19日 じゅうくにち; the other counters keep きゅう.
        if (c.ku && EndsWith(number, "きゅう")) out = Stem(number, "きゅう") + "く" + c.base;
        break;
      default:
        break;
    }
  } else if (zeros == 1) {
    // One zero at the end means that the reading ends in じゅう whatever the tens are: 20本 gives
    // にじゅっぽん.
    out = doubled(kTen, "じゅう", "じゅっ");
  } else if (zeros == 2) {
    out = doubled(kHundred, "く", "っ");  // ひゃく びゃく ぴゃく
  } else if (EndsWith(number, "ん")) {
    // Reached with three or more zeros. 3000本 ends in ぜん and gives さんぜんぼん; a reading in おく does
    // not end in ん and takes the base form.
    out = number + c.afterN;  // せん ぜん まん
  }
  // Nothing stored means that no change applied, as for 2本 and 5本 or for a counter that never
  // doubles.
  return out.empty() ? number + c.base : out;
}

std::string PeopleReading(const std::string& digits) {
  // Only these two are irregular as whole numbers. 4人 goes on to the 人 row, whose flag makes it
  // よにん, and 11人 gives じゅういちにん.
  if (digits == "1") return "ひとり";
  if (digits == "2") return "ふたり";
  return Counted(digits, kPeople);
}

// `m` has to be 1 to 12, which the callers check beforehand; entry 0 is an empty filler so that
// the month can be the index.
std::string MonthReading(int m) {
  static const std::array<const char*, 13> kMonth = {
      "",         "いちがつ", "にがつ", "さんがつ",   "しがつ",         "ごがつ",      "ろくがつ",
      "しちがつ", "はちがつ", "くがつ", "じゅうがつ", "じゅういちがつ", "じゅうにがつ"};
  return kMonth[static_cast<std::size_t>(m)];
}

// Day `d` of a month (or a count of days): ついたち … とおか, はつか.
std::string DayReading(const std::string& digits, bool date) {
  static const std::array<const char*, 11> kDay = {"",       "ついたち", "ふつか", "みっか",   "よっか", "いつか",
                                                   "むいか", "なのか",   "ようか", "ここのか", "とおか"};
  // Longer strings and those with a leading zero skip the table, so "05" has to be trimmed to "5"
  // before the call to come out as いつか. The size limit also keeps stoi within range.
  if (digits.size() <= 2 && digits[0] != '0') {
    const int d = std::stoi(digits);
    // The same 1日 is ついたち as a date but いちにち as a length of time; `date` decides between them.
    if (d == 1 && !date) return "いちにち";
    if (d <= 10) return kDay[static_cast<std::size_t>(d)];
    if (d == 14) return "じゅうよっか";
    if (d == 20) return "はつか";
    if (d == 24) return "にじゅうよっか";
  }
  // The remaining days are regular and get their しち and く from the 日 row: 17日 gives じゅうしちにち.
  return Counted(digits, kDays);
}

std::string YearReading(const std::string& digits) {
  // The result of the search is dereferenced without a test, so the row written 年 must stay in
  // kCounters. It is searched once, on the first call.
  static const Counter& year = *std::find_if(std::begin(kCounters), std::end(kCounters),
                                             [](const Counter& c) { return std::string_view(c.written) == "年"; });
  return Counted(digits, year);
}

std::string HourReading(int h) {
  if (h == 0) return "れいじ";
  // Row 2 has to stay 時. Its three flags give よじ, しちじ and くじ.
  return Counted(std::to_string(h), kCounters[2]);
}

// Row 4 has to stay 分. 3 gives さんぷん, 4 よんぷん and 10 じゅっぷん.
std::string MinuteReading(int m) { return Counted(std::to_string(m), kCounters[4]); }

// --- Matching -------------------------------------------------------------------

bool StartsWith(std::string_view s, std::size_t i, std::string_view what) {
  // The bounds test comes first because substr throws when its start lies past the end, and rules
  // probe positions a few bytes ahead.
  return i <= s.size() && s.substr(i).starts_with(what);
}

// ASCII digits of the run of (ASCII or full-width) digits at `i`; `end` after it.
std::string DigitRun(std::string_view s, std::size_t i, std::size_t& end) {
  std::string digits;
  // With no digit at `i` the result is empty and `end` equals `i`. `end` counts bytes of the
  // input, so "１2" gives "12" with `end` four bytes further on.
  end = i;
  for (Char c = At(s, end); IsDigit(c.code); c = At(s, end)) {
    digits += static_cast<char>('0' + DigitValue(c.code));
    end += c.length;
  }
  return digits;
}

// `digits` loses its separators while `end` stays a byte offset in the input: for "1,980円"
// `digits` is "1980" and `end` points at 円.
struct Number {
  std::size_t end = 0;
  std::string digits;                // the whole part
  std::string decimals;              // after the point
  std::vector<std::string> version;  // every group, for 2.3.1
};

bool IsPoint(char32_t c) { return c == '.' || c == 0xFF0E; }
bool IsComma(char32_t c) { return c == ',' || c == 0xFF0C; }

Number ParseNumber(std::string_view s, std::size_t i) {
  Number n;
  // Callers have already seen a digit at `i`, so `digits` is never empty.
  n.digits = DigitRun(s, i, n.end);
  // Thousands separators: groups of exactly three digits.
  if (n.digits.size() <= 3) {
    // A comma is taken only together with exactly three digits. "1,234,567" goes round twice,
    // while in "3,4" the number ends at 3 and the comma stays in the text. A first group of four
    // digits or more never gets here, so "2026,100" remains two numbers.
    for (;;) {
      const Char sep = At(s, n.end);
      if (!IsComma(sep.code)) break;
      std::size_t after = 0;
      const std::string group = DigitRun(s, n.end + sep.length, after);
      if (group.size() != 3) break;
      n.digits += group;
      n.end = after;
    }
  }
  const Char point = At(s, n.end);
  if (IsPoint(point.code)) {
    std::size_t after = 0;
    const std::string decimals = DigitRun(s, n.end + point.length, after);
    // A point without digits behind it is left in the text, since it may end the sentence.
    if (!decimals.empty()) {
      n.decimals = decimals;
      n.end = after;
      // More points: a version or a section number, read group by group.
      for (Char p = At(s, n.end); IsPoint(p.code); p = At(s, n.end)) {
        std::size_t next = 0;
        const std::string group = DigitRun(s, n.end + p.length, next);
        if (group.empty()) break;
        // The first two groups are filled in only when a third turns up, so "2.3" leaves `version`
        // empty. For "2.3.1" `decimals` still holds "3", and callers therefore have to test
        // `version` before `decimals`.
        if (n.version.empty()) n.version = {n.digits, n.decimals};
        n.version.push_back(group);
        n.end = next;
      }
    }
  }
  return n;
}

// One row serves both languages: the Japanese rules use `japanese`, and ApplyEnglishRules uses
// `english` with its singular.
struct Named {
  std::string_view written;
  const char* japanese;
  const char* english;
  // Null means that the same form is used for one and for many, as in "1 hertz".
  const char* englishOne = nullptr;  // after exactly 1, when it differs
};

// Units written in Latin letters after a number. Longest first where one
// begins another.
const Named kLatinUnits[] = {
    {"km/h", "きろめーとるまいじ", "kilometers per hour", "kilometer per hour"},
    {"m/s", "めーとるまいびょう", "meters per second", "meter per second"},
    {"mAh", "みりあんぺあわー", "milliamp hours", "milliamp hour"},
    {"kWh", "きろわっとあわー", "kilowatt hours", "kilowatt hour"},
    {"Mbps", "めがびーぴーえす", "megabits per second"},
    {"Gbps", "ぎがびーぴーえす", "gigabits per second"},
    {"kbps", "きろびーぴーえす", "kilobits per second"},
    {"GHz", "ぎがへるつ", "gigahertz"},
    {"MHz", "めがへるつ", "megahertz"},
    {"kHz", "きろへるつ", "kilohertz"},
    {"Hz", "へるつ", "hertz"},
    {"fps", "えふぴーえす", "frames per second", "frame per second"},
    {"dpi", "でぃーぴーあい", "dots per inch", "dot per inch"},
    {"ppi", "ぴーぴーあい", "pixels per inch", "pixel per inch"},
    {"bps", "びーぴーえす", "bits per second", "bit per second"},
    {"TB", "てらばいと", "terabytes", "terabyte"},
    {"GB", "ぎがばいと", "gigabytes", "gigabyte"},
    {"MB", "めがばいと", "megabytes", "megabyte"},
    {"KB", "きろばいと", "kilobytes", "kilobyte"},
    {"kB", "きろばいと", "kilobytes", "kilobyte"},
    {"kg", "きろぐらむ", "kilograms", "kilogram"},
    {"mg", "みりぐらむ", "milligrams", "milligram"},
    {"g", "ぐらむ", "grams", "gram"},
    {"km", "きろめーとる", "kilometers", "kilometer"},
    {"cm", "せんちめーとる", "centimeters", "centimeter"},
    {"mm", "みりめーとる", "millimeters", "millimeter"},
    {"m2", "へいほうめーとる", "square meters", "square meter"},
    {"m²", "へいほうめーとる", "square meters", "square meter"},
    {"m3", "りっぽうめーとる", "cubic meters", "cubic meter"},
    {"m³", "りっぽうめーとる", "cubic meters", "cubic meter"},
    {"ms", "みりびょう", "milliseconds", "millisecond"},
    {"min", "ふん", "minutes", "minute"},
    {"m", "めーとる", "meters", "meter"},
    {"ml", "みりりっとる", "milliliters", "milliliter"},
    {"mL", "みりりっとる", "milliliters", "milliliter"},
    {"L", "りっとる", "liters", "liter"},
    {"cc", "しーしー", "cc"},
    {"kW", "きろわっと", "kilowatts", "kilowatt"},
    {"W", "わっと", "watts", "watt"},
    {"mV", "みりぼると", "millivolts", "millivolt"},
    {"V", "ぼると", "volts", "volt"},
    {"mA", "みりあんぺあ", "milliamps", "milliamp"},
    {"A", "あんぺあ", "amps", "amp"},
    {"px", "ぴくせる", "pixels", "pixel"},
    {"pt", "ぽいんと", "points", "point"},
    {"inch", "いんち", "inches", "inch"},
};

// Units and signs that are one character.
const Named kSignUnits[] = {
    {"℃", "ど", "degrees Celsius", "degree Celsius"},
    {"°C", "ど", "degrees Celsius", "degree Celsius"},
    {"°F", "かしど", "degrees Fahrenheit", "degree Fahrenheit"},
    {"℉", "かしど", "degrees Fahrenheit", "degree Fahrenheit"},
    {"°", "ど", "degrees", "degree"},
    {"㎡", "へいほうめーとる", "square meters", "square meter"},
    {"㎥", "りっぽうめーとる", "cubic meters", "cubic meter"},
    {"㎞", "きろめーとる", "kilometers", "kilometer"},
    {"㎏", "きろぐらむ", "kilograms", "kilogram"},
    {"㎎", "みりぐらむ", "milligrams", "milligram"},
    {"㎝", "せんちめーとる", "centimeters", "centimeter"},
    {"㎜", "みりめーとる", "millimeters", "millimeter"},
    {"㎖", "みりりっとる", "milliliters", "milliliter"},
    {"㎗", "でしりっとる", "deciliters", "deciliter"},
    {"㏄", "しーしー", "cc"},
    {"㎐", "へるつ", "hertz"},
    {"㎑", "きろへるつ", "kilohertz"},
    {"㎒", "めがへるつ", "megahertz"},
    {"㎓", "ぎがへるつ", "gigahertz"},
    {"㎾", "きろわっと", "kilowatts", "kilowatt"},
    {"㎿", "めがわっと", "megawatts", "megawatt"},
    {"㌔", "きろ", "kilo"},
    {"㌢", "せんち", "centimeters", "centimeter"},
    {"㍉", "みり", "millimeters", "millimeter"},
    {"㍍", "めーとる", "meters", "meter"},
    {"㌘", "ぐらむ", "grams", "gram"},
    {"㌧", "とん", "tons", "ton"},
    {"㍑", "りっとる", "liters", "liter"},
    {"㌫", "ぱーせんと", "percent"},
    {"㌦", "どる", "dollars", "dollar"},
    {"㌣", "せんと", "cents", "cent"},
    {"㌻", "ぺーじ", "pages", "page"},
};

// Compatibility characters read the same without a number.
const Named kSquaredWords[] = {
    {"㍻", "へいせい", "Heisei"},       {"㍼", "しょうわ", "Showa"},
    {"㍽", "たいしょう", "Taisho"},     {"㍾", "めいじ", "Meiji"},
    {"㋿", "れいわ", "Reiwa"},         {"㈱", "かぶしきがいしゃ", "Co."},
    {"㈲", "ゆうげんがいしゃ", "Ltd."}, {"㍿", "かぶしきがいしゃ", "Co."},
    {"№", "なんばー", "number"},        {"㈹", "だいひょう", "representative"},
    {"℡", "でんわ", "telephone"},
};

// Currency signs before a number: said after it.
const Named kCurrencies[] = {
    {"¥", "えん", "yen"},
    {"￥", "えん", "yen"},
    {"$", "どる", "dollars", "dollar"},
    {"＄", "どる", "dollars", "dollar"},
    {"€", "ゆーろ", "euros", "euro"},
    {"£", "ぽんど", "pounds", "pound"},
    {"￡", "ぽんど", "pounds", "pound"},
};

// The first row that is a prefix wins and nothing is asked about what follows, so "°C" has to
// stand before "°". The result points into a static table; null means no match.
template <std::size_t N>
const Named* MatchNamed(const Named (&table)[N], std::string_view s, std::size_t i) {
  for (const Named& n : table)
    if (StartsWith(s, i, n.written)) return &n;
  return nullptr;
}

// A Latin unit at `i` (after a number, perhaps after one space), ending where
// the word ends.
const Named* MatchLatinUnit(std::string_view s, std::size_t i, std::size_t& end) {
  std::size_t at = i;
  // At most one ASCII space may part number and unit, so "5 kg" matches and "5  kg" does not.
  if (at < s.size() && s[at] == ' ') ++at;
  for (const Named& u : kLatinUnits) {
    if (!StartsWith(s, at, u.written)) continue;
    const std::size_t e = at + u.written.size();
    const Char next = At(s, e);
    // Goes on searching instead of giving up: for "5ml" the row "m" is turned down because "l"
    // follows, and the later row "ml" matches. The character ² counts neither as letter nor as
    // digit, so "m²" has to stand before "m". The slash keeps "km" from matching the start of
    // "km/h".
    if (IsLetter(next.code) || IsDigit(next.code) || next.code == '/' || next.code == '_') continue;
    // `end` is written only on a match, and ApplyEnglishRules relies on its own value surviving a
    // miss.
    end = e;
    return &u;
  }
  return nullptr;
}

// By prefix, first row wins: 時半 and 時間 have to come before 時, and 円台 before 円, or the shorter row
// would leave the rest of the word behind.
const Counter* MatchCounter(std::string_view s, std::size_t i) {
  for (const Counter& c : kCounters)
    if (StartsWith(s, i, c.written)) return &c;
  return nullptr;
}

// The wave dash has two code points in common use, U+FF5E and U+301C, and both count along with
// the ASCII tilde.
bool IsRangeMark(char32_t c) { return c == 0xFF5E || c == 0x301C || c == '~'; }
bool IsMinus(char32_t c) { return c == '-' || c == 0x2212 || c == 0xFF0D || c == 0x25B2; }  // ▲ in accounts

// A weekday in brackets after a date: "(木)", "（木・祝）". Its reading, and
// `end` after it; empty when there is none.
std::string Weekday(std::string_view s, std::size_t i, std::size_t& end) {
  const Char open = At(s, i);
  if (open.code != '(' && open.code != 0xFF08) return {};
  std::size_t at = i + open.length;
  std::string out;
  // Takes one to three names, parted by a middle dot or a slash. "(木・祝)" gives もく, a space and
  // しゅく.
  for (int n = 0; n < 3; ++n) {
    const Char c = At(s, at);
    static constexpr std::u32string_view kDays = U"月火水木金土日祝";
    static const std::array<const char*, 8> kNames = {"げつ", "か", "すい", "もく", "きん", "ど", "にち", "しゅく"};
    // The position in kDays is the index into kNames, so the two lists must keep the same order.
    const std::size_t k = kDays.find(c.code);
    if (c.length == 0 || k == std::u32string_view::npos) return {};
    out += kNames[k];
    at += c.length;
    // 曜日 is tested before 曜, because otherwise its 日 would be left and the closing bracket not
    // found. The steps of 6 and 3 are the UTF-8 lengths of the two.
    if (StartsWith(s, at, "曜日"))
      at += 6;
    else if (StartsWith(s, at, "曜"))
      at += 3;
    const Char next = At(s, at);
    if (next.code == ')' || next.code == 0xFF09) {
      // Set only once the closing bracket is there; on every failure `end` keeps what the caller
      // had.
      end = at + next.length;
      return out;
    }
    if (next.code != 0x30FB && next.code != '/' && next.code != 0xFF65) return {};
    out += " ";
    at += next.length;
  }
  return {};
}

// --- Kaomoji ------------------------------------------------------------------

bool IsFacePart(char32_t c) {
  // Parts of a face inside the brackets. KaomojiEnd asks for at least one of these before it takes
  // a bracket for a face.
  static constexpr std::u32string_view kFace =
      U"´`｀ω∀▽△◇ﾟ゜°・･дДε≧≦∇◕‿^＾_＿;；⌒￣≡∩Θ꒳●◎○〇*＊><＞＜♡♥☆★‘’｡ｰ╹◡ᴗ'\"≖ꈍ｡ㅂ¬Ծ◔⊙";
  return kFace.find(c) != std::u32string_view::npos;
}
bool IsArm(char32_t c) {
  // Signs that may stand on either side of the brackets. ☆ and ★ are in the list above as well and
  // count as face parts when inside.
  static constexpr std::u32string_view kArms = U"ヽ＼\\٩۶⊂⊃ヾゞ┐┌┘└ノﾉ／/σ♪☆★✧";
  return kArms.find(c) != std::u32string_view::npos;
}

// Holds the first character of each row of kCurrencies and decides whether ApplyJapaneseRules
// tries a number at a sign at all, so a new currency row needs its code here too.
bool IsCurrency(char32_t c) {
  return c == 0xA5 || c == 0xFFE5 || c == '$' || c == 0xFF04 || c == 0x20AC || c == 0xA3 || c == 0xFFE1;
}

}  // namespace

// Only these begin a kaomoji: brackets, arms, ^.
bool MayStartKaomoji(char32_t c) {
  // A cheap filter before the full scan. The letter m stands for the hands in m(_ _)m, and o and O
  // are let through for orz and OTL.
  return c == '(' || c == 0xFF08 || c == '^' || c == 0xFF3E || c == 'm' || c == 'o' || c == 'O' || IsArm(c);
}

// Knows three shapes: a bowing figure in letters, carets without brackets, and a face in brackets
// with up to three arms on each side. Returns `at` when none fits. In (^_^)ノ the three signs
// inside all count as face parts, the bracket closes and ノ is added as an arm.
std::size_t KaomojiEnd(std::string_view s, std::size_t at) {
  if (!MayStartKaomoji(At(s, at).code)) return at;
  std::size_t i = at;
  int arms = 0;
  for (Char c = At(s, i); arms < 3 && c.length && (IsArm(c.code) || c.code == 'm'); c = At(s, i)) {
    // An m is a hand only directly before an opening bracket and not at the end of a word, so
    // "item(" is not the start of a face. `i + 1` works because m is a single byte.
    if (c.code == 'm' && (IsAsciiLetter(Before(s, i)) || (At(s, i + 1).code != '(' && At(s, i + 1).code != 0xFF08)))
      break;
    i += c.length;
    ++arms;
  }
  const Char open = At(s, i);
  // orz, OTL: a figure bowing down.
  if (arms == 0 && (StartsWith(s, at, "orz") || StartsWith(s, at, "OTL")) && !IsAsciiLetter(Before(s, at)) &&
      !IsAsciiLetter(At(s, at + 3).code))
    return at + 3;
  if (open.code != '(' && open.code != 0xFF08) {
    // Without brackets: ^^, ^_^, ^^;
    std::size_t j = i, carets = 0, n = 0;
    for (Char c = At(s, j); c.length && n < 8 && (c.code == '^' || c.code == '_' || c.code == ';' || c.code == 0xFF3E);
         c = At(s, j), ++n) {
      carets += c.code == '^' || c.code == 0xFF3E;
      j += c.length;
    }
    // Two carets are needed and neither a letter nor a digit may follow, so the single caret in
    // "2^10" stays in the text.
    return arms == 0 && carets >= 2 && !IsAsciiLetter(At(s, j).code) && !IsDigit(At(s, j).code) ? j : at;
  }
  std::size_t j = i + open.length;
  int face = 0, parts = 0, letters = 0;
  // The closing bracket has to come within 16 characters; a longer bracket is taken for ordinary
  // text.
  for (int n = 0; n < 16; ++n) {
    const Char c = At(s, j);
    if (c.length == 0 || c.code == '\n' || c.code == '(' || c.code == 0xFF08) return at;
    if (c.code == ')' || c.code == 0xFF09) {
      // A single sign in brackets is not enough: one face part and two characters other than
      // spaces are the minimum.
      if (face == 0 || parts < 2) return at;
      j += c.length;
      // Arms after it: ノ, ／, m.
      for (int k = 0; k < 3; ++k) {
        const Char a = At(s, j);
        // ノ before katakana is the word's (ノート), not an arm.
        const bool word = (a.code == U'ノ' || a.code == 0xFF89) && IsKatakana(At(s, j + a.length).code);
        if (a.length && !word && (IsArm(a.code) || (a.code == 'm' && !IsAsciiLetter(At(s, j + 1).code))))
          j += a.length;
        else
          break;
      }
      return j;
    }
    // Kanji, digits and hiragana point to words in the brackets. Katakana is not refused here,
    // because that class includes the half-width mark ﾟ, a common eye.
    if (IsKanji(c.code) || IsDigit(c.code) || IsHiragana(c.code)) return at;
    if (IsAsciiLetter(c.code)) {
      // Two ASCII letters side by side make a word, while letters that stand apart pass, as in
      // (o^o).
      if (++letters > 1 && IsAsciiLetter(Before(s, j))) return at;  // a word in brackets
    }
    face += IsFacePart(c.code);
    // Spaces do not count, so (_ _) has two parts and just reaches the minimum.
    parts += !IsSpaceChar(c.code);
    j += c.length;
  }
  return at;
}

namespace {

// --- Latin words the Japanese rules read ----------------------------------------

struct LatinWord {
  std::string_view written;
  const char* japanese;
  const char* english;
};

// ApplyJapaneseRules searches this table only at C, F or a point, so a row that begins with
// another character needs that test widened.
const LatinWord kLatinWords[] = {
    {"C++", "しーぷらすぷらす", "C plus plus"},
    {"C#", "しーしゃーぷ", "C sharp"},
    {"F#", "えふしゃーぷ", "F sharp"},
    {".NET", "どっとねっと", "dot net"},
};

// A time at `i` ("10:30", "9:00:15"): its reading and `end`; empty when none.
std::string TimeAt(std::string_view s, std::size_t i, std::size_t& end) {
  std::size_t e = 0;
  const std::string hours = DigitRun(s, i, e);
  // Three or more digits before a colon are not an hour.
  if (hours.empty() || hours.size() > 2) return {};
  const Char colon = At(s, e);
  if (colon.code != ':' && colon.code != 0xFF1A) return {};
  std::size_t e2 = 0;
  const std::string minutes = DigitRun(s, e + colon.length, e2);
  // Minutes need exactly two digits, which leaves 16:9 to the ratio rule in NumberRule::Read.
  if (minutes.size() != 2) return {};
  const int h = std::stoi(hours), m = std::stoi(minutes);
  // Hours run to 48 so that times past midnight, such as 25:30, are still read as times.
  if (h > 48 || m > 59) return {};
  std::string out = HourReading(h);
  // On the full hour the minutes are left out: 10:00 is just じゅうじ.
  if (m) out += MinuteReading(m);
  const Char colon2 = At(s, e2);
  if (colon2.code == ':' || colon2.code == 0xFF1A) {
    std::size_t e3 = 0;
    const std::string seconds = DigitRun(s, e2 + colon2.length, e3);
    if (seconds.size() == 2 && std::stoi(seconds) <= 59) {
      // Going through a number drops the leading zero of "05", since NumberReading would say that
      // zero as a digit. Zero seconds are not spoken.
      if (std::stoi(seconds)) out += NumberReading(std::to_string(std::stoi(seconds))) + "びょう";
      e2 = e3;
    }
  }
  const Char after = At(s, e2);
  // Another colon or digit here means a longer group of numbers and not a time. A seconds part
  // that failed the test above ends here too, since its colon is still the next character.
  if (IsDigit(after.code) || after.code == ':' || after.code == 0xFF1A) return {};
  end = e2;
  return out;
}

// AM / PM (a.m., p.m.) at `i`: ごぜん / ごご, `end` after it.
const char* HalfDay(std::string_view s, std::size_t i, std::size_t& end) {
  // Refuses the "am" at the end of "team"; the test after the match refuses the one that begins
  // "amount".
  if (IsAsciiLetter(Before(s, i))) return nullptr;
  static const std::pair<std::string_view, const char*> kWords[] = {
      {"a.m.", "ごぜん"}, {"p.m.", "ごご"}, {"AM", "ごぜん"}, {"PM", "ごご"}, {"am", "ごぜん"}, {"pm", "ごご"}};
  for (const auto& [w, r] : kWords) {
    if (!StartsWith(s, i, w)) continue;
    if (IsAsciiLetter(At(s, i + w.size()).code)) continue;
    end = i + w.size();
    return r;
  }
  return nullptr;
}

// Passes ASCII spaces, full-width spaces and tabs but not newlines, so a rule never joins two
// lines across this gap.
std::size_t SkipSpace(std::string_view s, std::size_t i) {
  for (Char c = At(s, i); IsSpaceChar(c.code); c = At(s, i)) i += c.length;
  return i;
}

// A version after "v", "Ver.", "ver", "Version": where its number begins.
std::size_t VersionNumberAt(std::string_view s, std::size_t i) {
  if (IsAsciiLetter(Before(s, i))) return i;
  for (std::string_view w : {"Version ", "version ", "Ver.", "ver.", "Ver ", "ver ", "v", "V"}) {
    if (!StartsWith(s, i, w)) continue;
    const std::size_t at = SkipSpace(s, i + w.size());
    if (!IsDigit(At(s, at).code)) continue;
    const Number n = ParseNumber(s, at);
    // A point in the number is required: "v2.3" is a version, while "v2" is left to be handled as
    // letters and a digit.
    if (n.decimals.empty()) continue;
    return at;
  }
  return i;
}

// The laugh "www" at `i`: its end, or `i`.
std::size_t LaughEnd(std::string_view s, std::size_t i) {
  const char32_t before = Before(s, i);
  // Directly after a letter or a digit the w belongs to that word, as in "5w".
  if (IsLetter(before) || IsDigit(before)) return i;
  std::size_t j = i;
  int n = 0;
  // The three forms w, W and full-width ｗ may be mixed within one laugh.
  for (Char c = At(s, j); c.code == 'w' || c.code == 'W' || c.code == 0xFF57; c = At(s, j)) {
    j += c.length;
    ++n;
  }
  if (n == 0 || IsLetter(At(s, j).code) || IsDigit(At(s, j).code)) return i;
  // One "w" is a laugh only right after Japanese.
  if (n == 1 && !(IsKana(before) || IsKanji(before) || before == 0xFF01 || before == 0x3002)) return i;
  return j;
}

// A closing 笑 (after the words, at the end of a sentence), or (笑) / （笑）.
std::size_t LaughCharEnd(std::string_view s, std::size_t i) {
  const Char c = At(s, i);
  if (c.code == '(' || c.code == 0xFF08) {
    const Char w = At(s, i + c.length);
    const Char close = At(s, i + c.length + w.length);
    if (w.code == U'笑' && (close.code == ')' || close.code == 0xFF09)) return i + c.length + w.length + close.length;
    return i;
  }
  // After another kanji 笑 is part of a compound such as 爆笑 and stays with the dictionary.
  if (c.code != U'笑' || IsKanji(Before(s, i))) return i;
  const Char next = At(s, i + c.length);
  static constexpr std::u32string_view kAfter = U" \n\r　。、！？!?)）♪」";
  // The laugh has to close the words: the text ends, or a space, punctuation, an emoji or a
  // further laugh follows. In 笑う the next character is う, so the verb is kept.
  if (next.length == 0 || kAfter.find(next.code) != std::u32string_view::npos || next.code >= 0x1F000 ||
      next.code == U'笑' || next.code == 'w' || next.code == 0xFF57)
    return i + c.length;
  return i;
}

// How a rule reads a number at `i` ("12月", "¥1,980", "10:30", "1/3", ...).
class NumberRule {
 public:
  // Keeps a view of the text and a reference to the writer, so both have to outlive the rule.
  NumberRule(std::string_view s, Writer& out) : s_(s), out_(out) {}

  // A number in kanji (二日, 三本, 十二月) at `i`, up to `end`, read with
  // the counter after it; returns the byte after the counter, or `i`.
  std::size_t ReadKanji(std::size_t i, const std::string& digits, std::size_t end) {
    const Counter* counter = MatchCounter(s_, end);
    // 月 has no row in kCounters because months have their own table, so it is asked for
    // separately.
    if (!counter && !StartsWith(s_, end, "月")) return i;
    // Place names are the dictionary's: 六本木, 三軒茶屋, 一本松.
    if (counter && (std::string_view(counter->written) == "本" || std::string_view(counter->written) == "軒") &&
        IsKanji(At(s_, end + 3).code))
      return i;
    Number n;
    n.digits = digits;
    n.end = end;
    // The kanji number goes through the same path as one in digits, so 三本 gets さんぼん just as 3本
    // does.
    const std::size_t e = Unit(i, end, "", nullptr, n, false);
    return e > end ? e : i;
  }

  // The caller hands this back as `afterMonth` with the next number, which is what makes the day
  // in 12月1日 ついたち and not いちにち.
  bool EndedWithMonth() const { return month_; }

  // Reads the number (with what belongs to it) at `i` when there is one;
  // returns the byte after what it read, or `i`.
  std::size_t Read(std::size_t i, bool afterMonth) {
    // Cleared on each call and set again only by the 月 branch of Unit.
    month_ = false;
    std::size_t at = i;
    const Named* currency = nullptr;
    const char* sign = nullptr;
    const char32_t before = Before(s_, i);
    // A currency sign counts only with a digit directly behind it. It is remembered and spoken
    // after the number.
    if (const Named* c = MatchNamed(kCurrencies, s_, at); c && IsDigit(At(s_, at + c->written.size()).code)) {
      currency = c;
      at += c->written.size();
    } else if (const Char m = At(s_, at); IsMinus(m.code) && IsDigit(At(s_, at + m.length).code) && !IsDigit(before) &&
                                          !IsLetter(before) && !IsKanji(before)) {
      // With a digit, letter or kanji in front, as in "3-5" or "A-1", the dash joins two things
      // and is not a minus.
      sign = "まいなす";
      at += m.length;
    }
    if (!IsDigit(At(s_, at).code)) return i;
    // A digit before `i` means that the run began earlier, and reading from here would say only
    // its tail.
    if (IsDigit(before)) return i;

    // AM/PM before a time.
    std::size_t end = 0;
    // Times come before ParseNumber, because "10:30" would otherwise be split at the colon and
    // read as a ratio.
    if (std::string time = TimeAt(s_, at, end); !time.empty()) {
      std::size_t halfEnd = 0;
      const std::size_t after = SkipSpace(s_, end);
      if (const char* half = HalfDay(s_, after, halfEnd)) {
        // Japanese says the half of the day first, so "3:00 PM" becomes ごごさんじ although PM stands
        // last in the text.
        time = std::string(half) + time;
        end = halfEnd;
      }
      out_.Reading(time, i);
      return Range(end);
    }

    const Number n = ParseNumber(s_, at);
    end = n.end;
    if (!n.version.empty()) {
      std::string out;
      // Each group is a whole number and not single digits: 2.10.1 gives にてんじゅうてんいち.
      for (const std::string& g : n.version) out += (out.empty() ? "" : "てん") + Plain(g);
      out_.Reading(out, i);
      return end;
    }
    const std::string prefix = sign ? sign : "";
    if (!n.decimals.empty()) {
      std::string reading = prefix + DecimalReading(n.digits, n.decimals);
      return Unit(i, end, reading, currency, n);
    }

    const Char next = At(s_, end);
    // A ratio or a score: 1:1, 16:9.
    if ((next.code == ':' || next.code == 0xFF1A) && IsDigit(At(s_, end + next.length).code) && !currency) {
      // Says only the first number and たい and returns behind the colon; the second number is read
      // on the next step of the main loop. 16:9 arrives here because TimeAt wants two digits for
      // minutes.
      out_.Reading(prefix + Plain(n.digits) + "たい", i);
      return end + next.length;
    }
    // Dates and fractions with "/", dates and phone numbers with "-".
    if ((next.code == '/' || next.code == 0xFF0F) && !currency && !sign) {
      // Slashed and Dashed write nothing when they return `i`, so falling through to the plain
      // number cannot say anything twice.
      if (std::size_t e = Slashed(i, n.digits, end + next.length); e > i) return e;
    }
    if ((next.code == '-' || next.code == 0xFF0D) && !currency && !sign) {
      if (std::size_t e = Dashed(i, n.digits, end + next.length); e > i) return e;
    }

    // 百 千 万 億 兆 after digits: 8千円, 3万8千, 1億.
    std::string digits = n.digits;
    // Turns digits mixed with kanji units into plain digits first: 8千円 becomes "8000" with `end`
    // at 円, so the counter then meets the whole number.
    if (digits.size() <= 4) {
      std::size_t e = end;
      if (const std::string composed = Composed(digits, e); !composed.empty()) {
        digits = composed;
        end = e;
      }
    }
    Number whole = n;
    whole.digits = digits;
    return Unit(i, end, prefix, currency, whole, afterMonth);
  }

 private:
  static std::string Plain(const std::string& digits) { return NumberReading(digits); }

  // What follows a number: a unit, a counter, a currency; then a range.
  std::size_t Unit(std::size_t i, std::size_t end, const std::string& prefix, const Named* currency, const Number& n,
                   bool afterMonth = false) {
    const bool decimal = !n.decimals.empty();
    // A decimal's reading is already in `prefix`.
    const std::string number = decimal ? prefix : prefix + Plain(n.digits);
    // The order of the tests below matters: 分の has to come before the counter 分, and 日 before its
    // own row, since DayReading knows the irregular days.
    std::size_t e = end;
    std::string reading;
    if (const Named* u = MatchNamed(kSignUnits, s_, end)) {
      reading = number + u->japanese;
      e = end + u->written.size();
    } else if (std::size_t ue = 0; const Named* u = MatchLatinUnit(s_, end, ue)) {
      reading = number + u->japanese;
      e = ue;
    } else if (!decimal && StartsWith(s_, end, "分の") && IsDigit(At(s_, end + 6).code)) {
      reading = number + "ぶんの";  // 3分の1
      // Stops after の, so the numerator is read as the next number: 3分の1 gives さんぶんの and then いち.
      e = end + 6;
    } else if (!decimal && n.digits.size() <= 2 && StartsWith(s_, end, "月") && !StartsWith(s_, end, "月曜") &&
               std::stoi(n.digits) >= 1 && std::stoi(n.digits) <= 12 && n.digits[0] != '0') {
      // The two-digit limit is tested before stoi runs. 月曜 is kept out so that the 月 of a weekday
      // is not taken for a month.
      reading = prefix + MonthReading(std::stoi(n.digits));
      e = end + 3;
      month_ = true;
    } else if (!decimal && StartsWith(s_, end, "日")) {
      reading = prefix + Days(n.digits, end, e, afterMonth);
    } else if (const Counter* c = decimal ? nullptr : MatchCounter(s_, end)) {
      const std::string_view written = c->written;
      // 人 has irregular forms for 1 and 2, and 20歳 is はたち; the remaining counters follow the sound
      // rules of Counted.
      reading = prefix + (written == "人"                      ? PeopleReading(n.digits)
                          : written == "歳" || written == "才" ? (n.digits == "20" ? "はたち" : Counted(n.digits, *c))
                                                               : Counted(n.digits, *c));
      e = end + written.size();
      if (StartsWith(s_, e, "目")) {  // 1杯目 いっぱいめ, 2回目
        reading += "め";
        e += 3;
      }
    } else if (const Counter* c = decimal ? MatchCounter(s_, end) : nullptr) {
      // After a point the digits are said one by one, so there is no sound change and the base
      // form follows: 2.5本 gives にてんごほん.
      reading = number + c->base;
      e = end + std::string_view(c->written).size();
    } else {
      reading = number;
    }
    // The sign stood before the number but is said after it, so ¥500 ends in えん.
    if (currency) reading += currency->japanese;
    out_.Reading(reading, i);
    // Having spoken the number, checks whether a range mark follows it.
    return Range(e);
  }

  // N日, N日間, N日目, with the date's weekday after it.
  std::string Days(const std::string& digits, std::size_t end, std::size_t& e, bool afterMonth) {
    e = end + 3;
    if (StartsWith(s_, e, "間")) {
      e += 3;
      // A span of days uses the day names with かん: 3日間 gives みっかかん, and one day is いちにちかん.
      return (digits == "1" ? "いちにち" : DayReading(digits, false)) + "かん";
    }
    if (StartsWith(s_, e, "目")) {
      e += 3;
      return (digits == "1" ? "いちにち" : DayReading(digits, false)) + "め";
    }
    // 1日 is the first of a month after one, else a day's length.
    const bool date = afterMonth;
    // After a month 1日 is ついたち, but with 前 or 後 behind it the number is a length of time again,
    // and 1日前 gets いちにち.
    std::string out = DayReading(digits, date && !StartsWith(s_, e, "前") && !StartsWith(s_, e, "後"));
    std::size_t we = 0;
    if (const std::string day = Weekday(s_, e, we); !day.empty()) {
      out += day;
      e = we;
    }
    return out;
  }

  // 12/25, 2026/12/17 as dates; 1/3 as a fraction.
  std::size_t Slashed(std::size_t i, const std::string& first, std::size_t at) {
    std::size_t e = 0;
    const std::string second = DigitRun(s_, at, e);
    // The part after the slash may have at most four digits; anything longer is neither a date nor
    // a fraction here.
    if (second.empty() || second.size() > 4) return i;
    const Char next = At(s_, e);
    if (first.size() == 4 && (next.code == '/' || next.code == 0xFF0F)) {
      std::size_t e2 = 0;
      const std::string third = DigitRun(s_, e + next.length, e2);
      if (ValidDate(second, third)) {
        // The day is trimmed because DayReading does not look up a leading zero: 2026/01/05 passes
        // "5" and ends in いつか. The month goes through stoi, which drops its zero.
        std::string out = YearReading(first) + MonthReading(std::stoi(second)) + DayReading(Trim(third), true);
        out_.Reading(out + WeekdayAfter(e2), i);
        return Range(e2);
      }
      return i;
    }
    if (IsLetter(next.code) || next.code == '/' || IsPoint(next.code)) return i;  // a path, a version
    std::size_t we = 0;
    const bool weekday = !Weekday(s_, e, we).empty();
    // More than six digits give -1, which fails the test for a fraction and has too many digits
    // for a date.
    const long a = first.size() <= 6 ? std::stol(first) : -1, b = second.size() <= 6 ? std::stol(second) : -1;
    // 1/3 could be a date, but 1 is below 3 and 3 is not above 10, so it is a fraction: さんぶんのいち.
    // In 12/25 the second number is above 10 and in 10/3 the first is larger, so both are dates.
    // 50/100 is no date at all and becomes a fraction. A weekday behind it, as in 1/3(木), settles
    // for the date.
    const bool fraction = b > 0 && a >= 0 && !weekday && (!ValidDate(first, second) || (a < b && b <= 10));
    if (fraction) {
      out_.Reading(Plain(Trim(second)) + "ぶんの" + Plain(Trim(first)), i);
      return Range(e);
    }
    if (ValidDate(first, second)) {
      out_.Reading(MonthReading(std::stoi(first)) + DayReading(Trim(second), true) + WeekdayAfter(e), i);
      return Range(e);
    }
    return i;
  }

  // 2026-12-17; phone numbers 090-1234-5678 digit by digit.
  std::size_t Dashed(std::size_t i, const std::string& first, std::size_t at) {
    std::size_t e = 0;
    const std::string second = DigitRun(s_, at, e);
    if (second.empty()) return i;
    const Char next = At(s_, e);
    std::size_t e2 = e;
    std::string third;
    if (next.code == '-' || next.code == 0xFF0D) third = DigitRun(s_, e + next.length, e2);
    // Two groups alone, as in "3-5", are declined, and Read goes on with the first number.
    if (third.empty()) return i;
    // A letter right behind the third group suggests a code such as 1-2-3A, which is not read as a
    // date or a phone number.
    if (IsDigit(At(s_, e2).code) || IsLetter(At(s_, e2).code)) return i;
    if (first.size() == 4 && second.size() == 2 && third.size() == 2 && ValidDate(second, third)) {
      out_.Reading(
          YearReading(first) + MonthReading(std::stoi(second)) + DayReading(Trim(third), true) + WeekdayAfter(e2), i);
      return Range(e2);
    }
    // An address after its town's name: 六本木6-10-1 ろくのじゅうのいち.
    if (first[0] != '0' && first.size() <= 4 && second.size() <= 4 && third.size() <= 4 &&
        (IsKanji(Before(s_, i)) || IsKana(Before(s_, i)))) {
      out_.Reading(Plain(first) + "の", i);
      // Each group is written with its own source offset, so the position reported while speaking
      // moves along the address.
      out_.Reading(Plain(Trim(second)) + "の", at);
      out_.Reading(Plain(Trim(third)), e + next.length);
      return e2;
    }
    if (first[0] == '0' && first.size() <= 5 && second.size() <= 4 && third.size() <= 4) {
      out_.Reading(DigitByDigit(first), i);
      // The pauses keep the groups of a phone number apart: 090-1234-5678 is said as three strings
      // of digits.
      out_.Text("、", at);
      out_.Reading(DigitByDigit(second), at);
      out_.Text("、", e + next.length);
      out_.Reading(DigitByDigit(third), e + next.length);
      return e2;
    }
    return i;
  }

  // Moves `e` past the bracket when a weekday is there. The callers run this while building the
  // reading and only then pass the same `e` to Range, so a range mark behind the weekday is still
  // found.
  std::string WeekdayAfter(std::size_t& e) {
    std::size_t we = 0;
    std::string day = Weekday(s_, e, we);
    if (!day.empty()) e = we;
    return day;
  }

  // Leading zeros would make NumberReading say the number digit by digit. One digit always
  // remains, so "00" becomes "0".
  static std::string Trim(const std::string& digits) {
    std::size_t k = 0;
    while (k + 1 < digits.size() && digits[k] == '0') ++k;
    return digits.substr(k);
  }

  static bool ValidDate(const std::string& month, const std::string& day) {
    // The length test comes before stoi, so no long digit string reaches the conversion.
    if (month.empty() || day.empty() || month.size() > 2 || day.size() > 2) return false;
    const int m = std::stoi(month), d = std::stoi(day);
    return m >= 1 && m <= 12 && d >= 1 && d <= 31;
  }

  // 3千, 1万5千, 3百万, 2兆: the number in digits; `end` moves past it.
  std::string Composed(const std::string& first, std::size_t& end) {
    // The second value is the power of ten, which also tells 百 and 千 (below 4), which work inside
    // a section, from 万, 億 and 兆, which close one.
    static const std::pair<std::string_view, int> kUnits[] = {{"百", 2}, {"千", 3}, {"万", 4}, {"億", 8}, {"兆", 12}};
    auto unitAt = [&](std::size_t at) -> int {
      for (const auto& [w, p] : kUnits)
        if (StartsWith(s_, at, w)) return p;
      return 0;
    };
    if (!unitAt(end)) return {};
    // `n` holds the digits waiting for a unit, `section` the part below the next large unit, and
    // `total` what 万, 億 and 兆 have closed. For 1万5千, 万 moves 1 into `total` as 10000, then 5 and 千
    // put 5000 into `section`, and the sum is 15000.
    unsigned long long total = 0, section = 0, n = std::stoull(first);
    std::size_t at = end;
    for (int steps = 0; steps < 12; ++steps) {
      const int p = unitAt(at);
      if (!p) break;
      at += 3;
      unsigned long long scale = 1;
      for (int k = 0; k < p; ++k) scale *= 10;
      if (p < 4) {
        section += n * scale;
      } else {
        // The whole section is multiplied, not just the last digits: in 3百万 the section is 300
        // when 万 comes, which gives 3000000.
        total += (section + n) * scale;
        section = 0;
      }
      n = 0;
      // Follows the last unit taken, so digits that turn out not to belong to the number remain
      // unread.
      end = at;
      if (unitAt(at)) continue;  // 百万, 千億
      // More digits after it: 1万5千.
      std::size_t e = 0;
      const std::string more = DigitRun(s_, at, e);
      if (more.empty() || more.size() > 4) break;
      // Digits with no unit behind them finish the number and are added as they stand: 1万5000
      // gives 15000.
      if (!unitAt(e)) {
        n = std::stoull(more);
        total += section + n;
        end = e;
        return std::to_string(total);
      }
      n = std::stoull(more);
      at = e;
    }
    total += section + n;
    // A sum of zero counts as no composed number, and Read then keeps the digits it had.
    return total ? std::to_string(total) : std::string();
  }

  // "～" after a number: から; the number after it is read next.
  std::size_t Range(std::size_t e) {
    // A wave mark counts after any number that ends here. A dash is accepted only when a time
    // follows and a colon stands two digits back, so it is から in 8:30-17:30 but not in 3-5.
    const Char c = At(s_, e);
    std::size_t timeEnd = 0;
    // A dash between two times too: 8:30-17:30.
    if (IsRangeMark(c.code) ||
        ((c.code == '-' || c.code == 0x2013 || c.code == 0xFF0D) && e > 0 && IsDigit(Before(s_, e)) &&
         !TimeAt(s_, e + c.length, timeEnd).empty() && Before(s_, e - 2) == ':')) {
      out_.Reading("から", e);
      // Returns behind the mark without reading on; the main loop then meets the second number as
      // a fresh one. 9:00～18:00 becomes くじからじゅうはちじ.
      return e + c.length;
    }
    return e;
  }

  std::string_view s_;
  Writer& out_;
  bool month_ = false;
};

// A number in kanji before a counter at `i` (二日, 三本, 十二月, 二〇二六年):
// its end, or `i`. Words that only look like one (十分 enough, 一日 the
// first or a day, 三日月 the crescent) are left to the dictionary.
std::size_t KanjiNumberEnd(std::string_view s, std::size_t i) {
  static constexpr std::u32string_view kNumerals = U"〇一二三四五六七八九十百千万";
  const char32_t before = Before(s, i);
  // A number inside a longer kanji word belongs to the dictionary. The listed prefixes are the
  // exception, so the 三 in 第三回 is still read as a number.
  if (IsKanji(before) && std::u32string_view(U"第約計全毎満").find(before) == std::u32string_view::npos) return i;
  // Keeps a number from starting in the middle of a run after 〇, which the kanji test above does
  // not cover.
  if (kNumerals.find(before) != std::u32string_view::npos) return i;
  std::size_t j = i;
  for (int n = 0; n < 12; ++n) {
    const Char c = At(s, j);
    if (c.length == 0 || kNumerals.find(c.code) == std::u32string_view::npos) break;
    j += c.length;
  }
  if (j == i) return i;
  for (std::string_view word :
       {"三日月", "一人前", "一通り", "一足", "一時", "一日", "十分",   "一行",   "一本気", "一杯",
        "一目",   "一番",   "一度",   "一部", "一方", "一万", "四日市", "五日市", "八日市", "二日市"}) {
    // Compared with the text and not only with the numerals, so whatever begins with one of these
    // words is left alone, 一日中 as well as 一日.
    if (StartsWith(s, i, word)) return i;
  }
  return j;
}

// The number in digits that the kanji say.
std::string KanjiNumberDigits(std::string_view k) {
  static constexpr std::u32string_view kDigits = U"〇一二三四五六七八九";
  std::u32string codes;
  for (std::size_t i = 0; i < k.size();) {
    const Char c = At(k, i);
    codes += c.code;
    i += c.length;
  }
  if (codes.find_first_of(U"十百千万") == std::u32string::npos) {
    std::string out;  // 二〇二六: digit by digit
    // The position in kDigits is the digit's value. The characters come from KanjiNumberEnd, and
    // without a multiplier among them each one is found in this list.
    for (char32_t c : codes) out += static_cast<char>('0' + kDigits.find(c));
    std::size_t z = 0;
    while (z + 1 < out.size() && out[z] == '0') ++z;
    // Leading zeros go because Counted gives such numbers no sound changes; one digit is always
    // kept.
    return out.substr(z);
  }
  // `digit` waits for its multiplier, `section` collects the part below 万, and `total` takes a
  // section when 万 closes it. 二万三百 gives 20000, then 300, and the result is "20300".
  unsigned long long total = 0, section = 0, digit = 0;
  for (char32_t c : codes) {
    if (const std::size_t d = kDigits.find(c); d != std::u32string_view::npos) {
      digit = d;
    } else {
      const unsigned long long scale = c == U'十' ? 10 : c == U'百' ? 100 : c == U'千' ? 1000 : 10000;
      if (scale == 10000) {
        total += (section + digit) * scale;
        section = 0;
      } else {
        // A multiplier with no digit before it counts once, so 十二 is 10 and 2.
        section += (digit ? digit : 1) * scale;
      }
      digit = 0;
    }
  }
  return std::to_string(total + section + digit);
}

// The end of the run of kanji at `i` (at most 32 of them).
std::size_t KanjiRunEnd(std::string_view s, std::size_t i) {
  std::size_t j = i;
  for (int n = 0; n < 32; ++n) {
    const Char c = At(s, j);
    if (!IsKanji(c.code)) break;
    j += c.length;
  }
  return j;
}

// A ruby at `i`: 《かな》 or （かな） / (かな) with kana only; its reading and `end`.
std::string RubyAt(std::string_view s, std::size_t i, std::size_t& end, bool brackets) {
  const Char open = At(s, i);
  // Chosen from the opening mark. With `brackets` false only 《》 is accepted, since round brackets
  // also hold ordinary remarks.
  char32_t close = 0;
  if (open.code == 0x300A)
    close = 0x300B;  // 《》
  else if (brackets && open.code == 0xFF08)
    close = 0xFF09;
  else if (brackets && open.code == '(')
    close = ')';
  else
    return {};
  std::size_t j = i + open.length;
  std::string ruby;
  // The closing mark has to come within 24 characters, or the bracket is not taken for a ruby.
  for (int n = 0; n < 24; ++n) {
    const Char c = At(s, j);
    if (c.length == 0 || c.code == '\n') return {};
    if (c.code == close) {
      if (ruby.empty()) return {};
      end = j + c.length;
      return KanaAsHiragana(ruby);
    }
    // Aozora rubies are any text; a reading in brackets is kana only.
    if (close != 0x300B && !IsKana(c.code)) return {};
    // A second 《 or a ｜ before the close means that this one was not a ruby's opening.
    if (close == 0x300B && (c.code == 0x300A || c.code == 0xFF5C)) return {};
    ruby.append(s.substr(j, c.length));
    j += c.length;
  }
  return {};
}

}  // namespace

// Works one character at a time; whatever is neither katakana nor a half-width sound mark passes
// through unchanged, so text already in hiragana keeps its form.
std::string KanaAsHiragana(std::string_view kana) {
  // Half-width katakana U+FF66..U+FF9D as full-width ones.
  static constexpr std::u32string_view kHalf =
      U"ヲァィゥェォャュョッーアイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモヤユヨラリルレロワ"
      U"ン";
  std::string out;
  for (std::size_t i = 0; i < kana.size();) {
    const Char c = At(kana, i);
    char32_t code = c.code;
    i += c.length;
    if (code >= 0xFF66 && code <= 0xFF9D) {
      // kHalf lists the 56 characters in the order of their half-width codes, so the distance from
      // U+FF66 is the index.
      code = kHalf[code - 0xFF66];
      const Char mark = At(kana, i);
      static constexpr std::u32string_view kVoiced = U"カキクケコサシスセソタチツテトハヒフヘホウ";
      if (mark.code == 0xFF9E && kVoiced.find(code) != std::u32string_view::npos) {
        // Half-width text writes the sound mark as a character of its own, so two characters
        // become one: ｶﾞ gives ガ. Unicode places the voiced kana right after the plain one, except
        // for ウ, whose ヴ lies elsewhere.
        code = code == U'ウ' ? U'ヴ' : code + 1;
        i += mark.length;
      } else if (mark.code == 0xFF9F && std::u32string_view(U"ハヒフヘホ").find(code) != std::u32string_view::npos) {
        // In the ハ row the plain, voiced and half-voiced forms follow each other, so パ is two
        // after ハ.
        code += 2;
        i += mark.length;
      }
    } else if (code == 0xFF9E || code == 0xFF9F) {
      continue;  // a sound mark with nothing to mark
    }
    // Katakana and hiragana lie 0x60 apart in Unicode: カ U+30AB becomes か U+304B. The long mark ー
    // is outside the range and stays.
    if (code >= 0x30A1 && code <= 0x30F6 && code != 0x30F4) code -= 0x60;  // ヴ stays: the voice says it
    text::AppendUtf8(out, code);
  }
  return out;
}

// --- The kanji table --------------------------------------------------------------

namespace {

// The first string serves a kanji standing alone, the second one inside a word. Either can hold
// the other kind of reading when the kanji lacks its own.
struct KanjiTable {
  std::unordered_map<char32_t, std::pair<std::string, std::string>> readings;  // own reading, Chinese reading
};

// kanjidic lines: "亜 3021 U4e9c B1 ... ア つ.ぐ T1 や {Asia}": katakana are the
// Chinese readings, hiragana the Japanese ones ("." before the inflection,
// "-" for a prefix or suffix), after T1 the readings of names.
const KanjiTable& Table() {
  // Built once, on the first call, and not changed afterwards.
  static const KanjiTable table = [] {
    KanjiTable t;
    std::ifstream in("/usr/share/edict/kanjidic", std::ios::binary);
    // Without the dictionary the table stays empty, and lookups then return an empty reading.
    if (!in) return t;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DecodeLimits limits;
    limits.maxSize = 16u << 20;
    // The loop below relies on UTF-8, so the bytes go through the decoder first, with a limit of
    // 16 MiB.
    const DecodedText decoded = DecodeText(std::move(bytes), limits);
    const std::string& s = decoded.utf8;
    for (std::size_t line = 0; line < s.size();) {
      std::size_t end = s.find('\n', line);
      if (end == std::string::npos) end = s.size();
      const std::string_view l(s.data() + line, end - line);
      line = end + 1;
      if (l.empty() || l[0] == '#') continue;
      const Char k = At(l, 0);
      if (!IsKanji(k.code)) continue;
      std::string own, chinese, ownWithEnding;
      for (std::size_t i = l.find(' '); i != std::string_view::npos && i < l.size();) {
        const std::size_t b = i + 1;
        std::size_t e = l.find(' ', b);
        if (e == std::string_view::npos) e = l.size();
        const std::string_view field = l.substr(b, e - b);
        // `i` always points at the space before the next field; npos after the last one ends the
        // loop.
        i = e == l.size() ? std::string_view::npos : e;
        // T1, T2 and the first meaning in braces all end the line, so readings for names are never
        // stored. Only an empty field, from two spaces in a row, is passed over.
        if (field.empty() || field[0] == '{' || field == "T1" || field == "T2") {
          if (!field.empty() && field[0] != '{') break;  // names' readings follow
          if (!field.empty()) break;
          continue;
        }
        const Char f = At(field, 0);
        // The first Chinese reading is kept and later ones are ignored; a part after a dash is cut
        // off.
        if (IsKatakana(f.code) && chinese.empty()) {
          chinese = KanaAsHiragana(field);
          if (const auto dash = chinese.find('-'); dash != std::string::npos) chinese.erase(dash);
        } else if (IsHiragana(f.code)) {
          // Readings that work only as a prefix or suffix are left out.
          if (field.find('-') != std::string_view::npos) continue;
          if (field.find('.') == std::string_view::npos) {
            if (own.empty()) own = std::string(field);
          } else if (ownWithEnding.empty()) {
            // Keeps what stands before the inflection, つ for つ.ぐ. It is the last choice, since a
            // bare stem is not a word.
            ownWithEnding = std::string(field.substr(0, field.find('.')));
          }
        }
      }
      // A kanji alone: a noun's reading, else its Chinese reading.
      std::string alone = !own.empty() ? own : !chinese.empty() ? chinese : ownWithEnding;
      // Copied before `alone` is moved below. 亜 in the example line has no complete Japanese
      // reading, so あ from ア serves in both places.
      std::string inWord = !chinese.empty() ? chinese : alone;
      // emplace keeps the first entry when a kanji turns up on more than one line.
      if (!alone.empty()) t.readings.emplace(k.code, std::make_pair(std::move(alone), std::move(inWord)));
    }
    return t;
  }();
  return table;
}

}  // namespace

std::string KanjiTableReading(char32_t kanji, bool alone) {
  static std::mutex mutex;
  // The lock covers the first call as well, which reads the dictionary, so other threads wait
  // until the table is there.
  std::lock_guard lock(mutex);
  const KanjiTable& t = Table();
  const auto it = t.readings.find(kanji);
  if (it == t.readings.end()) return {};
  return alone ? it->second.first : it->second.second;
}

// --- The rules ----------------------------------------------------------------------

RewrittenText ApplyJapaneseRules(std::string_view s, const JapaneseRuleOptions& options) {
  // The loop advances by whatever the matching rule consumed, and each rule that matches has to
  // move `i` forward and continue; otherwise the character would also be copied at the bottom.
  Writer out;
  NumberRule numbers(s, out);
  std::size_t kanjiRunEnd = 0;  // the run of kanji being read, after a look for its ruby
  bool afterMonth = false;      // the last thing read was a month (for 1日)
  for (std::size_t i = 0; i < s.size();) {
    const Char c = At(s, i);
    const bool wasAfterMonth = afterMonth;
    // The flag lasts for one step only, so any character between month and day clears it unless a
    // number rule sets it again.
    afterMonth = false;

    // Readers' notes: ［＃ここから２字下げ］.
    if (c.code == 0xFF3B && At(s, i + c.length).code == 0xFF03) {
      const std::size_t close = s.substr(i, 512).find("］");
      const std::size_t newline = s.substr(i, 512).find('\n');
      // The note has to close within 512 bytes and on the same line. With no newline in that
      // window `newline` is npos, the largest value, so the comparison still holds.
      if (close != std::string_view::npos && close < newline) {
        out.Text(" ", i);
        i += close + 3;
        continue;
      }
    }
    // ｜base《ruby》
    if (c.code == 0xFF5C) {
      const std::size_t open = s.substr(i, 200).find("《");
      const std::size_t newline = s.substr(i, 200).find('\n');
      std::size_t end = 0;
      if (open != std::string_view::npos && open < newline) {
        if (const std::string ruby = RubyAt(s, i + open, end, false); !ruby.empty()) {
          // The ruby replaces the base, so its bytes point to the first character of the base and
          // not to the start mark.
          out.Reading(ruby, i + c.length);
          i = end;
          continue;
        }
      }
      i += c.length;  // a ruby's start mark alone says nothing
      continue;
    }
    // kanji《ruby》, kanji（かな）
    if (IsKanji(c.code) && i >= kanjiRunEnd) {
      // The ruby belongs to the whole run, so 今日（きょう） is replaced at once. Remembering the end of
      // the run avoids a new search at each of its kanji and keeps a ruby from being applied to
      // the tail alone.
      kanjiRunEnd = KanjiRunEnd(s, i);
      std::size_t end = 0;
      if (const std::string ruby = RubyAt(s, kanjiRunEnd, end, true); !ruby.empty()) {
        out.Reading(ruby, i);
        i = end;
        continue;
      }
    }
    // A ruby with no kanji before it belongs to the text before it.
    if (c.code == 0x300A) {
      std::size_t end = 0;
      if (!RubyAt(s, i, end, false).empty()) {
        // The text before it has already been written, and saying the ruby as well would read the
        // word twice.
        i = end;
        continue;
      }
    }
    // Comes before the laugh in brackets, which starts with the same character: in (笑) the kanji
    // makes KaomojiEnd decline, and the next rule takes it.
    if (const std::size_t e = MayStartKaomoji(c.code) ? KaomojiEnd(s, i) : i; e > i) {
      out.Text(" ", i);
      i = e;
      continue;
    }
    if (const std::size_t e = (c.code == '(' || c.code == 0xFF08 || c.code == U'笑') ? LaughCharEnd(s, i) : i; e > i) {
      // With the option off the laugh still leaves a space, so the words on both sides do not run
      // together.
      if (options.laughter)
        out.Reading("わら", i);
      else
        out.Text(" ", i);
      i = e;
      continue;
    }
    if (c.code == 'w' || c.code == 'W' || c.code == 0xFF57) {
      if (const std::size_t e = LaughEnd(s, i); e > i) {
        if (options.laughter)
          out.Reading("わら", i);
        else
          out.Text(" ", i);
        i = e;
        continue;
      }
    }
    // C++, C#, .NET
    if ((c.code == 'C' || c.code == 'F' || c.code == '.') && !IsLetter(Before(s, i))) {
      bool named = false;
      for (const LatinWord& w : kLatinWords) {
        if (!StartsWith(s, i, w.written) || IsLetter(At(s, i + w.written.size()).code)) continue;
        out.Reading(w.japanese, i);
        i += w.written.size();
        named = true;
        break;
      }
      if (named) continue;
    }
    // AM 9時, PM3:00: said before the time.
    if (std::size_t halfEnd = 0; const char* half = IsAsciiLetter(c.code) ? HalfDay(s, i, halfEnd) : nullptr) {
      const std::size_t next = SkipSpace(s, halfEnd);
      // Without a digit behind it AM is just a pair of letters. When there is one, only the half
      // of the day is written here, and the next step reads the time.
      if (IsDigit(At(s, next).code)) {
        out.Reading(half, i);
        if (next > halfEnd) out.Text("", halfEnd);
        i = next;
        continue;
      }
    }
    // v2.3.1, Ver.6.1
    if (IsAsciiLetter(c.code)) {
      if (const std::size_t at = VersionNumberAt(s, i); at > i) {
        // A v directly before the number is said as the letter, ぶい. With a space between them, or
        // in the longer spellings, it is ばーじょん. The number itself is read on the next step.
        out.Reading(c.code == 'v' || c.code == 'V' ? (at - i <= 1 ? "ぶい" : "ばーじょん") : "ばーじょん", i);
        i = at;
        continue;
      }
    }
    if (IsDigit(c.code) || IsMinus(c.code) || IsCurrency(c.code)) {
      // The month need not have been read by a number rule: in 今月1日 the character before is 月, and
      // in 今月の1日 it stands before の, three bytes back. Both make the day ついたち.
      const std::size_t e = numbers.Read(i, wasAfterMonth || (c.code != '-' && Before(s, i) == U'月') ||
                                                (Before(s, i) == U'の' && i >= 6 && Before(s, i - 3) == U'月'));
      if (e > i) {
        i = e;
        afterMonth = numbers.EndedWithMonth();  // a month's number may be followed by its day
        continue;
      }
    }
    if (const std::size_t e = KanjiNumberEnd(s, i); e > i) {
      // When no counter follows, ReadKanji returns `i` and the kanji go on to the dictionary as
      // they are.
      const std::size_t read = numbers.ReadKanji(i, KanjiNumberDigits(s.substr(i, e - i)), e);
      if (read > i) {
        i = read;
        afterMonth = numbers.EndedWithMonth();
        continue;
      }
    }
    // ① ⑳, Ⅲ ⅻ: their numbers.
    if ((c.code >= 0x2460 && c.code <= 0x2473) || (c.code >= 0x2160 && c.code <= 0x216B) ||
        (c.code >= 0x2170 && c.code <= 0x217B)) {
      // The three blocks each start at one, so the distance from the first character gives the
      // number: Ⅲ is two after Ⅰ and is read さん.
      const char32_t first = c.code >= 0x2460 ? 0x2460 : c.code >= 0x2170 ? 0x2170 : 0x2160;
      out.Reading(NumberReading(std::to_string(c.code - first + 1)), i);
      // Keeps the number apart from the heading or word that usually follows it.
      out.Text(" ", i);
      i += c.length;
      continue;
    }
    // № at U+2116 is the lowest character in the table, so the bound only spares plain text a
    // useless search.
    if (const Named* sq = c.code >= 0x2100 ? MatchNamed(kSquaredWords, s, i) : nullptr) {
      out.Reading(sq->japanese, i);
      i += sq->written.size();
      continue;
    }
    // The lower bound leaves ℃ and ° without a number as they are; above it are the squared units
    // such as ㎡, three bytes each.
    if (const Named* u = c.code >= 0x3000 ? MatchNamed(kSignUnits, s, i) : nullptr; u && u->written.size() == 3) {
      out.Reading(u->japanese, i);  // ㎡ alone
      i += u->written.size();
      continue;
    }
    // Dashes and dots are pauses; the middle dot and slashes between words
    // only keep the words apart.
    switch (c.code) {
      case 0x2015:  // ―
      case 0x2014:  // —
      case 0x2013:  // –
      case 0x2500:  // ─
      case 0x2501:  // ━
      case 0x2026:  // …
      case 0x2025:  // ‥
      case 0x22EF:  // ⋯
      {
        std::size_t j = i;
        // A run of the same sign makes a single pause, so …… gives one 、.
        for (Char d = At(s, j); d.code == c.code; d = At(s, j)) j += d.length;
        out.Text("、", i);
        i = j;
        continue;
      }
      case 0x30FB:  // ・
      case 0xFF65:  // ･
      case 0xFF0F:  // ／
      case 0xFF3C:  // ＼
      case 0x203B:  // ※
      case 0x2606:  // ☆
      case 0x2605:  // ★
      case 0x266A:  // ♪
      case 0x266B:
      case 0x2192:  // →
      case 0x2190:
      case 0x21D2:  // ⇒
      case 0x25A0:  // ■
      case 0x25A1:
      case 0x25CF:  // ●
      case 0x25CB:  // ○
      case 0x25C6:  // ◆
      case 0x25C7:
      case 0x3010:  // 【
      case 0x3011:  // 】
      case 0x300A:  // 《
      case 0x300B:  // 》
      case 0xFF5C:  // ｜
        out.Text(" ", i);
        i += c.length;
        // Inside the switch, continue goes on with the outer loop and so skips the copy below it.
        continue;
      default:
        break;
    }
    // Copied byte for byte with its own offsets, so later steps see the original spelling.
    out.Copy(s, i, i + c.length);
    i += c.length;
  }
  return out.Take();
}

// The digits themselves are copied and only the words around them change. Everything goes through
// Text and Copy, so the result has no ranges marked as readings.
RewrittenText ApplyEnglishRules(std::string_view s) {
  Writer out;
  for (std::size_t i = 0; i < s.size();) {
    const Char c = At(s, i);
    const char32_t before = Before(s, i);
    // "C#" (the English voices say "C hash"), "Ver.6.1".
    if (!IsLetter(before)) {
      if (StartsWith(s, i, "C#") || StartsWith(s, i, "F#")) {
        if (!IsLetter(At(s, i + 2).code)) {
          out.Text(s[i] == 'C' ? "C sharp" : "F sharp", i);
          i += 2;
          continue;
        }
      }
      if (StartsWith(s, i, "Ver.") || StartsWith(s, i, "ver.")) {
        if (IsDigit(At(s, SkipSpace(s, i + 4)).code)) {
          out.Text("version ", i);
          // The spaces after the point are dropped, since the inserted word already ends in one:
          // "Ver. 6.1" gives "version 6.1".
          i = SkipSpace(s, i + 4);
          continue;
        }
      }
    }
    // 9:00～18:00 "to"; a middle dot the voices would name, nothing.
    if (IsRangeMark(c.code) && c.code != '~') {
      // "to" needs a digit on both sides; elsewhere the mark only parts the words. The ASCII tilde
      // does not come here and is copied.
      out.Text(IsDigit(before) && IsDigit(At(s, i + c.length).code) ? " to " : " ", i);
      i += c.length;
      continue;
    }
    if (c.code == 0x30FB || c.code == 0xFF65) {
      out.Text(" ", i);
      i += c.length;
      continue;
    }
    // A number with its unit or currency.
    const Named* currency = nullptr;
    std::size_t at = i;
    // After a digit or a letter the sign belongs to what stands before it, as in "US$5".
    if (!IsDigit(before) && !IsLetter(before)) {
      if (const Named* cur = MatchNamed(kCurrencies, s, i); cur && IsDigit(At(s, i + cur->written.size()).code)) {
        currency = cur;
        at = i + cur->written.size();
      }
    }
    if (IsDigit(At(s, at).code) && !IsDigit(before) && !IsPoint(before) && !IsLetter(before)) {
      const Number n = ParseNumber(s, at);
      if (n.version.empty()) {
        // Only a plain 1 takes the singular: "1kg" is "1 kilogram", but "1.0kg" is "1.0
        // kilograms".
        const bool one = n.digits == "1" && n.decimals.empty();
        const Named* unit = MatchNamed(kSignUnits, s, n.end);
        std::size_t end = unit ? n.end + unit->written.size() : n.end;
        // `end` already holds the end of the number and changes only when a Latin unit is found.
        if (!unit) unit = MatchLatinUnit(s, n.end, end);
        if (unit && std::string_view(unit->japanese) == "ぱーせんと") unit = nullptr;  // the voices say "percent"
        if (unit || currency) {
          const Named* word = unit ? unit : currency;
          out.Copy(s, at, n.end);
          out.Text(" ", n.end);
          // "$5" becomes "5 dollars", and the word points back to the sign in front of the number.
          // A unit's word points to the place right after the digits.
          out.Text(one && word->englishOne ? word->englishOne : word->english, unit ? n.end : i);
          if (unit && currency)
            out.Text(std::string(" ") + (one && currency->englishOne ? currency->englishOne : currency->english), i);
          i = unit ? end : n.end;
          continue;
        }
      }
      // Copies from `i` and not from `at`, so a currency sign before a version such as 2.3.1 is
      // not lost.
      out.Copy(s, i, n.end);
      i = n.end;
      continue;
    }
    out.Copy(s, i, i + c.length);
    i += c.length;
  }
  return out.Take();
}

// Asks the same matchers as ApplyJapaneseRules without writing anything, and returns how far a
// Latin piece at `at` belongs to those rules, or `at` when it does not. A change to the Latin
// rules there has to be made here as well.
std::size_t JapaneseRuleWordEnd(std::string_view s, std::size_t at) {
  const Char c = At(s, at);
  if (!IsAsciiLetter(c.code) && c.code != '.') return at;
  // A unit right after a number.
  if (const char32_t before = Before(s, at);
      IsDigit(before) || (before == ' ' && at >= 2 && IsDigit(Before(s, at - 1)))) {
    std::size_t end = 0;
    if (MatchLatinUnit(s, at, end)) return end;
  }
  if (c.code == 'w' || c.code == 'W') {
    if (const std::size_t e = LaughEnd(s, at); e > at) {
      // A run of two or more, or one right after Japanese.
      return e;
    }
  }
  if (!IsLetter(Before(s, at))) {
    for (const LatinWord& w : kLatinWords)
      if (StartsWith(s, at, w.written) && !IsLetter(At(s, at + w.written.size()).code)) return at + w.written.size();
    std::size_t halfEnd = 0;
    // AM or PM counts only when a digit follows, as in the main loop; the time itself is not
    // included in the end.
    if (HalfDay(s, at, halfEnd) && IsDigit(At(s, SkipSpace(s, halfEnd)).code)) return halfEnd;
    if (StartsWith(s, at, "v") || StartsWith(s, at, "V")) {
      // Accepts only a v directly before the number, and here the number is included: "v2.3.1"
      // ends after its last digit.
      if (const std::size_t n = VersionNumberAt(s, at); n == at + 1) return ParseNumber(s, n).end;
    }
  }
  return at;
}

}  // namespace platform::speech
