// Everyday Japanese sentences (tests/data/everyday_japanese.txt) read by the
// built program's --reading with the Japanese voice, as a new user would try
// them: each must say what a native speaker says, leave the Japanese voice
// nothing it would name ("Japanese letter", "symbol") and give an English
// voice no Japanese. All sentences go through one run of the program,
// separated by a marker paragraph.
//
// QUILLTALK_READING_PROGRAM names another build to measure instead.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/text/utf8.h"
#include "tests/support/program_run.h"
#include "tests/support/testing.h"

using namespace std::chrono_literals;

namespace {

struct Sentence {
  std::string text;
  std::vector<std::string> expected;
};

std::vector<Sentence> LoadSentences() {
  std::ifstream in(QUILLTALK_SOURCE_DIR "/tests/data/everyday_japanese.txt");
  std::vector<Sentence> out;
  std::string line;
  while (std::getline(in, line)) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos) continue;  // a comment
    Sentence s{line.substr(0, tab), {}};
    std::string rest = line.substr(tab + 1);
    for (std::size_t at = 0; at <= rest.size();) {
      const auto bar = std::min(rest.find('|', at), rest.size());
      if (bar > at) s.expected.push_back(rest.substr(at, bar - at));
      at = bar + 1;
    }
    out.push_back(std::move(s));
  }
  return out;
}

// Kana in one spelling: katakana as hiragana, long vowels written with the
// vowel itself (ー, and う after an o, い after an e, as the dictionary's
// pronunciations write them), without spaces or line breaks.
std::string Normalized(const std::string& s) {
  static const std::u32string a = U"あかさたなはまやらわがざだばぱぁゃゎ", i = U"いきしちにひみりぎじぢびぴぃ",
                              u = U"うくすつぬふむゆるぐずづぶぷぅゅっ", e = U"えけせてねへめれげぜでべぺぇ",
                              o = U"おこそとのほもよろをごぞどぼぽぉょ";
  std::u32string in = platform::text::DecodeUtf8(s), out;
  bool wordStart = true;
  for (char32_t c : in) {
    if (c >= 0x30A1 && c <= 0x30F6) c -= 0x60;
    if (c == ' ' || c == '\n') {
      wordStart = true;  // a long vowel is spelled within a word
      continue;
    }
    const char32_t last = out.empty() || wordStart ? 0 : out.back();
    wordStart = false;
    auto in_row = [&](const std::u32string& row) { return row.find(last) != std::u32string::npos; };
    if (c == U'ー' && last) {
      c = in_row(a) ? U'あ' : in_row(i) ? U'い' : in_row(u) ? U'う' : in_row(e) ? U'え' : in_row(o) ? U'お' : c;
    }
    if (c == U'う' && in_row(o)) c = U'お';
    if (c == U'い' && in_row(e)) c = U'え';
    out += c;
  }
  return platform::text::EncodeUtf8(out);
}

// A code point the Japanese voice would name instead of reading.
bool NamedByTheJapaneseVoice(char32_t c) {
  if (c >= 0x3041 && c <= 0x30FC) return c == 0x30FB;  // kana and ー, not ・
  return std::u32string_view(U" \n。、！？").find(c) == std::u32string_view::npos;
}

TEST(EverydayJapanese, ReadAsANativeSpeakerSaysThem) {
  const std::vector<Sentence> sentences = LoadSentences();
  ASSERT_GE(sentences.size(), 150u);
  const char* other = std::getenv("QUILLTALK_READING_PROGRAM");
  const std::string program = other && *other ? other : QUILLTALK_BINARY_DIR "/quilltalk";

  testing_support::TempDir dir;
  std::string input;
  for (const Sentence& s : sentences) input += s.text + "\n\nQQMARK\n\n";
  testing_support::WriteFile(dir.file("in.txt"), input);
  const auto result = testing_support::RunProgram(
      {program, "--reading", "--voice", "ja", "-"},
      {.input = dir.file("in.txt"), .environment = {"DISPLAY", "WAYLAND_DISPLAY", "LANG=C.UTF-8"}}, 120s);
  ASSERT_EQ(result.status, 0) << result.err;

  // The runs of each sentence: the lines up to its marker.
  std::vector<std::vector<std::string>> runs(1);
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("QQMARK") != std::string::npos)
      runs.emplace_back();
    else
      runs.back().push_back(line);
  }
  ASSERT_GE(runs.size(), sentences.size());

  int wrong = 0;
  std::string report;
  for (std::size_t n = 0; n < sentences.size(); ++n) {
    const Sentence& s = sentences[n];
    std::string japanese, english, problems;
    for (const std::string& run : runs[n]) {
      const auto tab = run.find('\t');
      std::string text = run.substr(tab + 1);
      for (std::size_t at; (at = text.find("\\n")) != std::string::npos;) text.replace(at, 2, "\n");
      if (run.starts_with("ja\t")) {
        japanese += text + " ";
        for (char32_t c : platform::text::DecodeUtf8(text))
          if (NamedByTheJapaneseVoice(c)) problems += " named:" + platform::text::Utf8Of(c);
      } else {
        english += text + " ";
        for (char32_t c : platform::text::DecodeUtf8(text))
          if (c >= 0x3000) problems += " japanese-in-english:" + platform::text::Utf8Of(c);
      }
    }
    const std::string said = Normalized(japanese);
    for (const std::string& e : s.expected) {
      if (e == "!en") {
        if (!english.empty()) problems += " english:[" + english + "]";
      } else if (e.starts_with("en:")) {
        if (english.find(e.substr(3)) == std::string::npos) problems += " no-english:" + e.substr(3);
      } else if (said.find(Normalized(e)) == std::string::npos) {
        problems += " missing:" + e;
      }
    }
    if (!problems.empty()) {
      ++wrong;
      report += s.text + "\n   ja: " + japanese + "\n   en: " + english + "\n  " + problems + "\n";
    }
  }
  std::printf("%d of %zu sentences read wrongly\n%s", wrong, sentences.size(), report.c_str());
  EXPECT_EQ(wrong, 0) << report;
}

}  // namespace
