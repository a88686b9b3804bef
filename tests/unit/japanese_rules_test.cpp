// The rules that turn everyday written Japanese into what a native speaker
// says, through the Japanese reader as the voice gets it: dates, times,
// counters, numbers with symbols and units, ruby and readers' notes, internet
// text, and nothing said that is not in the text. Then the same numbers for an
// English voice, where the words come from, and input that must neither hang
// nor lose its place.
#include "platform/speech/japanese_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/speech/japanese_reading.h"

namespace {

using platform::speech::ApplyEnglishRules;
using platform::speech::ApplyJapaneseRules;
using platform::speech::JapaneseReader;
using platform::speech::KaomojiEnd;
using platform::speech::KanaReading;

// Shared by the tests below, so the dictionary is set up once and not per row.
JapaneseReader& reader() {
  static JapaneseReader r;
  return r;
}

struct Row {
  const char* text;
  const char* spoken;
};

// Stops before the rows if there is no dictionary, since they would then compare only the
// fallback. ASSERT_TRUE returns from the function it stands in, which is why this one must return
// void.
void ExpectSpoken(const char* rule, std::initializer_list<Row> rows) {
  ASSERT_TRUE(reader().Available()) << reader().Problem();
  for (const Row& r : rows) EXPECT_EQ(reader().Read(r.text).spoken, r.spoken) << rule << ": " << r.text;
}

TEST(JapaneseRules, DatesAndTimes) {
  // The words around a number decide its reading: 1日 is いちにち in "1日に3回", a span of time, but ついたち
  // in "毎月1日", a date. A space in the expected text separates phrases.
  ExpectSpoken("dates and times", {
      {"7月と9月", "しちがつと くがつ"},
      {"4月1日", "しがつついたち"},
      {"12月17日(木)", "じゅうにがつじゅうしちにちもく"},
      {"2026年12月17日（木・祝）", "にせんにじゅうろくねんじゅうにがつじゅうしちにちもく しゅく"},
      {"3日前", "みっか まえ"},
      {"5日間", "いつかかん"},
      {"2日目", "ふつかめ"},
      {"1日に3回", "いちにちに さんかい"},
      {"毎月1日", "まいつき ついたち"},
      {"6泊7日", "ろっぱくなのか"},
      {"14日と24日と20日", "じゅうよっかと にじゅうよっかと はつか"},
      {"10:30", "じゅうじさんじゅっぷん"},
      {"9:00～18:00", "くじからじゅうはちじ"},
      {"18:00～", "じゅうはちじから"},
      {"AM 9時", "ごぜんくじ"},
      {"PM3:00", "ごごさんじ"},
      {"9:15 AM", "ごぜんくじじゅうごふん"},
      {"12:45:30", "じゅうにじよんじゅうごふんさんじゅうびょう"},
      {"12/25", "じゅうにがつにじゅうごにち"},
      {"2026/12/17", "にせんにじゅうろくねんじゅうにがつじゅうしちにち"},
      {"2026-12-17", "にせんにじゅうろくねんじゅうにがつじゅうしちにち"},
      {"3/15(日)", "さんがつじゅうごにちにち"},
      {"2024年", "にせんにじゅうよねん"},
      {"4時と7時と9時", "よじと しちじと くじ"},
      {"8:30-17:30", "はちじさんじゅっぷんからじゅうしちじさんじゅっぷん"},
  });
}

TEST(JapaneseRules, CountersAndNumbers) {
  // Counters change the sound of the number and their own, as in いっぽん, さんぼん, ろっぽん. Names that
  // merely contain a counter, such as 六本木, must keep their own reading. 1/3 is said denominator
  // first, exactly like 3分の1, while the groups of a telephone number are read digit by digit with
  // pauses between.
  ExpectSpoken("counters and numbers", {
      {"8個と6個", "はっこと ろっこ"},
      {"3杯と1杯", "さんばいと いっぱい"},
      {"1本と3本と6本と8本と10本と100本と1000本",
       "いっぽんと さんぼんと ろっぽんと はっぽんと じゅっぽんと ひゃっぽんと せんぼん"},
      {"1分と3分と4分と6分と10分と15分", "いっぷんと さんぷんと よんぷんと ろっぷんと じゅっぷんと じゅうごふん"},
      {"10階と3階", "じゅっかいと さんがい"},
      {"3足と1冊と6冊", "さんぞくと いっさつと ろくさつ"},
      {"8歳と20歳", "はっさいと はたち"},
      {"1人と2人と4人と7人と14人", "ひとりと ふたりと よにんと ななにんと じゅうよにん"},
      {"一人と二日と三本と十二月と四時", "ひとりと ふつかと さんぼんと じゅうにがつと よじ"},
      {"十分です", "じゅーぶんです"},
      {"六本木と四日市と三日月", "ろっぽんぎと よっかいちと みかずき"},
      {"8千円", "はっせんえん"},
      {"3万8千円", "さんまんはっせんえん"},
      {"3百万人", "さんびゃくまんにん"},
      {"1億円と2兆円", "いちおくえんと にちょうえん"},
      {"第3章", "だい さんしょう"},
      {"0.5秒と1.5倍", "れいてんごびょうと いってんごばい"},
      {"-5℃", "まいなすごど"},
      {"3～5人", "さんからごにん"},
      {"1/3と3分の1", "さんぶんのいちと さんぶんのいち"},
      {"090-1234-5678", "ぜろきゅうぜろ、 いちにさんよん、 ごろくななはち"},
      {"六本木6-10-1", "ろっぽんぎ ろくのじゅうのいち"},
      {"4円", "よえん"},
      {"①手順と第Ⅲ部", "いち てじゅんと だい さんぶ"},
      {"8畳と1種類", "はちじょうと いっしゅるい"},
  });
}

TEST(JapaneseRules, NumbersWithSymbolsAndUnits) {
  // A currency sign stands before the number but is said after it, so ¥1,980 and 1,980円 give the
  // same words. The comma only groups digits, and a blank before the unit, as in "5 kg", changes
  // nothing.
  ExpectSpoken("symbols and units", {
      {"50%と10%と2.5%", "ごじゅっぱーせんとと じゅっぱーせんとと にてんごぱーせんと"},
      {"¥1,980", "せんきゅうひゃくはちじゅうえん"},
      {"1,980円", "せんきゅうひゃくはちじゅうえん"},
      {"$150と€20と£5", "ひゃくごじゅうどると にじゅうゆーろと ごぽんど"},
      {"25℃", "にじゅうごど"},
      {"20㎡と5㎞と2㎏と3㌔", "にじゅうへいほうめーとると ごきろめーとると にきろぐらむと さんきろ"},
      {"㍻と㈱", "へいせいと かぶしきがいしゃ"},
      {"172cmと3.5kgと500mlと16GB",
       "ひゃくななじゅうにせんちめーとると さんてんごきろぐらむと ごひゃくみりりっとると じゅうろくぎがばいと"},
      {"2.4GHzと65Wと100km/h", "にてんよんぎがへるつと ろくじゅうごわっとと ひゃくきろめーとるまいじ"},
      {"60fpsと10.5pt", "ろくじゅうえふぴーえすと じゅってんごぽいんと"},
      {"5 kg", "ごきろぐらむ"},
  });
}

TEST(JapaneseRules, RubyAndNotes) {
  // A reading in brackets takes the place of the kanji before it, so the word is not said twice.
  // Notes in ［＃…］ vanish entirely, and the words on both sides join up.
  ExpectSpoken("ruby and readers' notes", {
      {"漢字（かんじ）を学ぶ", "かんじを まなぶ"},
      {"小鳥遊(たかなし)さん", "たかなしさん"},
      {"月極（ツキギメ）", "つきぎめ"},
      {"｜薔薇《ばら》が咲いた", "ばらが さいた"},
      {"吾輩《わがはい》は猫", "わがはいわ ねこ"},
      {"［＃ここから２字下げ］昔々", "むかしむかし"},
      {"彼は［＃「彼は」に傍点］走った", "かれわ はしった"},
      // Not a ruby: not kana, or not after kanji.
      {"会議（3階）", "かいぎ さんがい "},
  });
}

TEST(JapaneseRules, InternetText) {
  // The laughing 笑 is told apart from the same character inside a word: "寝坊した笑" ends in わら, but 笑顔
  // stays えがお.
  ExpectSpoken("internet text", {
      {"それは草wwww", "それわ くさ わら"},
      {"面白いｗｗｗ", "おもしろい わら"},
      {"寝坊した笑", "ねぼー した わら"},
      {"食べた(笑)", "たべた わら"},
      {"爆笑した笑顔", "ばくしょー した えがお"},
      {"v2.3.1", "ぶいにてんさんてんいち"},
      {"C++とC#と.NET", "しーぷらすぷらすと しーしゃーぷと どっとねっと"},
  });
}

TEST(JapaneseRules, NothingSaidThatIsNotInTheText) {
  // Marks turn into a space or a pause and are not named: ・ and ／ leave a space, while ―― and …
  // give 、.
  ExpectSpoken("no names of marks", {
      {"大阪・関西――そして…", "おーさか かんさい、 そして、"},
      {"東京／大阪", "とーきょー おーさか"},
      {"今日も(*´ω`*)明日も", "きょーも あしたも"},
      {"m(_ _)mと＼(^o^)／と(^^)", "と と"},
      {"※注意★", "ちゅーい"},
      {"(´・ω・`)ショボーン", "ショボーン"},
      // A kanji the dictionary does not know: its reading from the kanji table.
      {"鑢と檸檬", "やすりと ねいもう"},
      // Kana the voice would name on their own: with the kana before them.
      {"ｸﾞｰｲｰ", "ぐーいー"},
  });
  // Whatever the text, the voice gets kana, the long vowel mark, spaces and
  // the punctuation it pauses at.
  for (const char* text : {"「はい」【速報】→次へ ＝ ＆ ♪ 〜 ～ ○×△", "ァィゥ ーー ヵヶ", "鬱鬱鬱鬱鬱鬱鬱"}) {
    // Decodes the UTF-8 result into code points, because the checks below are about characters and
    // their neighbours, not bytes.
    const std::u32string spoken = [&] {
      std::u32string out;
      const std::string s = reader().Read(text).spoken;
      for (std::size_t i = 0; i < s.size();) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        // The shift leaves the payload bits of the lead byte: for n = 3 the mask is 0x0F, and 0xE3
        // gives 3. With the bytes 0x81 and 0x82 the loop then builds 0xC1 and 0x3042, which is あ.
        char32_t c = n == 1 ? b : b & (0xFF >> (n + 1));
        for (int k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out += c;
        i += n;
      }
      return out;
    }();
    for (std::size_t k = 0; k < spoken.size(); ++k) {
      const char32_t c = spoken[k];
      // The katakana range runs through U+30FC, the long vowel mark. U+30FB, the middle dot, lies
      // inside it but is a mark and no kana, so it is taken out.
      const bool kana = (c >= 0x3041 && c <= 0x309F) || (c >= 0x30A1 && c <= 0x30FC && c != 0x30FB);
      EXPECT_TRUE(kana || std::u32string_view(U" 。、！？").find(c) != std::u32string_view::npos)
          << text << ": U+" << std::hex << static_cast<unsigned>(c);
      // A small kana or ー never starts a word.
      if (k == 0 || spoken[k - 1] == ' ')
        EXPECT_EQ(std::u32string_view(U"ぁぃぅぇぉゃゅょゎァィゥェォャュョヮヵヶー").find(c), std::u32string_view::npos)
            << text;
    }
  }
}

TEST(JapaneseRules, KaomojiAreFoundAndWordsInBracketsAreNot) {
  // KaomojiEnd gives the byte offset just past the face, or 0 if none starts there. The です added
  // behind shows that it stops at the face and does not run on into the text.
  for (const std::string face : {"(*´ω`*)", "m(_ _)m", "＼(^o^)／", "(^^)", "(^_^;)", "（＾＾）", "^^", "(´・ω・`)", "(T_T)", "orz"})
    EXPECT_EQ(KaomojiEnd(face + "です", 0), face.size()) << face;
  // Near misses: real words and numbers in brackets, an unclosed "(^", and "order", which begins
  // like orz.
  for (const std::string words : {"(1)", "(a)", "(笑)", "(木)", "(税込)", "(かんじ)", "(see above)", "(*)", "(^", "order"})
    EXPECT_EQ(KaomojiEnd(words, 0), 0u) << words;
}

TEST(JapaneseRules, TheSameNumbersForAnEnglishVoice) {
  // The unit agrees with its number, 3.5 kilograms but 1 kilogram. The last row has to come
  // through unchanged, since MP3 and A4 are no quantities.
  const struct {
    const char* text;
    const char* said;
  } rows[] = {
      {"It weighs 3.5kg and 1kg.", "It weighs 3.5 kilograms and 1 kilogram."},
      {"$150, ¥1,980, €20 or £5", "150 dollars, 1,980 yen, 20 euros or 5 pounds"},
      {"25℃ in 20㎡, 95°F", "25 degrees Celsius in 20 square meters, 95 degrees Fahrenheit"},
      {"9:00～18:00, A・B", "9:00 to 18:00, A B"},
      {"16GB at 2.4GHz, 100 km/h", "16 gigabytes at 2.4 gigahertz, 100 kilometers per hour"},
      {"C# and Ver.6.1", "C sharp and version 6.1"},
      {"50% of 3 apples, MP3, A4", "50% of 3 apples, MP3, A4"},
  };
  for (const auto& r : rows) EXPECT_EQ(ApplyEnglishRules(r.text).text, r.said) << r.text;
}

// Every phrase of a reading stands for a stretch of the original text that
// begins on a character; the phrase of a rule's reading begins where what it
// reads begins.
void ExpectPositions(const std::string& text) {
  // Call this for any input: it checks the map from phrases to source without knowing the expected
  // reading.
  const KanaReading r = reader().Read(text);
  std::size_t last = 0;
  for (const auto& s : r.segments) {
    ASSERT_LE(s.sourceOffset + s.sourceLength, text.size()) << text;
    // A phrase may begin at the very end of the text, where there is no byte to look at. Elsewhere
    // the top two bits must not be 10, which marks the inside of a UTF-8 character.
    if (s.sourceOffset < text.size())
      EXPECT_NE(static_cast<unsigned char>(text[s.sourceOffset]) & 0xC0, 0x80u) << text << " at " << s.sourceOffset;
    // Offsets may repeat but not go back, so the place shown in the text moves forward as speech
    // goes on.
    EXPECT_GE(s.sourceOffset, last) << text;
    last = s.sourceOffset;
  }
}

TEST(JapaneseRules, PhrasesPointAtWhatTheyRead) {
  const std::string text = "会議は12月4日の10:30から、費用は¥1,980、漢字（かんじ）と｜薔薇《ばら》です。";
  const KanaReading r = reader().Read(text);
  // Finds the phrase whose spoken form begins with the given kana and returns its place in the
  // source. If there is none, npos comes back and cannot equal the offset of a word that is in the
  // text.
  auto sourceOf = [&](const std::string& spoken) -> std::size_t {
    for (const auto& s : r.segments)
      if (r.spoken.compare(s.spokenOffset, spoken.size(), spoken) == 0) return s.sourceOffset;
    return std::string::npos;
  };
  EXPECT_EQ(sourceOf("じゅうにがつよっかの"), text.find("12月"));
  EXPECT_EQ(sourceOf("じゅうじさんじゅっぷんから"), text.find("10:30"));
  EXPECT_EQ(sourceOf("せんきゅうひゃくはちじゅうえん"), text.find("¥"));
  EXPECT_EQ(sourceOf("かんじと"), text.find("漢字"));
  // The phrase starts at the kanji, not at the ｜ before it nor at the kana in 《》 that supplied the
  // sound.
  EXPECT_EQ(sourceOf("ばらです"), text.find("薔薇"));
  ExpectPositions(text);

  // The rules' own map: every byte of what they give stands for a byte of the text.
  const auto rewritten = ApplyJapaneseRules(text);
  // There is one source offset per byte of the rewritten text; were the sizes to differ, checking
  // the entries would prove little.
  ASSERT_EQ(rewritten.source.size(), rewritten.text.size());
  for (std::uint32_t s : rewritten.source) EXPECT_LT(s, text.size());
}

TEST(JapaneseRules, BadInputIsReadSensiblyWithoutHanging) {
  // About 1.2 MB of empty brackets. A rule that searched from each one to the end of the text
  // would need quadratic time here.
  const std::string longRuby = [] {
    std::string s;
    for (int i = 0; i < 200000; ++i) s += "《》";
    return s;
  }();
  const std::string unknownKanji = [] {
    std::string s;
    for (int i = 0; i < 20000; ++i) s += "鑢";
    return s;
  }();
  // Commas group digits only where the groups fit: "1,2,3,4" is read as four numbers with pauses.
  // Full-width and ASCII digits may mix in one number, so "１2３4個" is 1234.
  const struct {
    std::string text;
    std::string spoken;  // empty: only positions checked
  } rows[] = {
      {"123456789012345678901234567890円", "いちにさんよんごろくななはちきゅうぜろいちにさんよんごろくななはちきゅうぜろ"
                                            "いちにさんよんごろくななはちきゅうぜろえん"},
      {"1,2,3,4", "いち 、 に 、 さん 、 よん"},
      {"1,000,000,000,000,000,000,000円", ""},
      {"1:1の引き分け", "いちたいいちの ひきわけ"},
      {"1/2/3/4/5", ""},
      {"A/B", "えー  びー"},
      {"１2３4個", "せんにひゃくさんじゅうよんこ"},
      {"kgとcm", ""},
      {"（かんじ", "かんじ"},
      {"漢字《かんじ", ""},
      {"｜漢字", "かんじ"},
      {"［＃閉じていない注記", ""},
      {"99:99と25:00", ""},
      {"13月32日", ""},
      {"0/0と5/0", ""},
      {longRuby, ""},
      {unknownKanji, ""},
      {std::string(100000, '1'), ""},
      {std::string("w") + std::string(50000, 'w'), ""},
  };
  for (const auto& row : rows) {
    const KanaReading r = reader().Read(row.text);
    if (!row.spoken.empty()) EXPECT_EQ(r.spoken, row.spoken) << row.text;
    // An unclosed bracket must not reach the voice either. The message is cut to 40 bytes, as some
    // rows are very long.
    EXPECT_EQ(r.spoken.find("《"), std::string::npos) << row.text.substr(0, 40);
    ExpectPositions(row.text);
  }
}

}  // namespace
