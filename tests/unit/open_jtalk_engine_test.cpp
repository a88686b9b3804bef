// Open JTalk's natural Japanese voice through the engine's COM interfaces,
// written to wave files: its place in the voice list, the words reported while
// it speaks, speed and pitch as heard in the samples, a mixed text with its
// Latin words by the English voice, and an engine program that crashes or
// hangs (a stand-in script in front of the real one).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "speech/speech.h"
#include "tests/support/speech_sinks.h"
#include "tests/support/testing.h"
#include "tests/support/wave_reader.h"

namespace {

using namespace std::chrono_literals;
using testing_support::EngineUnderTest;
using testing_support::ReadWave;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::WaitUntil;
using testing_support::WaveFile;
using namespace speech;

constexpr char kVoice[] = "日本語 – Open JTalk (nitech m001, 男性)";

bool Installed() {
  struct stat st{};
  return stat("/usr/bin/open_jtalk", &st) == 0 &&
         stat("/usr/share/hts-voice/nitech-jp-atr503-m001/nitech_jp_atr503_m001.htsvoice", &st) == 0 &&
         stat("/var/lib/mecab/dic/open-jtalk/naist-jdic/sys.dic", &st) == 0;
}

#define REQUIRE_OPEN_JTALK() \
  if (!Installed()) GTEST_FAIL() << "Open JTalk is not installed (scripts/setup.sh --test installs it)"

std::vector<TTSMODEINFOA> AllModes() {
  ComPtr<ITTSEnumA> en;
  EXPECT_EQ(CoCreateInstance(CLSID_TTSEnumerator, nullptr, 7, ITTSEnumA::iid, en.put_void()), S_OK);
  std::vector<TTSMODEINFOA> modes;
  TTSMODEINFOA m;
  ULONG fetched = 0;
  while (en && en->Next(1, &m, &fetched) == S_OK && fetched == 1) modes.push_back(m);
  return modes;
}

// An engine on the Open JTalk voice writing to wave files.
struct FileEngine {
  EngineUnderTest e;
  ComPtr<IAudioFile> file;
  TempDir dir;
  int files = 0;

