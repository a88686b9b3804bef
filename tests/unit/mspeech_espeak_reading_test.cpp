// TMSpeech on the real espeak-ng engine with wave-file output: the first voice
// offered, how long the speech of a text is, and the word positions it reports.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "speech/mSpeech.h"
#include "tests/support/testing.h"
#include "tests/support/wave_reader.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ReadWave;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::WaitUntil;
using testing_support::WaveFile;

struct SpeechToFile {
  TempDir dir;
  std::unique_ptr<TMSpeech> speech = std::make_unique<TMSpeech>(nullptr);
  std::vector<std::string> events;
  std::vector<DWORD> positionsAtStop;

  explicit SpeechToFile(const std::string& engine) {
    speech->SetOutput(soFile);
    speech->SetFilename(Wide(dir.file("speech.wav")));
    speech->OnStart = [this](TObject*) { events.push_back("start"); };
    speech->OnStop = [this](TObject*) {
      events.push_back("stop");
      positionsAtStop.push_back(speech->WordPosition());
    };
    speech->SelectEngine(engine);
  }
  static std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

  bool Read(const std::vector<std::string>& lines, WaveFile& wave) {
    speech->Text().Clear();
    for (const auto& l : lines) speech->Text().Add(l);
    const std::size_t stops = positionsAtStop.size();
    speech->Speak();
    if (!WaitUntil([&] { return positionsAtStop.size() > stops; }, 20s)) return false;
    return ReadWave(dir.file("speech.wav"), wave);
  }
};

TEST(MSpeechOnEspeak, AFirstRunOffersAVoiceOfTheUsersLanguage) {
  ScopedEnv lang("LANG", "ja_JP.UTF-8"), lcAll("LC_ALL", nullptr), lcMessages("LC_MESSAGES", nullptr);
  TMSpeech speech(nullptr);
  ASSERT_TRUE(speech.Initialized());
  ASSERT_GT(speech.Engines().Count(), 50);
  EXPECT_EQ(speech.Engines().Get(0), "Japanese");
}

TEST(MSpeechOnEspeak, WritesAWaveFileOfTheTextAndReportsItsEnd) {
  SpeechToFile s("English (America)");
  ASSERT_TRUE(s.speech->EngineSelected());
  WaveFile one, three;
  ASSERT_TRUE(s.Read({"Good morning."}, one));
  EXPECT_EQ(s.events, (std::vector<std::string>{"start", "stop"}));
  // The last word reported is "morning", at its byte offset in the joined text.
  EXPECT_EQ(s.positionsAtStop.back(), 5u);

  ASSERT_TRUE(s.Read({"Good morning.", "How are you today?", "The weather is fine and the sun is shining."}, three));
  EXPECT_EQ(one.rate, 22050);
  EXPECT_GT(one.Rms(), 500.0);
  EXPECT_GT(one.Seconds(), 0.5);
  EXPECT_LT(one.Seconds(), 3.0);
  // Six times the words: several times the length, each Speak a fresh file.
  EXPECT_GT(three.Seconds(), 3 * one.Seconds());
  EXPECT_LT(three.Seconds(), 10 * one.Seconds());
  const std::string joined = "Good morning.\r\nHow are you today?\r\nThe weather is fine and the sun is shining.\r\n";
  EXPECT_EQ(s.positionsAtStop.back(), joined.find("shining"));
}

TEST(MSpeechOnEspeak, JapaneseWordPositionsAreByteOffsets) {
  SpeechToFile s("Japanese");
  ASSERT_TRUE(s.speech->EngineSelected());
  WaveFile wave;
  const std::string line =
      "\xE3\x81\x8A\xE3\x81\xAF\xE3\x82\x88\xE3\x81\x86 \xE3\x81\x95\xE3\x82\x88\xE3\x81\x86"
      "\xE3\x81\xAA\xE3\x82\x89";  // おはよう さようなら
  ASSERT_TRUE(s.Read({line}, wave));
  EXPECT_GT(wave.Seconds(), 0.5);
  EXPECT_EQ(s.positionsAtStop.back(), 13u);  // さようなら: after four 3-byte characters and a space
}

TEST(MSpeechOnEspeak, AFileThatCannotBeOpenedSpeaksNothing) {
  SpeechToFile s("English (America)");
  s.speech->SetFilename(L"/nonexistent-folder/speech.wav");
  s.speech->Text().Add("Hello.");
  s.speech->Speak();  // returns normally
  EXPECT_TRUE(testing_support::HoldsFor([&] { return s.events.empty(); }, 500ms));
}

}  // namespace
