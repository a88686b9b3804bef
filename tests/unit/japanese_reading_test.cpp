/*
 * Checks how Japanese text becomes a kana reading and a spoken form, and how spoken phrases lead
 * back to bytes of the source. Tests that need the dictionary share one reader, while the fallback
 * test builds its own on a path that does not exist. Numbers and Latin letters are read by free
 * functions, tested without a reader.
 */
#include "platform/speech/japanese_reading.h"

#include <gtest/gtest.h>

namespace {

using platform::speech::JapaneseReader;
using platform::speech::LatinLettersReading;
using platform::speech::NumberReading;
using platform::speech::KanaReading;

// Built on first use and kept for the whole run, so the tests share one instance and set it up
// once.
JapaneseReader& reader() {
  static JapaneseReader r;
  return r;
}

TEST(JapaneseReading, DictionaryIsThere) {
  // The test machine installs MeCab with its UTF-8 dictionary; without it the
  // rest of this file would only test the fallback.
  ASSERT_TRUE(reader().Available()) << reader().Problem();
}

TEST(JapaneseReading, SentencesReadAsAJapaneseReaderSaysThem) {
  struct Case {
    const char* text;
    const char* reading;
  } cases[] = {
      {"日本語", "にほんご"},
      {"東京", "とうきょう"},
      {"2026年", "にせんにじゅうろくねん"},
      {"今日は良い天気です。", "きょうはよいてんきです。"},
      {"私は学生です", "わたしはがくせいです"},
      {"ABCを読む", "えーびーしーをよむ"},
      {"価格は1,000円です", "かかくはせんえんです"},
      {"3.14", "さんてんいちよん"},
      {"２０人", "にじゅうにん"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reader().Read(c.text).kana, c.reading) << c.text;
    // These two bytes begin the UTF-8 form of U+4E80 to U+4EBF, which includes 京 and 人; kanji
    // outside that range do not trip this check.
    EXPECT_EQ(reader().Read(c.text).spoken.find("\xE4\xBA"), std::string::npos) << "kanji left in " << c.text;
  }
}

TEST(JapaneseReading, SpokenFormUsesPronunciation) {
  // Particles are said as they sound (は as わ) and long vowels are long.
  const KanaReading r = reader().Read("東京は今日");
  EXPECT_EQ(r.spoken, "とーきょーわ きょー");
}

TEST(JapaneseReading, NumbersTable) {
  // Numbers are read by value with their sound changes, as in さんびゃく for 300. A leading zero, as in
  // 007, or a very long number, here 17 digits, is read digit by digit.
  struct Case {
    const char* digits;
    const char* reading;
  } cases[] = {
      {"0", "ぜろ"},           {"1", "いち"},           {"10", "じゅう"},
      {"11", "じゅういち"},     {"100", "ひゃく"},        {"300", "さんびゃく"},
      {"600", "ろっぴゃく"},    {"800", "はっぴゃく"},    {"1000", "せん"},
      {"3000", "さんぜん"},     {"8000", "はっせん"},     {"10000", "いちまん"},
      {"20000", "にまん"},      {"100000000", "いちおく"}, {"1000000000000", "いっちょう"},
      {"2026", "にせんにじゅうろく"}, {"007", "ぜろぜろなな"}, {"12345678901234567", "いちにさんよんごろくななはちきゅうぜろいちにさんよんごろくなな"},
  };
  for (const auto& c : cases) EXPECT_EQ(NumberReading(c.digits), c.reading) << c.digits;
}

TEST(JapaneseReading, LatinLettersAreSpelledInJapanese) {
  EXPECT_EQ(LatinLettersReading("NHK"), "えぬえいちけー");
  EXPECT_EQ(LatinLettersReading("ｗｅｂ"), "だぶりゅーいーびー");
}

TEST(JapaneseReading, PhrasesMapBackToTheOriginalBytes) {
  const std::string text = "今日は良い天気です。\r\n東京へ行く";
  const KanaReading r = reader().Read(text);
  std::vector<std::string> phraseStarts;
  // Offsets count bytes of the source, so substr gives back the written phrase. The line break
  // belongs to none of them.
  for (const auto& s : r.segments) phraseStarts.push_back(text.substr(s.sourceOffset, s.sourceLength));
  EXPECT_EQ(phraseStarts, (std::vector<std::string>{"今日は", "良い", "天気です。", "東京へ", "行く"}));
  // Every spoken phrase finds its place in the original text.
  for (const auto& s : r.segments) EXPECT_EQ(r.SourceOffsetAt(s.spokenOffset + 1), s.sourceOffset);
  EXPECT_NE(r.spoken.find('\n'), std::string::npos);
}

TEST(JapaneseReading, WithoutADictionaryTheTextIsSpokenAsItIs) {
  JapaneseReader missing("/nonexistent/mecab-dictionary");
  EXPECT_FALSE(missing.Available());
  EXPECT_FALSE(missing.Problem().empty());
  const KanaReading r = missing.Read("今日は");
  EXPECT_EQ(r.spoken, "今日は");
  // Byte 3 is where the second character starts, yet it maps to 0, because the fallback treats
  // this text as one piece.
  EXPECT_EQ(r.SourceOffsetAt(3), 0u);
}

TEST(JapaneseReading, BinaryAndEmptyInputDoNotBreakIt) {
  EXPECT_TRUE(reader().Read("").spoken.empty());
  std::string junk;
  // Bytes 1 to 255 in order are not valid UTF-8 as a whole, so malformed sequences are covered
  // too.
  for (int i = 1; i < 256; ++i) junk += static_cast<char>(i);
  const KanaReading r = reader().Read(junk);
  for (const auto& s : r.segments) EXPECT_LE(s.sourceOffset + s.sourceLength, junk.size());
}

}  // namespace
