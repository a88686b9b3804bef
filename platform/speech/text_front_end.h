#pragma once
// The text path of a voice: a reading is cut into pieces (sentences, or runs of
// at most a few hundred words), and each piece is turned into the text that
// espeak-ng speaks. Word positions that the synthesizer reports in the spoken
// text are mapped back to byte offsets in the text the engine was given.
//
// A voice's reading front end (for instance a Japanese reading of kanji) plugs
// in here: it may rewrite a piece freely, as long as it says for every code
// point it produces which byte of the original piece it stands for.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::speech {

// What the synthesizer is given for one piece.
struct SpokenText {
  std::string text;                   // UTF-8, what espeak-ng speaks
  std::vector<std::uint32_t> source;  // per code point of `text`: its byte offset in the original piece

  // The byte offset in the original piece of the 1-based code point index that
  // espeak-ng reports; past the end it gives the piece's length.
  std::uint32_t SourceOfCharacter(int oneBasedIndex, std::size_t pieceBytes) const;
};

class TextFrontEnd {
 public:
  virtual ~TextFrontEnd() = default;
  virtual SpokenText Transform(std::string_view piece) const = 0;
  // Called when a voice that uses this front end is chosen: a front end with
  // data to load starts loading it in the background, so that the first
  // reading does not wait for it. Returns at once.
  virtual void Prepare() const {}
};

// Speaks the text as it is; bytes that are not valid UTF-8 are replaced by
// U+FFFD so that the synthesizer's character count stays in step with ours.
const TextFrontEnd& PlainFrontEnd();

// The front end for a voice, by its language tag ("en-gb", "ja").
const TextFrontEnd& FrontEndForLanguage(std::string_view languageTag);

// The end (exclusive) of the piece of `text` that starts at `begin`: just after
// the first sentence end (". ", "! ", "? ", "。", a blank line), or, for text
// without one within `maxBytes`, after the last clause end (", ", "、") or
// else the last space before it, or on a character boundary.
std::size_t NextPieceEnd(std::string_view text, std::size_t begin, std::size_t maxBytes = 600);

// True when the voice pauses after `piece` when it reads it as part of a longer
// text: the piece ends (before any trailing spaces and line breaks) with the
// punctuation of a sentence or clause end, or with a blank line. espeak-ng
// drops that pause at the end of each text it is given unless asked to keep it.
bool EndsWithPause(std::string_view piece);

}  // namespace platform::speech
