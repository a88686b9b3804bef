// Where the voice is in the text page: byte offsets in the text as the engine
// has it (lines each followed by CR LF, UTF-8) turned into text page positions
// (UTF-16 code units, one per line break), and the word shown there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ReadingCursor.h"

namespace {

using Lines = std::vector<std::string>;

// UTF-16 code units of a UTF-8 text.
int Units(const std::string& s) {
  int units = 0;
  for (unsigned char b : s) {
    if ((b & 0xC0) != 0x80) ++units;
    if (b >= 0xF0) ++units;
  }
  return units;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The text as the engine has it.
SharedText Joined(const Lines& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\r\n";
  return ShareText(std::move(text));
}

// The byte offset of `what` in the text as the engine has it.
std::uint32_t OffsetOf(const Lines& lines, const std::string& what) {
  std::string text;
  for (const auto& l : lines) text += l + "\r\n";
  return static_cast<std::uint32_t>(text.find(what));
}

TEST(ReadingCursor, ByteOffsetsBecomeTextPagePositions) {
  const struct {
    const char* what;
    Lines lines;
    std::uint32_t offset;
    int position;
  } cases[] = {
      {"ASCII", {"Hello world"}, 6, 6},
      {"accented letter is two bytes, one character", {"café au lait"}, 6, 5},
      {"Japanese is three bytes a character", {"今日は天気"}, 9, 3},
      {"second line: CR LF is one line break", {"ab", "cd"}, 4, 3},
      {"on the CR: end of its line", {"ab", "cd"}, 2, 2},
      {"on the LF: end of its line", {"ab", "cd"}, 3, 2},
      {"Japanese lines", {"こんにちは", "世界"}, 17, 6},
      {"beyond U+FFFF counts two", {"a😀b"}, 5, 3},
      {"inside a character: that character", {"日本"}, 4, 1},
      {"inside the first character", {"日本"}, 1, 0},
      {"empty lines", {"", "", "x"}, 4, 2},
      {"past the text: its end", {"ab", "cd"}, 99, 5},
      {"no text", {}, 5, 0},
      {"a byte that is no UTF-8 is one character",
       {"a\xFF"
        "b"},
       2,
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TReadingCursor cursor;
    cursor.Reset(Joined(c.lines));
    EXPECT_EQ(cursor.PositionOf(c.offset), c.position);
  }
}

TEST(ReadingCursor, WordRunsToTheNextBlankOrMark) {
  const struct {
    Lines lines;
    std::string at;    // the word starts where this text first stands
    std::string word;  // what is selected
  } cases[] = {
      {{"Hello, world."}, "Hello", "Hello"},
      {{"Hello, world."}, "world", "world"},
      {{"Don't stop now"}, "Don't", "Don't"},
      {{"pi is 3.14, or 1,000 thirds"}, "3.14", "3.14"},
      {{"pi is 3.14, or 1,000 thirds"}, "1,000", "1,000"},
      {{"say \"Quoted\" text"}, "\"Quoted", "\"Quoted"},
      {{"café au lait"}, "café", "café"},
      {{"今日は天気がいいです。"}, "今日", "今日は"},
      {{"今日は天気がいいです。"}, "いい", "いいです"},
      {{"カタカナを読む"}, "カタカナ", "カタカナを"},
      {{"すごーい！"}, "すご", "すごーい"},
      {{"日本語。次"}, "日本語", "日本語"},
      {{"Tokyo東京"}, "Tokyo", "Tokyo"},
      {{"ab cd", "ef"}, "cd", "cd"},
      {{"a😀b c"}, "a", "a😀b"},
      {{Repeat("a", 40)}, "a", Repeat("a", TReadingCursor::kMaxWordCharacters)},
      {{Repeat("あ", 40)}, "あ", Repeat("あ", TReadingCursor::kMaxWordCharacters)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    TReadingCursor cursor;
    cursor.Reset(Joined(c.lines));
    const std::uint32_t offset = OffsetOf(c.lines, c.at);
    const TMemoRange word = cursor.WordAt(offset);
    EXPECT_EQ(word.Start, cursor.PositionOf(offset));
    EXPECT_EQ(word.Length, Units(c.word));
  }

  // On a line break there is no word: an empty selection at the line's end.
  const Lines lines = {"ab cd", "ef"};
  TReadingCursor cursor;
  cursor.Reset(Joined(lines));
  EXPECT_EQ(cursor.WordAt(5), (TMemoRange{5, 0}));
}

TEST(ReadingCursor, WalkingForwardBackAndAfterANewReadingGivesWhatAFreshCursorGives) {
  const Lines lines = {"First line, with words.", "", "二行目は日本語です。", "café 😀 au lait", "最後の行 last line"};
  std::string text;
  for (const auto& l : lines) text += l + "\r\n";
  std::vector<std::uint32_t> offsets;
  for (std::uint32_t i = 0; i <= text.size() + 3; ++i) offsets.push_back(i);

  auto fresh = [&](std::uint32_t offset) {
    TReadingCursor c;
    c.Reset(Joined(lines));
    return c.WordAt(offset);
  };
  TReadingCursor cursor;
  cursor.Reset(Joined(lines));
  // Every offset in order, as a reading's words come; then back, as a voice
  // that takes a word up again; then jumps both ways.
  for (std::uint32_t o : offsets) ASSERT_EQ(cursor.WordAt(o), fresh(o)) << "forward to " << o;
  for (auto it = offsets.rbegin(); it != offsets.rend(); ++it)
    ASSERT_EQ(cursor.WordAt(*it), fresh(*it)) << "back to " << *it;
  for (std::uint32_t o : {40u, 3u, 61u, 60u, 0u, 75u, 26u, 27u, 90u})
    ASSERT_EQ(cursor.WordAt(o), fresh(o)) << "jump to " << o;

  // A new reading of another text starts from its top.
  const Lines next = {"新しい", "text"};
  cursor.Reset(Joined(next));
  EXPECT_EQ(cursor.PositionOf(0), 0);
  EXPECT_EQ(cursor.PositionOf(11), 4);  // "text": three characters and a line break
}

TEST(ReadingCursor, KeepsItsTextWhenTheListThatGaveItChanges) {
  SharedText text = Joined({"one two", "three four", "five"});
  TReadingCursor cursor;
  cursor.Reset(text);
  text = Joined({"x"});  // the speech component's list took another text
  EXPECT_EQ(cursor.PositionOf(16), 15);
  EXPECT_EQ(cursor.WordAt(21), (TMemoRange{19, 4}));
  EXPECT_EQ(cursor.PositionOf(50), 23);
}

}  // namespace
