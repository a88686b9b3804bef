#pragma once
// The program's one way between bytes and characters: its texts are UTF-8,
// and a file name is whatever bytes the file system holds, UTF-8 or not (an
// old archive's Shift-JIS names, a Latin-1 USB stick). Nothing here depends on
// the locale, so a name works the same in a UTF-8 locale and in the C locale.
//
// A byte that is not part of a valid UTF-8 sequence stands for itself as the
// lone surrogate U+DC80..U+DCFF, which valid UTF-8 never yields: any bytes go
// to characters and back unchanged.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::text {

// The characters of `bytes` (see above). std::wstring: wchar_t holds a full
// code point here.
std::u32string DecodeUtf8(std::string_view bytes);
std::wstring WideFromBytes(std::string_view bytes);

// The bytes of `text`: UTF-8, with each U+DC80..U+DCFF given back as its byte.
std::string EncodeUtf8(std::u32string_view text);
std::string BytesFromWide(std::wstring_view text);

// `bytes` for a person to read (a message box, a terminal): valid UTF-8 as it
// is, every other byte as \xNN.
std::string PrintableText(std::string_view bytes);

// Text, as opposed to names: what is read aloud and shown on the text page.
// There a sequence that is not valid UTF-8 is one U+FFFD per maximal subpart
// (a lead byte with the continuation bytes that could still have completed it,
// else the one byte), and positions go on pointing at the original bytes.
struct Utf8Character {
  std::size_t length = 1;  // bytes it takes in the text, 1 to 4
  char32_t code = 0xFFFD;
  bool valid = false;  // false: the bytes were no valid UTF-8, `code` is U+FFFD
};

// The character of `text` that starts at byte `at` (at < text.size()).
Utf8Character CharacterAt(std::string_view text, std::size_t at);

// Whether every byte of `text` is part of a valid UTF-8 sequence.
bool IsValidUtf8(std::string_view text);

// The byte length of the character that ends just before byte `end` (> 0),
// stepping back over what CharacterAt steps forward over.
std::size_t PreviousCharacterLength(std::string_view text, std::size_t end);

// `code` appended to `out` in UTF-8.
void AppendUtf8(std::string& out, char32_t code);
std::string Utf8Of(char32_t code);

// What a character counts on the text page, which counts in UTF-16 code
// units: characters beyond U+FFFF are two.
inline int Utf16Units(char32_t code) { return code >= 0x10000 ? 2 : 1; }
std::uint64_t Utf16Length(std::string_view text);

}  // namespace platform::text
