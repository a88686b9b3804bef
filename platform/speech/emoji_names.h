#pragma once
// Emoji by name: the names a Japanese or English reader gives them (the CLDR
// "tts" names), from a table made when the program is built.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::speech {

// True for a code point that starts an emoji (a pictograph, a flag letter).
bool IsEmoji(char32_t cp);

// The end of the emoji sequence that starts at `begin` in `text`: with its
// presentation selector, skin tone, joined pictographs, flag pair or keycap.
std::size_t EmojiSequenceEnd(std::string_view text, std::size_t begin);

// The name of the emoji sequence in the voice's language (Japanese for "ja",
// English otherwise); for a sequence without a name of its own, the name of
// its first pictograph; empty when there is none.
std::string EmojiName(std::string_view sequence, std::string_view language);

}  // namespace platform::speech