  FileEngine() {
    EXPECT_EQ(e.Select(kVoice, true), S_OK);
    file = e.destination.as<IAudioFile>();
  }
  // Speaks `text` into a new file and reads it back; the words reported are in e.sinks.
  WaveFile Speak(const std::string& text, std::chrono::milliseconds timeout = 30s) {
    WaveFile wave;
    const std::string name = dir.file("speech" + std::to_string(++files) + ".wav");
    const std::wstring path(name.begin(), name.end());
    EXPECT_EQ(file->Set(path.c_str(), AUDIOFILE_SETFLAG_CREATE), S_OK);
    e.sinks->events.clear();
    EXPECT_EQ(e.Speak(text), S_OK);
    EXPECT_TRUE(WaitUntil([&] { return e.sinks->Count("AudioStop") >= 1; }, timeout)) << "the reading did not end";
    EXPECT_EQ(file->Flush(), S_OK);
    EXPECT_TRUE(ReadWave(name, wave));
    return wave;
  }
};

// The median fundamental of the voiced stretches, by autocorrelation.
double MedianPitch(const WaveFile& w) {
  const int frame = w.rate / 25, minLag = w.rate / 400, maxLag = w.rate / 50;
  std::vector<double> pitches;
  for (std::size_t at = 0; at + frame + maxLag < w.samples.size(); at += frame / 2) {
    double energy = 0;
    for (int i = 0; i < frame; ++i) energy += double(w.samples[at + i]) * w.samples[at + i];
    if (std::sqrt(energy / frame) < 1500) continue;
    double best = 0;
    int bestLag = 0;
    for (int lag = minLag; lag <= maxLag; ++lag) {
      double sum = 0, e2 = 0;
      for (int i = 0; i < frame; ++i) {
        sum += double(w.samples[at + i]) * w.samples[at + i + lag];
        e2 += double(w.samples[at + i + lag]) * w.samples[at + i + lag];
      }
      const double r = sum / std::sqrt(energy * e2 + 1);
      if (r > best) best = r, bestLag = lag;
    }
    if (best > 0.6) pitches.push_back(double(w.rate) / bestLag);
  }
  if (pitches.empty()) return 0;
  std::nth_element(pitches.begin(), pitches.begin() + pitches.size() / 2, pitches.end());
  return pitches[pitches.size() / 2];
}

TEST(OpenJTalkVoices, ListedAfterEspeakNgsAsAJapaneseVoiceOfItsOwnEngine) {
  REQUIRE_OPEN_JTALK();
  const auto modes = AllModes();
  ASSERT_GT(modes.size(), 50u);
  const TTSMODEINFOA& last = modes.back();
  EXPECT_STREQ(last.szModeName, kVoice);
  EXPECT_STREQ(last.language.szDialect, "ja");
  EXPECT_EQ(last.language.LanguageID, 0x0411);
  EXPECT_EQ(last.wGender, GENDER_MALE);
  EXPECT_STREQ(last.szProductName, "Open JTalk");
  // Every voice before it is espeak-ng's, as before it was installed.
  for (std::size_t i = 0; i + 1 < modes.size(); ++i) EXPECT_NE(modes[i].gEngineID, last.gEngineID) << i;
  EXPECT_EQ(AllModes().back().gModeID, last.gModeID);  // the same id from run to run
}

TEST(OpenJTalkEngine, SpeaksWholeSentencesAndReportsTheUsersWordsInOrder) {
  REQUIRE_OPEN_JTALK();
  FileEngine f;
  struct Case {
    std::string text;
    std::vector<std::string> words;  // the words the reported positions must start, in order
  };
  const Case cases[] = {
      {"今日は良い天気ですね。明日は、雨が降るでしょう。",
       {"今日", "は", "良い", "天気", "です", "ね", "明日", "は", "雨", "が", "降る", "でしょ", "う"}},
      // Numbers the analysis writes in kanji, units in full-width letters: the
      // words still point into the text as the user wrote it.
      {"12月20日に3.5kgの荷物を送ります。", {"12月", "20日", "に", "3.5", "kg", "の", "荷物", "を", "送り", "ます"}},
      // What the reading rules read for it (a price, times, a unit sign, a
      // ruby): each reported once, at the user's word.
      {"値段は¥1,980で、9:00～18:00に20㎡の部屋（へや）を見ます。",
       {"値段", "は", "¥1,980", "で", "9:00", "～", "18:00", "に", "20㎡", "の", "部屋（へや）", "を", "見", "ます"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const WaveFile wave = f.Speak(c.text);
    EXPECT_EQ(wave.rate, 48000);
    EXPECT_GT(wave.Seconds(), 1.5);
    EXPECT_GT(wave.Rms(), 500.0);
    std::vector<std::size_t> starts;
    for (std::size_t at = 0, i = 0; i < c.words.size(); ++i) {
      at = c.text.find(c.words[i], at);
      ASSERT_NE(at, std::string::npos);
      starts.push_back(at);
      at += c.words[i].size();
    }
    const auto positions = f.e.sinks->Words();
    ASSERT_GE(positions.size(), c.words.size() / 2) << ::testing::PrintToString(positions);
    for (std::size_t i = 0; i < positions.size(); ++i) {
      if (i > 0) EXPECT_GT(positions[i], positions[i - 1]);
      EXPECT_NE(std::find(starts.begin(), starts.end(), positions[i]), starts.end())
          << "position " << positions[i] << " starts no word: " << c.text.substr(positions[i]);
    }
    EXPECT_EQ(positions.front(), 0u);
    EXPECT_GE(positions.back(), starts[starts.size() * 2 / 3]);  // the last words are reached too
  }
}

TEST(OpenJTalkEngine, SpeedAndPitchAreHeardInTheSamples) {
  REQUIRE_OPEN_JTALK();
  FileEngine f;
  WORD pitch = 0;
  DWORD speed = 0;
  ASSERT_EQ(f.e.attributes->PitchGet(&pitch), S_OK);
  ASSERT_EQ(f.e.attributes->SpeedGet(&speed), S_OK);
  EXPECT_EQ(pitch, 12);  // the voice as it is: no half-tones added
  EXPECT_EQ(speed, 100u);
  const std::string text = "今日は良い天気ですね。";
  const WaveFile normal = f.Speak(text);

  // Half the rate and twice the rate: the voice stretches and shrinks its
  // pauses most (the command with -r 0.5 and 2.0 makes this sentence's
  // sounds 1.16 and 0.78 times as long).
  f.e.attributes->SpeedSet(50);
  const WaveFile slow = f.Speak(text);
  EXPECT_GT(slow.Seconds() / normal.Seconds(), 1.1) << slow.Seconds() << " s against " << normal.Seconds();
  f.e.attributes->SpeedSet(200);
  const WaveFile fast = f.Speak(text);
  EXPECT_LT(fast.Seconds() / normal.Seconds(), 0.85) << fast.Seconds() << " s against " << normal.Seconds();
  f.e.attributes->SpeedSet(1000);
  ASSERT_EQ(f.e.attributes->SpeedGet(&speed), S_OK);
  EXPECT_EQ(speed, 200u);  // the highest it takes
  f.e.attributes->SpeedSet(100);

  f.e.attributes->PitchSet(24);  // an octave up
  const WaveFile high = f.Speak(text);
  const double ratio = MedianPitch(high) / MedianPitch(normal);
  EXPECT_NEAR(ratio, 2.0, 0.3) << MedianPitch(high) << " Hz against " << MedianPitch(normal);
  EXPECT_NEAR(high.Seconds(), normal.Seconds(), 0.3);
}

TEST(OpenJTalkEngine, LatinWordsInJapaneseAreReadByTheEnglishVoice) {
  REQUIRE_OPEN_JTALK();
  FileEngine f;
  const std::string text = "今日はHello worldと言いました。";
  const WaveFile mixed = f.Speak(text);
  EXPECT_EQ(mixed.rate, 48000);  // the English run is made at the reading's rate
  const auto positions = f.e.sinks->Words();
  // Positions of the English voice's own words, between the Japanese ones.
  EXPECT_NE(std::find(positions.begin(), positions.end(), text.find("Hello")), positions.end())
      << ::testing::PrintToString(positions);
  EXPECT_NE(std::find(positions.begin(), positions.end(), text.find("world")), positions.end());
  EXPECT_NE(std::find(positions.begin(), positions.end(), text.find("言い")), positions.end());
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  const WaveFile japaneseOnly = f.Speak("今日はと言いました。");
  EXPECT_GT(mixed.Seconds(), japaneseOnly.Seconds() + 0.4);
}

TEST(OpenJTalkEngine, TextItCannotReadEndsTheReadingWithoutAHang) {
  REQUIRE_OPEN_JTALK();
  FileEngine f;
  const std::string cases[] = {
      "★☆※◎",                         // only marks
      std::string("今日は\0明日", 16),  // a NUL ends the text
      "今日は\xFF\xFE良い天気。",         // bytes that are not UTF-8
      "\xE3\x81",                       // a cut character
      "。、。、",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(::testing::PrintToString(text));
    f.Speak(text, 15s);
  }
  // A long line without a full stop is spoken from its start, phrase by phrase.
  std::string line;
  for (int i = 0; i < 2000; ++i) line += "今日は良い天気で明日は雨";
  const std::string name = f.dir.file("long.wav");
  const std::wstring path(name.begin(), name.end());
  ASSERT_EQ(f.file->Set(path.c_str(), AUDIOFILE_SETFLAG_CREATE), S_OK);
  f.e.sinks->events.clear();
  ASSERT_EQ(f.e.Speak(line), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return f.e.sinks->Words().size() >= 6; }, 20s));
  f.e.central->AudioReset();
  ASSERT_TRUE(WaitUntil([&] { return f.e.sinks->Count("AudioStop") >= 1; }, 5s));
}

// A stand-in for the program: it passes the line on to the real one, but
// crashes or hangs on the words it is told to.
std::string StandIn(TempDir& dir) {
  const std::string path = dir.file("open_jtalk");
  std::ofstream(path) << "#!/bin/sh\n"
                         "IFS= read -r line || exit 0\n"
                         "case \"$line\" in\n"
                         "  *止まれ*) exec sleep 600 ;;\n"
                         "  *落ちろ*) kill -SEGV $$ ;;\n"
                         "esac\n"
                         "printf '%s\\n' \"$line\" | exec /usr/bin/open_jtalk \"$@\"\n";
  chmod(path.c_str(), 0755);
  return path;
}

TEST(OpenJTalkEngine, AProgramThatCrashesOrHangsEndsTheReadingAndTheNextIsHeard) {
  REQUIRE_OPEN_JTALK();
  TempDir bin;
  ScopedEnv program("QUILLTALK_OPEN_JTALK", StandIn(bin).c_str());
  FileEngine f;
  for (const std::string& bad : {"今日は、落ちろ、明日は晴れ。", "今日は、止まれ、明日は晴れ。"}) {
    SCOPED_TRACE(bad);
    const auto start = std::chrono::steady_clock::now();
    const WaveFile cut = f.Speak(bad, 15s);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 10.0);
    EXPECT_EQ(f.e.sinks->Count("AudioStop"), 1);
    // What came before the fault was heard; nothing after it.
    EXPECT_GT(cut.Seconds(), 0.3);
    EXPECT_LT(cut.Seconds(), 2.0);
    const WaveFile next = f.Speak("明日は晴れるでしょう。");
    EXPECT_GT(next.Seconds(), 1.0);
    EXPECT_GT(next.Rms(), 500.0);
  }
}

}  // namespace
