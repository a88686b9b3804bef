// Texts of mixed scripts and cleaned texts on the real engine: how long their
// speech is when saved with --output (a voice for each run costs no more time
// than the runs read apart; a URL, a line of marks or an emoji adds little),
// the word positions reported while a mixed text is read (they point at the
// words the user wrote), and the user's word list heard at the next reading
// after it changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/speech/user_words.h"
#include "speech/speech.h"
#include "tests/support/audio_file.h"
#include "tests/support/program_run.h"
#include "tests/support/speech_sinks.h"
#include "tests/support/testing.h"

using namespace std::chrono_literals;
using testing_support::EngineUnderTest;
using testing_support::ReadAudioFile;
using testing_support::TempDir;
using testing_support::WaitUntil;
using testing_support::WriteFile;

namespace {

const std::string kProgram = QUILLTALK_BINARY_DIR "/quilltalk";

class SavedSpeech : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::copy_file(kProgram, dir.file("quilltalk")); }

  // Seconds of the speech of `text` in `voice`, saved by the program.
  double Seconds(const std::string& voice, const std::string& text) {
    const std::string input = dir.file("in.txt"), output = dir.file("out.wav");
    WriteFile(input, text);
    const auto result =
        testing_support::RunProgram({dir.file("quilltalk"), "--output", output, "--voice", voice, input},
                                    {.environment = {"DISPLAY", "WAYLAND_DISPLAY"}}, 60s);
    EXPECT_EQ(result.status, 0) << text << "\n" << result.err;
    const auto info = ReadAudioFile(output);
    EXPECT_TRUE(info.ok) << text;
    return info.Seconds();
  }
  TempDir dir;
};

TEST_F(SavedSpeech, MixedScriptsTakeNoLongerThanTheirPartsReadApart) {
  const double mixed = Seconds("ja", "今日はGoogle Chromeを使います。");
  const double japanese = Seconds("ja", "今日はを使います。");
  const double english = Seconds("en-gb", "Google Chrome");
  EXPECT_LE(mixed, (japanese + english) * 1.25) << japanese << " + " << english;
  // Spelled letter by letter in Japanese, the two words alone took longer than the whole.
  EXPECT_GT(mixed, japanese);

  const double withWord = Seconds("en-us", "I went to 東京 yesterday.");
  const double without = Seconds("en-us", "I went to yesterday.");
  const double word = Seconds("ja", "東京");
  EXPECT_LE(withWord - without, std::min(1.0, word + 0.25)) << "the word alone: " << word;
  EXPECT_GT(withWord - without, 0.2) << "the Japanese word is read";
}

TEST_F(SavedSpeech, CleanedTextAddsLittleToTheSentence) {
  const double plain = Seconds("ja", "詳細はを見てください。");
  const double url =
      Seconds("ja", "詳細はhttps://www.example.com/docs/reading/index.html?lang=ja&page=12を見てください。");
  EXPECT_LE(url - plain, 2.5);
  EXPECT_GT(url - plain, 0.3) << "the link and its host are read";

  const double once = Seconds("ja", "すごい！");
  const double ten = Seconds("ja", "すごい！！！！！！！！！！");
  EXPECT_LE(ten - once, 0.6);
  const double line = Seconds("en-us", "Total ============================== done.");
  const double bare = Seconds("en-us", "Total done.");
  EXPECT_LE(line - bare, 0.6);

  const double cat = Seconds("ja", "猫🐱です。");
  const double noCat = Seconds("ja", "猫です。");
  EXPECT_GT(cat - noCat, 0.3) << "the emoji is named";
  EXPECT_LT(cat - noCat, 2.5);
  WriteFile(dir.file("quilltalk.ini"), "[Reading]\nEmojiNames=0\n");
  EXPECT_NEAR(Seconds("ja", "猫🐱です。"), noCat, 0.15) << "skipped when the switch says so";
}

