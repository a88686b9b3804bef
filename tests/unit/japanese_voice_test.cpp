// The Japanese voice reads kanji through their readings: a sentence in kanji
// takes about as long as the same sentence in kana (not the many seconds of
// "Chinese letter" said for each kanji), and the words it reports stand at the
// starts of the words in the original text.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "speech/speech.h"
#include "tests/support/speech_sinks.h"
#include "tests/support/testing.h"

namespace {

using namespace std::chrono_literals;
using testing_support::EngineUnderTest;
using testing_support::TempDir;
using testing_support::WaitUntil;

constexpr char kJapanese[] = "Japanese";

// Seconds of sound in a complete PCM wave file; -1 when it is not one.
double WaveSeconds(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u32 = [&](std::size_t at) {
    return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(b[at + 2])) << 16 | std::uint32_t(std::uint8_t(b[at + 3])) << 24;
  };
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return -1;
  std::uint32_t byteRate = 0;
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const std::uint32_t size = u32(at + 4);
    if (b.compare(at, 4, "fmt ") == 0 && at + 16 <= b.size()) byteRate = u32(at + 16);
    if (b.compare(at, 4, "data") == 0) return byteRate ? double(size) / byteRate : -1;
    at += 8 + size + (size & 1);
  }
  return -1;
}

// Speaks `text` with the Japanese voice into `wave` and returns the word
// positions the engine reported.
std::vector<DWORD> SpeakToFile(const std::string& text, const std::string& wave) {
  EngineUnderTest e;
  EXPECT_EQ(e.Select(kJapanese, true), S_OK);
  if (!e.central) return {};
  ComPtr<speech::IAudioFile> file = e.destination.as<speech::IAudioFile>();
  EXPECT_TRUE(file);
  EXPECT_EQ(file->Set(std::filesystem::path(wave).wstring().c_str(), 1), S_OK);
  EXPECT_EQ(e.Speak(text), S_OK);
  EXPECT_TRUE(WaitUntil([&] { return e.sinks->Count("AudioStop") >= 1; }, 30s));
  EXPECT_EQ(file->Flush(), S_OK);
  return e.sinks->Words();
}

TEST(JapaneseVoice, KanjiTakeAboutAsLongAsTheirKana) {
  TempDir dir;
  SpeakToFile("今日は良い天気です。", dir.file("kanji.wav"));
  SpeakToFile("きょうはよいてんきです。", dir.file("kana.wav"));
  const double kanji = WaveSeconds(dir.file("kanji.wav"));
  const double kana = WaveSeconds(dir.file("kana.wav"));
  ASSERT_GT(kana, 0.5);
  // Read as "Chinese letter" five times over, the kanji sentence lasts about
  // four times as long as the kana one.
  EXPECT_GT(kanji, kana * 0.7);
  EXPECT_LT(kanji, kana * 1.4);
}

TEST(JapaneseVoice, WordPositionsFallOnTheStartsOfTheOriginalWords) {
  TempDir dir;
  const std::string text = "今日は良い天気です。\r\n東京へ2026年に行きます。";
  const std::vector<std::string> words = {"今日は", "良い", "天気です", "東京へ", "2026年に", "行きます"};
  const std::vector<DWORD> positions = SpeakToFile(text, dir.file("words.wav"));
  ASSERT_FALSE(positions.empty());
  std::vector<DWORD> starts;
  for (std::size_t from = 0; const auto& w : words) {
    from = text.find(w, from);
    ASSERT_NE(from, std::string::npos) << w;
    starts.push_back(static_cast<DWORD>(from));
    from += w.size();
  }
  for (DWORD p : positions)
    EXPECT_NE(std::find(starts.begin(), starts.end(), p), starts.end()) << "position " << p << " starts no word";
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  // The last word is reported too.
  EXPECT_EQ(positions.back(), starts.back());
}

}  // namespace
