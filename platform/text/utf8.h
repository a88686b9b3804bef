#pragma once
// The program's one way between bytes and characters: its texts are UTF-8,
// and a file name is whatever bytes the file system holds, UTF-8 or not (an
// old archive's Shift-JIS names, a Latin-1 USB stick). Nothing here depends on
// the locale, so a name works the same in a UTF-8 locale and in the C locale.
//
// A byte that is not part of a valid UTF-8 sequence stands for itself as the
// lone surrogate U+DC80..U+DCFF, which valid UTF-8 never yields: any bytes go
// to characters and back unchanged.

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

}  // namespace platform::text
