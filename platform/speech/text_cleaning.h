#pragma once
// A piece as it is to be heard, before its voices are chosen: what nobody
// wants spelled out is cleaned away (markdown markers, runs of the same
// mark, URLs read as "link" and their host, e-mail addresses in words) and
// the user's own words replace theirs. Every byte of the cleaned text keeps
// the byte of the piece it came from.
//
// Words that depend on the language of the voice that reads them ("link",
// "at", "dot", an emoji's name) stay in the cleaned text as placeholders
// (private-use characters) and the emoji themselves, until the runs are known;
// WordsOfVoice then puts them in that voice's words.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::speech {

struct ReadingOptions;
class UserWords;

// Text with, for every byte, the byte of the original piece it came from.
struct MappedText {
  std::string text;
  std::vector<std::uint32_t> source;

  // `s`, every byte of it standing for the piece's byte `from`.
  void Add(std::string_view s, std::size_t from) {
    text.append(s);
    source.insert(source.end(), s.size(), static_cast<std::uint32_t>(from));
  }
  // The piece's bytes [begin, end), each standing for itself.
  void Copy(std::string_view piece, std::size_t begin, std::size_t end) {
    text.append(piece.substr(begin, end - begin));
    for (std::size_t i = begin; i < end; ++i) source.push_back(static_cast<std::uint32_t>(i));
  }
};

// The placeholders of the cleaned text.
constexpr char32_t kLinkWord = 0xE000;  // before a URL's host
constexpr char32_t kAtWord = 0xE001;    // "@" of an e-mail address
constexpr char32_t kDotWord = 0xE002;   // "." of a host name
constexpr bool IsPlaceholder(char32_t c) { return c >= kLinkWord && c <= kDotWord; }

// `piece` cleaned by the rules, in their order (text_cleaning.cpp); emoji are
// kept for their names unless the options say to skip them.
MappedText CleanText(std::string_view piece, const ReadingOptions& options, const UserWords& words);

// The bytes [begin, end) of the cleaned text with its placeholders and emoji
// in words of a voice of `language` (Japanese for a Japanese tag, English
// otherwise); the source bytes are still those of the piece.
MappedText WordsOfVoice(const MappedText& cleaned, std::size_t begin, std::size_t end, std::string_view language);

}  // namespace platform::speech
