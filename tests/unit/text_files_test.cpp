// Text files in the encodings Japanese users have, made into UTF-8.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <string>
#include <vector>

#include "platform/text/decoding.h"
#include "platform/text/text_file.h"
#include "platform/text/utf8.h"
#include "platform/vcl/sysutils.h"
#include "tests/support/encodings.h"
#include "tests/support/testing.h"
#include "tests/support/well_formed_utf8.h"

namespace {

using testing_support::Encode;
using testing_support::TempDir;
using testing_support::WriteFile;

// Kana, kanji, punctuation, full-width and ASCII letters, and the three kinds
// of line end.
const std::string kJapanese =
    "吾輩は猫である。名前はまだ無い。\r\n"
    "どこで生れたかとんと見当がつかぬ。何でも薄暗いじめじめした所でニャーニャー泣いていた事だけは記憶している。\n"
    "Quilltalk は日本語のテキストを読み上げます（ＡＢＣ、１２３）。\r"
    "明日の天気は晴れ、最高気温は２０度の予報です。";

// File names go to the speech component as wide text and back: any bytes
// come back unchanged, and a message shows the bytes that are not UTF-8 as \xNN.
TEST(NameBytes, AnyBytesGoToWideTextAndBackAndPrintAsEscapes) {
  // A row mixes raw bytes with plain ones: "\x96\x7b.txt" is a lone 0x96 followed by "{.txt". 0x96
  // cannot start a UTF-8 character, so it prints as an escape, while 0x7b is ASCII and prints as
  // itself.
  const struct {
    std::string bytes;
    std::string printable;
  } rows[] = {
      {"朗読 本.wav", "朗読 本.wav"},
      {"café naïve", "café naïve"},
      {"\x96\x7b.txt", "\\x96{.txt"},                       // Shift-JIS 本
      {"\xe9t\xe9", "\\xe9t\\xe9"},                         // Latin-1
      {"\xed\xb2\x80", "\\xed\\xb2\\x80"},                  // a surrogate's encoding is no UTF-8
      {"\xc0\xaf", "\\xc0\\xaf"},                           // an overlong "/"
      {"\xe6\x9c", "\\xe6\\x9c"},                           // a character cut short
      {"\xf0\x9f\x98\x80 \xff", "\xf0\x9f\x98\x80 \\xff"},  // U+1F600, then a stray byte
      {"", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::PrintToString(r.bytes));
    // The way back works only if a bad byte gets a wide code that no valid text can give. The
    // bytes ED B2 80 show why: read as one character they would be 0xDC80, which by the mapping
    // checked below stands for the single byte 0x80, and two of the three bytes would be lost.
    EXPECT_EQ(UTF8Encode(UTF8Decode(r.bytes)), r.bytes);
    EXPECT_EQ(platform::text::EncodeUtf8(platform::text::DecodeUtf8(r.bytes)), r.bytes);
    EXPECT_EQ(platform::text::PrintableText(r.bytes), r.printable);
  }
  EXPECT_EQ(UTF8Decode("朗読"), L"朗読");
  // A byte that is not UTF-8 becomes 0xDC00 plus its value, here 0xDC00 + 0xFF = 0xDCFF. That is a
  // lone low surrogate, which valid UTF-8 cannot encode.
  EXPECT_EQ(UTF8Decode("\xff"), std::wstring(1, wchar_t(0xDCFF)));
}

// Text (not names): every reader of the program's text steps through it the
// same way. Bytes that are no valid UTF-8 are one U+FFFD per maximal subpart,
// each character keeps the bytes it came from, and the text page counts in
// UTF-16 units.
TEST(TextCharacters, OneRuleForEveryReaderOfText) {
  using platform::text::CharacterAt;
  const struct {
    const char* what;
    std::string text;
    // The lengths in a row add up to the size of its text, so no byte is skipped or belongs to two
    // characters.
    std::vector<std::size_t> lengths;  // of each character, in order
    std::u32string codes;
    // A character beyond U+FFFF counts as two units: "é朗😀" is 1 + 1 + 2 = 4. A replaced subpart
    // counts as one unit however many bytes it covers, so E6 9C followed by "a" gives 2.
    std::uint64_t utf16;
  } rows[] = {
      {"ASCII and NUL", std::string("a\0b", 3), {1, 1, 1}, std::u32string(U"a\0b", 3), 3},
      {"two, three and four bytes", "é朗😀", {2, 3, 4}, U"é朗😀", 4},
      {"a stray byte",
       "a\xFF"
       "b",
       {1, 1, 1},
       U"a\uFFFDb",
       3},
      {"a lone continuation byte", "\x80\x80", {1, 1}, U"\uFFFD\uFFFD", 2},
      {"a character cut short: one",
       "\xE6\x9C"
       "a",
       {2, 1},
       U"\uFFFDa",
       2},
      {"cut short at the end", "\xF0\x9F\x98", {3}, U"\uFFFD", 1},
      {"an overlong form: each byte", "\xC0\xAF", {1, 1}, U"\uFFFD\uFFFD", 2},
      {"an overlong three-byte form", "\xE0\x80\xAF", {1, 1, 1}, U"\uFFFD\uFFFD\uFFFD", 3},
      {"a surrogate's encoding", "\xED\xA0\x80", {1, 1, 1}, U"\uFFFD\uFFFD\uFFFD", 3},
      {"past U+10FFFF", "\xF4\x90\x80\x80", {1, 1, 1, 1}, U"\uFFFD\uFFFD\uFFFD\uFFFD", 4},
      {"a cut character before a valid one", "\xE3\x81\xE3\x81\x82", {2, 3}, U"\uFFFDあ", 2},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<std::size_t> lengths;
    std::u32string codes;
    std::string encoded;
    // The loop has no step of its own and moves on by the length just returned, so CharacterAt
    // must return at least 1 even for a bad byte, or the loop would not end.
    for (std::size_t i = 0; i < r.text.size();) {
      const auto c = CharacterAt(r.text, i);
      // This equality holds because no row contains a genuine U+FFFD (EF BF BD). Such a row would
      // be valid text with the same code and would need its own expectation.
      EXPECT_EQ(c.valid, c.code != 0xFFFD);
      lengths.push_back(c.length);
      codes.push_back(c.code);
      platform::text::AppendUtf8(encoded, c.code);
      i += c.length;
    }
    EXPECT_EQ(lengths, r.lengths);
    EXPECT_EQ(codes, r.codes);
    EXPECT_EQ(platform::text::Utf16Length(r.text), r.utf16);
    // Encoding the codes again gives the same bytes exactly when nothing was replaced. For "a",
    // FF, "b" the result is "a", EF BF BD, "b", which differs from the text, so the text must be
    // reported as invalid.
    EXPECT_EQ(platform::text::IsValidUtf8(r.text), r.text == encoded);
    // Stepping back goes over the same characters as stepping forward.
    std::vector<std::size_t> back;
    // The step runs after the body, so back.back() is the length just pushed. For E3 81 E3 81 82
    // the end goes from 5 to 2 to 0, collecting 3 and then 2.
    for (std::size_t end = r.text.size(); end > 0; end -= back.back())
      back.push_back(platform::text::PreviousCharacterLength(r.text, end));
    // The lengths were collected from the end of the text, so they are reversed before the
    // comparison.
    EXPECT_EQ(std::vector<std::size_t>(back.rbegin(), back.rend()), r.lengths);
  }
}

TEST(DecodeText, EveryEncodingGivesTheSameText) {
  std::vector<testing_support::EncodedText> cases = testing_support::EveryJapaneseEncoding(kJapanese);
  // Files seldom come so, but the decoder tells this one too.
  cases.push_back({"UTF-16BE without BOM", "", Encode(kJapanese, "UTF-16BE"), "UTF-16BE"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedText text = DecodeText(c.bytes);
    EXPECT_TRUE(text.isText);
    EXPECT_EQ(text.encoding, c.encoding);
    // The sample holds CRLF, LF and a lone CR, so equality also requires that decoding leaves line
    // ends as they were.
    EXPECT_EQ(text.utf8, kJapanese);
  }
}

TEST(DecodeText, ShortAndOddTexts) {
  const std::string kana = "あいうえおかきくけこさしすせそ";
  // This character is E8 AA 9E in UTF-8. Keeping two of its bytes leaves one incomplete character,
  // which must come out as a single U+FFFD.
  const std::string go = "語";
  const struct {
    const char* name;
    std::string bytes;
    std::string utf8;
    // The name tells which encoding was chosen, not that every byte was valid in it. A character
    // cut at the end still counts as UTF-8, while a stray FF between ASCII letters moves the
    // choice to CP932; both texts contain a U+FFFD.
    const char* encoding;
  } cases[] = {
      {"empty", "", "", "UTF-8"},
      {"a UTF-8 byte order mark alone", "\xEF\xBB\xBF", "", "UTF-8"},
      {"a UTF-16 byte order mark alone", "\xFF\xFE", "", "UTF-16LE"},
      // Kana in UTF-16LE are bytes that pass for ASCII ("B0D0F0...").
      {"kana in UTF-16LE without BOM", Encode(kana, "UTF-16LE"), kana, "UTF-16LE"},
      {"English in UTF-16LE without BOM", Encode("Hello, world.\n", "UTF-16LE"), "Hello, world.\n", "UTF-16LE"},
      // Lowercase letters in pairs read as kanji in UTF-16: still ASCII.
      {"English of even length", "reading aloud.", "reading aloud.", "UTF-8"},
      {"UTF-8 cut in the middle of its last character", "日本" + go.substr(0, 2), "日本\xEF\xBF\xBD", "UTF-8"},
      {"invalid bytes among ASCII", "abc \xFF def", "abc \xEF\xBF\xBD def", "CP932"},
      {"half-width katakana in CP932", Encode("ｶﾀｶﾅのﾃｷｽﾄです。", "CP932"), "ｶﾀｶﾅのﾃｷｽﾄです。", "CP932"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedText text = DecodeText(c.bytes);
    EXPECT_TRUE(text.isText);
    EXPECT_EQ(text.utf8, c.utf8);
    EXPECT_EQ(text.encoding, c.encoding);
  }
}

TEST(DecodeText, NulBytesOutsideUtf16AreNotText) {
  const struct {
    const char* name;
    // Strings with a NUL inside are built with an explicit length, because construction from a
    // bare literal stops at the first NUL. The count includes the mark: three bytes of mark, "abc"
    // and the NUL make 7.
    std::string bytes;
  } cases[] = {
      {"a program", std::string("\x7F"
                                "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0\x3E\0",
                                20)},
      {"text with one NUL", std::string("abc\0def", 7)},
      {"UTF-8 with BOM and a NUL", std::string("\xEF\xBB\xBF"
                                               "abc\0",
                                               7)},
      {"UTF-16LE with a NUL character", "\xFF\xFE" + Encode("ab", "UTF-16LE") + std::string("\0\0", 2)},
      {"CP932 with a NUL", Encode("日本語", "CP932") + std::string("\0", 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedText text = DecodeText(c.bytes);
    EXPECT_FALSE(text.isText);
    // Refused input must not leave partly decoded text behind.
    EXPECT_TRUE(text.utf8.empty());
  }
}

TEST(DecodeText, TheTextIsValidUtf8WhateverTheBytes) {
  // U+FFFD in UTF-8, expected once for each maximal invalid subpart: C0 AF gives two, but the cut
  // character E3 81 gives one.
  const std::string bad = "\xEF\xBF\xBD";
  const struct {
    const char* name;
    std::string bytes;
    std::string utf8;  // empty: only checked for validity
  } cases[] = {
      {"a mark and a code point above U+10FFFF",
       "\xEF\xBB\xBF"
       "a\xF5\x9E\x9D\xA2"
       "b",
       "a" + bad + bad + bad + bad + "b"},
      {"a mark and an overlong slash",
       "\xEF\xBB\xBF"
       "a\xC0\xAF"
       "b",
       "a" + bad + bad + "b"},
      {"a mark and a surrogate",
       "\xEF\xBB\xBF"
       "\xED\xA0\x80"
       "z",
       bad + bad + bad + "z"},
      {"a mark and a cut character inside",
       "\xEF\xBB\xBF"
       "\xE3\x81"
       "x",
       bad + "x"},
      {"UTF-16LE with a lone surrogate",
       "\xFF\xFE"
       "a\0\x00\xD8"
       "b\0",
       ""},
      {"UTF-16BE of odd length",
       "\xFE\xFF"
       "\0a\0",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedText text = DecodeText(c.bytes);
    EXPECT_TRUE(testing_support::WellFormedUtf8(text.utf8));
    if (!c.utf8.empty()) EXPECT_EQ(text.utf8, c.utf8);
  }

  // Random bytes behind every kind of start, with bytes of Japanese text mixed
  // in so that each encoding is chosen some of the time.
  std::mt19937 random(23);
  const std::string starts[] = {
      "", "\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF", Encode("日本語の", "CP932"), Encode("日本語の", "EUC-JP")};
  // The six starts take turns, 500 rounds each. The generator has a fixed seed, so the round
  // number in a failure message identifies the same bytes on the next run.
  for (int round = 0; round < 3000; ++round) {
    std::string bytes = starts[round % std::size(starts)];
    const int length = static_cast<int>(random() % 64);
    for (int i = 0; i < length; ++i) {
      const unsigned r = random();
      // About a third of the bytes come from the Japanese sample. They are picked singly rather
      // than as whole characters, so lead and continuation bytes land in broken sequences as well.
      bytes += r % 3 == 0 ? kJapanese[r % kJapanese.size()] : static_cast<char>(r >> 8);
    }
    const DecodedText text = DecodeText(bytes);
    // An assertion ends the test at the first bad round instead of reporting thousands.
    ASSERT_TRUE(testing_support::WellFormedUtf8(text.utf8)) << "round " << round << ", " << text.encoding;
  }
}

TEST(DecodeText, LimitsOnTheTextAndAStopAreKept) {
  // Half-width kana are one byte in CP932 and three in UTF-8.
  std::string kana;
  for (int i = 0; i < 1000; ++i) kana += "ｶﾀｶﾅ";
  const std::string cp932 = Encode(kana, "CP932");
  // The limits below rely on this ratio: 4000 characters make 4000 bytes in CP932 and 12000 in
  // UTF-8.
  ASSERT_EQ(cp932.size() * 3, kana.size());
  std::atomic<bool> stop{true};
  const struct {
    const char* name;
    std::string bytes;
    // The limit applies to the decoded text and is inclusive. 12000 bytes pass a limit of 12000
    // and fail one of 11999, and the 4000 bytes of CP932 fail a limit of 8000 although the input
    // itself is well below it.
    DecodeLimits limits;
    bool isText, tooLong, stopped;
  } cases[] = {
      {"CP932 within the limit", cp932, {kana.size(), nullptr}, true, false, false},
      {"CP932 beyond the limit once decoded", cp932, {cp932.size() * 2, nullptr}, false, true, false},
      {"UTF-8 beyond the limit", kana, {kana.size() - 1, nullptr}, false, true, false},
      {"stopped", cp932, {DecodeLimits{}.maxSize, &stop}, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedText text = DecodeText(c.bytes, c.limits);
    EXPECT_EQ(text.isText, c.isText);
    EXPECT_EQ(text.tooLong, c.tooLong);
    EXPECT_EQ(text.stopped, c.stopped);
    // A decoding that is too long or stopped returns no text at all, not the part finished so far.
    EXPECT_EQ(text.utf8, c.isText ? kana : "");
  }
}

TEST(DecodeText, LargeCp932TextIsDecodedWhole) {
  std::string utf8;
  for (int i = 0; i < 2000; ++i) utf8 += kJapanese;  // beyond the converter's buffer
  const DecodedText text = DecodeText(Encode(utf8, "CP932"));
  EXPECT_EQ(text.encoding, "CP932");
  // Compared inside EXPECT_TRUE so that a failure does not print both very long texts.
  EXPECT_TRUE(text.utf8 == utf8);
}

// A socket bound to a path, for as long as the object lives.
class BoundSocket {
 public:
  explicit BoundSocket(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // copy() adds no terminating zero. The address was zeroed above and its last byte is left
    // alone, so the path stays terminated; a path that does not fit is cut.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  ~BoundSocket() { ::close(fd_); }
  // The object owns the descriptor, and a copy would close it a second time.
  BoundSocket(const BoundSocket&) = delete;
  BoundSocket& operator=(const BoundSocket&) = delete;

 private:
  int fd_;
};

TEST(ReadTextFile, RefusesWhatIsNotATextFileWithAClearReason) {
  TempDir dir;
  ::mkdir(dir.file("folder.txt").c_str(), 0755);
  ::mkfifo(dir.file("pipe.txt").c_str(), 0644);
  // Declared after dir, so the socket is closed before the directory object is destroyed. It has
  // to stay alive while the cases run.
  BoundSocket socket(dir.file("socket.txt"));
  // The signature and start of a PNG file, 16 bytes with NULs among them, which DecodeText does
  // not accept as text.
  WriteFile(dir.file("binary.txt"), std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  // Sparse: the size is checked before anything is read.
  WriteFile(dir.file("huge.txt"), "x");
  // Extends the file to one byte beyond the limit without writing data, so it takes up almost no
  // disk space.
  ASSERT_EQ(::truncate(dir.file("huge.txt").c_str(), static_cast<off_t>(kMaxTextFileSize) + 1), 0);
  const struct {
    std::string name;
    // What FileExists must answer. It looks at the kind of file and not at the content, so the
    // binary and the oversized file exist although reading them fails.
    bool regular;
    std::string message;
  } cases[] = {
      {dir.file("missing.txt"), false, "を開けません（ファイルがありません）"},
      {dir.file("folder.txt"), false, "を開けません（フォルダーです）"},
      {dir.file("pipe.txt"), false, "を開けません（通常のファイルではありません）"},
      {dir.file("socket.txt"), false, "を開けません（ファイルではありません）"},
      {"/dev/zero", false, "を開けません（通常のファイルではありません）"},
      {dir.file("binary.txt"), true, "はテキストファイルではありません"},
      {dir.file("huge.txt"), true, "は大きすぎます"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FileExists(c.name), c.regular);
    try {
      // The pipe has no writer and /dev/zero has no end, so a plain blocking open of the first or
      // a full read of the second would hang the test instead of failing it.
      ReadTextFile(c.name);
      ADD_FAILURE() << "no error";
    } catch (const EInOutError& e) {
      EXPECT_NE(e.Message.find(c.name), std::string::npos) << e.Message;
      // The message must hold both the full path and the reason, so the user can tell which file
      // was refused and why.
      EXPECT_NE(e.Message.find(c.message), std::string::npos) << e.Message;
    }
  }
}

TEST(ReadTextFile, AStoppedReadIsGivenUp) {
  TempDir dir;
  WriteFile(dir.file("a.txt"), kJapanese);
  std::atomic<bool> stop{true};
  // A stop is reported as EAbort, apart from the EInOutError used for files that cannot be read.
  EXPECT_THROW(ReadTextFile(dir.file("a.txt"), &stop), EAbort);
  stop = false;
  // The same file and flag work once the flag is cleared, so a stopped read leaves nothing behind
  // that blocks the next one.
  EXPECT_EQ(ReadTextFile(dir.file("a.txt"), &stop), kJapanese);
}

TEST(ReadTextFile, ReadsEveryEncodingAndTheEdgesOfText) {
  TempDir dir;
  const struct {
    const char* name;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"empty.txt", "", ""},
      {"bom.txt", "\xEF\xBB\xBF", ""},
      {"sjis.txt", Encode(kJapanese, "CP932"), kJapanese},
      {"utf16.txt", "\xFF\xFE" + Encode(kJapanese, "UTF-16LE"), kJapanese},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir.file(c.name), c.bytes);
    EXPECT_TRUE(FileExists(dir.file(c.name)));
    // An empty file and one holding just a mark are valid texts of length zero, not errors.
    EXPECT_EQ(ReadTextFile(dir.file(c.name)), c.text);
  }
}

}  // namespace
