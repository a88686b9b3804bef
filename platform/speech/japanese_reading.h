#pragma once
// The Japanese front end of the Japanese voice. espeak-ng's Japanese voice
// speaks kana only: it says "Chinese letter" for every kanji and spells Latin
// letters in English. This turns ordinary Japanese text into kana that the voice
// speaks the way a Japanese reader would: words through their readings from the
// MeCab dictionary, numbers as Japanese numbers, Latin words letter by letter in
// Japanese (or as the dictionary gives them).
//
// The spoken text keeps a map back to the original text, so that the word being
// spoken can be reported at its byte offset in what the user gave.
//
// Not thread-safe: one reader serves one synthesis thread.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace platform::speech {

// One spoken phrase and where it stands in the original text.
struct SpokenPhrase {
  std::size_t sourceOffset = 0;  // bytes into the original text
  std::size_t sourceLength = 0;
  std::size_t spokenOffset = 0;  // bytes into KanaReading::spoken
  std::size_t spokenLength = 0;
};

struct KanaReading {
  // What the voice speaks: hiragana (long vowels as "ー"), punctuation and
  // whatever had no reading, phrases separated by a space.
  std::string spoken;
  // The dictionary readings of the words in hiragana, concatenated without
  // separators ("今日は" gives "きょうは"): what a reader would write as the
  // reading of the text.
  std::string kana;
  // In spoken order; every byte of `spoken` that belongs to a phrase lies in
  // one segment.
  std::vector<SpokenPhrase> segments;

  // The offset in the original text of the phrase that contains the spoken
  // byte `spokenOffset` (or of the last phrase before it); 0 when there is none.
  std::size_t SourceOffsetAt(std::size_t spokenOffset) const;
};

class JapaneseReader {
 public:
  // Opens MeCab with a UTF-8 dictionary. When MeCab or its dictionary is
  // missing, Available() is false and Read() returns the text unchanged.
  JapaneseReader();
  // Opens MeCab on the dictionary in `dictionaryDir` (for tests of a machine
  // without one).
  explicit JapaneseReader(const std::string& dictionaryDir);
  ~JapaneseReader();
  JapaneseReader(const JapaneseReader&) = delete;
  JapaneseReader& operator=(const JapaneseReader&) = delete;

  bool Available() const;
  // Why the reader is not available (empty when it is).
  const std::string& Problem() const { return problem_; }

  KanaReading Read(const std::string& utf8Text);

 private:
  void open(const std::string& mecabArguments);
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string problem_;
};

// A whole number written in digits, as Japanese say it, in hiragana:
// "2026" gives "にせんにじゅうろく". Very long digit strings (over 16 digits) and
// numbers with leading zeros are read digit by digit.
std::string NumberReading(const std::string& digits);

// ASCII or full-width Latin letters spelled out in Japanese, in hiragana:
// "ABC" gives "えーびーしー".
std::string LatinLettersReading(const std::string& letters);

// Katakana to hiragana; everything else unchanged.
std::string ToHiragana(const std::string& utf8);

}  // namespace platform::speech