TEST_F(SavedSpeech, MarksKaomojiAndUnknownKanjiAddNoSpeech) {
  // Each was once named in English ("Japanese letter", "asterisk"), which
  // doubled the sentence; now each is a pause or nothing.
  const struct {
    const char* with;
    const char* without;
  } rows[] = {
      {"それは――言えません。", "それは言えません。"},
      {"大阪・関西の万博です。", "大阪関西の万博です。"},
      {"今日も頑張ります(*´ω`*)。", "今日も頑張ります。"},
      // A kanji the dictionary does not know is read by the kanji table's
      // reading, as a kana text of it is.
      {"鑢を買いました。", "やすりを買いました。"},
  };
  for (const auto& r : rows) {
    const double with = Seconds("ja", r.with), without = Seconds("ja", r.without);
    EXPECT_LE(with, without + 0.3) << r.with;
    EXPECT_GT(with, 0.5) << r.with;
  }
  // With an English voice chosen too.
  EXPECT_LE(Seconds("en-us", "I like 大阪・関西(*´ω`*)."), Seconds("en-us", "I like 大阪関西.") + 0.3);
}

bool WaitForStop(EngineUnderTest& e, int stops = 1) {
  return WaitUntil([&] { return e.sinks->Count("AudioStop") >= stops; }, 30s);
}

TEST(ReadingVoices, PositionsPointAtTheOriginalWordsAcrossVoices) {
  struct Case {
    const char* mode;
    std::string text;
    std::vector<std::string> words;  // words whose first byte is among the positions reported
  } cases[] = {
      {"Japanese", "今日はGoogle Chromeを使います。", {"今日", "Google", "Chrome", "を"}},
      // The readings of dates, times, prices and ruby stand for what they read.
      {"Japanese", "会議は12月4日の10:30から、費用は¥1,980で、漢字（かんじ）です。",
       {"会議", "12月", "10:30", "費用", "¥", "漢字"}},
      {"English (America)",
       "I went to 東京 yesterday, see https://www.example.com/a now.",
       {"went", "東京", "yesterday", "https", "now"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir dir;
    EngineUnderTest e;
    ASSERT_EQ(e.Select(c.mode, true), S_OK);
    const std::string name = dir.file("out.wav");
    const std::wstring path(name.begin(), name.end());
    ASSERT_EQ(e.destination.as<speech::IAudioFile>()->Set(path.c_str(), speech::AUDIOFILE_SETFLAG_CREATE), S_OK);
    ASSERT_EQ(e.Speak(c.text), S_OK);
    ASSERT_TRUE(WaitForStop(e));
    const auto positions = e.sinks->Words();
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    for (DWORD p : positions) {
      ASSERT_LT(p, c.text.size());
      EXPECT_NE(static_cast<unsigned char>(c.text[p]) & 0xC0, 0x80u) << p;  // a character's first byte
    }
    for (const std::string& w : c.words)
      EXPECT_NE(std::find(positions.begin(), positions.end(), c.text.find(w)), positions.end()) << w;
  }
}

TEST(ReadingVoices, AChangedWordListIsHeardAtTheNextReading) {
  TempDir dir;
  const std::string words = dir.file("words.txt");
  platform::speech::SetUserWordsFile(words);
  EngineUnderTest e;
  ASSERT_EQ(e.Select("Japanese", true), S_OK);
  auto file = e.destination.as<speech::IAudioFile>();
  auto seconds = [&](int reading) {
    const std::string name = dir.file("out" + std::to_string(reading) + ".wav");
    const std::wstring path(name.begin(), name.end());
    EXPECT_EQ(file->Set(path.c_str(), speech::AUDIOFILE_SETFLAG_CREATE), S_OK);
    EXPECT_EQ(e.Speak("小鳥遊さん"), S_OK);
    EXPECT_TRUE(WaitForStop(e, reading));
    file->Flush();
    return ReadAudioFile(name).Seconds();
  };
  const double before = seconds(1);
  WriteFile(words, "小鳥遊\tたかなしたかなしたかなしたかなし\n");
  const double after = seconds(2);
  EXPECT_GT(after, before + 0.8) << "the long reading of the entry is heard";
  WriteFile(words, "# emptied\n");
  EXPECT_NEAR(seconds(3), before, 0.15) << "and gone once the entry is";
  platform::speech::SetUserWordsFile("");
}

}  // namespace
