#pragma once
// Where the voice is in the text page. The speech component reports the word
// being spoken as a byte offset in the text it was given: the page's lines in
// UTF-8, each followed by CR LF. The text page counts its text in UTF-16 code
// units with one for each line break (TMemo). The cursor turns one into the
// other by walking from the word it found last, so following a reading costs
// in proportion to the text read since the last word, however long the whole
// text is: a reading's words come in order, and a step back (a voice that
// takes up a word again) walks back the same way.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text/shared_text.h"

// A stretch of the text page, in its positions.
struct TMemoRange {
  int Start = 0;
  int Length = 0;
  bool operator==(const TMemoRange&) const = default;
};

class TReadingCursor {
 public:
  // Longest word the cursor selects, in characters: a text without blanks (a
  // long run of kana, a pasted hash) still gives a word of reasonable length,
  // found in bounded time.
  static constexpr int kMaxWordCharacters = 32;

  // Follows a reading of `text` (the text as the engine has it: lines each
  // followed by CR LF) from its start. Null follows an empty text.
  void Reset(SharedText text);

  // The text page position of the byte at `byteOffset`. An offset on a line's
  // CR or LF gives the end of that line; one inside a character gives that
  // character; one past the text gives its end.
  int PositionOf(std::uint32_t byteOffset);

  // The word that starts at `byteOffset`, as the selection that shows it. Its
  // start is PositionOf(byteOffset). It runs to the next blank or punctuation
  // mark and never past its line; letters of another kind end it too. Since
  // Japanese puts no blanks between words, a run of kanji or katakana takes
  // the hiragana that follow it (a word with its endings and particles, which
  // the voice reads as one phrase), and a run of hiragana stands alone. Marks
  // before the word (a quote, a bracket) are taken with it. At least one
  // character, at most kMaxWordCharacters; empty only at a line's end.
  TMemoRange WordAt(std::uint32_t byteOffset);

 private:
  // Steps forward or back towards `target`, one character or line break at
  // a time.
  void WalkTo(std::uint64_t target);

  // Puts the cursor at the start of the line that starts at byte `begin`.
  void MoveToLine(std::size_t begin);
  std::string_view Line() const;  // the cursor's line, without its CR LF

  SharedText text_;
  std::size_t lineBegin_ = 0;   // where the cursor's line starts in the text
  std::size_t lineEnd_ = 0;     // where its CR LF stands (the text's end for a last line without one)
  std::size_t column_ = 0;      // its byte in that line; the line's length when it stands at the line break
  std::uint64_t byte_ = 0;      // its byte offset in the text as the engine has it
  std::uint64_t position_ = 0;  // its text page position
};
