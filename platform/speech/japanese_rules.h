#pragma once
// Everyday written Japanese made into what a native speaker says, before any
// dictionary sees it: dates and times (12月 じゅうにがつ, 4日 よっか, 9:00 くじ),
// numbers with their counters and sound changes (1本 いっぽん, 3杯 さんばい,
// 2人 ふたり), numbers with symbols and units (¥1,980 せんきゅうひゃくはちじゅうえん,
// 50% ごじゅうぱーせんと, 3.5kg さんてんごきろぐらむ, 20㎡), ruby (漢字（かんじ）,
// ｜漢字《かんじ》), readers' notes (［＃…］), laughter (wwww, 笑), kaomoji and
// the dashes and dots that are pauses, not words.
//
// The rules are shared by the Japanese voices: each takes the text the rules
// give and reads the stretches marked as readings as they are (kana), the rest
// as it reads any text. Every byte of the result says which byte of the input
// it stands for, so the words reported while it is spoken are the user's.
//
// All of it runs in time linear in the text: every look-ahead is bounded.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::speech {

struct JapaneseRuleOptions {
  bool laughter = true;  // wwww, ｗｗｗ and a closing 笑 / (笑) read as わら (else skipped)
};

// Text as the rules give it back.
struct RewrittenText {
  std::string text;
  std::vector<std::uint32_t> source;  // per byte of `text`: the byte of the input it stands for
  // Byte ranges [first, second) of `text` that are readings in hiragana: to be
  // spoken as they are, not looked up again. In order, not overlapping.
  std::vector<std::pair<std::size_t, std::size_t>> readings;
};

RewrittenText ApplyJapaneseRules(std::string_view text, const JapaneseRuleOptions& options = {});

// The same numbers, units and names for an English voice: "3.5kg" becomes
// "3.5 kilograms", "$150" "150 dollars", "25℃" "25 degrees Celsius", "C#"
// "C sharp", "Ver.6.1" "version 6.1". Text without them comes back as it is.
RewrittenText ApplyEnglishRules(std::string_view text);

// The end of a Latin-script word starting at byte `at` of `text` that the
// Japanese rules read themselves, so that it stays with the Japanese voice:
// a unit after a number ("kg" in "3.5kg"), laughter ("wwww"), AM/PM beside a
// time, a version ("v2.3.1"), C++, C#, .NET. `at` when there is none.
std::size_t JapaneseRuleWordEnd(std::string_view text, std::size_t at);

// The end of a kaomoji ("(*´ω`*)", "m(_ _)m", "＼(^o^)／") starting at byte
// `at`, or `at` when none does. No voice reads one.
std::size_t KaomojiEnd(std::string_view text, std::size_t at);
bool MayStartKaomoji(char32_t c);

// The usual reading, in hiragana, of a kanji the dictionary does not know,
// from the kanji table (Debian's kanjidic) when it is installed: a word of one
// kanji by its own Japanese reading, a kanji in a longer word by its Chinese
// reading. Empty when the table is missing or has no reading for it.
std::string KanjiTableReading(char32_t kanji, bool alone);

// Hiragana for kana as written in a word list or a ruby: katakana and
// half-width katakana (with their sound marks) become hiragana; ー, small kana
// and everything else stay.
std::string KanaAsHiragana(std::string_view kana);

}  // namespace platform::speech
