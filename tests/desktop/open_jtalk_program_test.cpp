// The natural Japanese voice (Open JTalk) from the built program's command
// line: listed last, chosen by name and number and by a first run under a
// Japanese locale, saved in every format, its reading of dates, counters and
// units, and the voice files and dictionaries it cannot use.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/audio_file.h"
#include "tests/support/program_run.h"
#include "tests/support/save_output.h"
#include "tests/support/testing.h"
#include "tests/support/wave_reader.h"

using namespace std::chrono_literals;
using testing_support::AudioFileInfo;
using testing_support::ProgramRun;
using testing_support::ReadAudioFile;
using testing_support::ReadFile;
using testing_support::RunProgram;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

const std::string kVoice = "日本語 – Open JTalk (nitech m001, 男性)";
const std::string kVoiceFile = "/usr/share/hts-voice/nitech-jp-atr503-m001/nitech_jp_atr503_m001.htsvoice";
const std::string kDictionary = "/var/lib/mecab/dic/open-jtalk/naist-jdic";
const std::string kJapanese = "今日は良い天気ですね。明日は、雨が降るでしょう。\n";

struct Listed {
  std::string number, tag, name, gender;
};

std::vector<Listed> ParseList(const std::string& out) {
  std::vector<Listed> voices;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    Listed v;
    std::getline(fields, v.number, '\t');
    std::getline(fields, v.tag, '\t');
    std::getline(fields, v.name, '\t');
    std::getline(fields, v.gender, '\t');
    voices.push_back(v);
  }
  return voices;
}

class OpenJTalkProgram : public testing_support::SaveOutputTest {
 protected:
  // A home of its own for the user's voices.
  OpenJTalkProgram() { moreEnvironment = {"XDG_DATA_HOME", "HOME=" + home.path()}; }
  void SetUp() override {
    ASSERT_EQ(access("/usr/bin/open_jtalk", X_OK), 0) << "Open JTalk is not installed (scripts/setup.sh --test)";
    ASSERT_EQ(access(kVoiceFile.c_str(), R_OK), 0) << "the nitech voice is not installed (contrib)";
    SaveOutputTest::SetUp();
    WriteFile(dir.file("japanese.txt"), kJapanese);
  }
  std::string VoiceNumber() {
    const auto voices = ParseList(Run({"--list-voices"}).out);
    return voices.empty() ? "" : voices.back().number;
  }
  TempDir home;
};

TEST_F(OpenJTalkProgram, ListedAfterEspeakNgsVoicesAndChosenByNameNumberAndAJapaneseFirstRun) {
  const auto result = Run({"--list-voices"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const auto voices = ParseList(result.out);
  ASSERT_GT(voices.size(), 10u);
  EXPECT_EQ(voices.back().name, kVoice);
  EXPECT_EQ(voices.back().tag, "ja");
  EXPECT_EQ(voices.back().gender, "MALE");
  // espeak-ng's voices keep their numbers: what a machine without Open JTalk lists.
  const auto without = Run({"--list-voices"}, {.environment = {"QUILLTALK_OPEN_JTALK=/nonexistent/open_jtalk"}});
  ASSERT_EQ(without.status, 0);
  const auto before = ParseList(without.out);
  ASSERT_EQ(before.size() + 1, voices.size());
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(before[i].name, voices[i].name) << i;

  // By name and by number: the same speech, at the voice's rate.
  const std::string byName = out.file("name.wav"), byNumber = out.file("number.wav"), first = out.file("first.wav");
  ASSERT_EQ(Run({"--output", byName, "--voice", kVoice, dir.file("japanese.txt")}).status, 0);
  ASSERT_EQ(Run({"--output", byNumber, "--voice", voices.back().number, dir.file("japanese.txt")}).status, 0);
  EXPECT_TRUE(ReadFile(byName) == ReadFile(byNumber));
  const AudioFileInfo info = ReadAudioFile(byName);
  EXPECT_TRUE(info.ok);
  EXPECT_EQ(info.rate, 48000);
  EXPECT_GT(info.Seconds(), 3.0);
  // A first run (no saved voice) under a Japanese locale speaks with it.
  ASSERT_EQ(Run({"--output", first, dir.file("japanese.txt")}, {.environment = {"LC_ALL=ja_JP.UTF-8"}}).status, 0);
  EXPECT_TRUE(ReadFile(first) == ReadFile(byName));
}

TEST_F(OpenJTalkProgram, EachFormatHoldsTheWholeSpeech) {
  const std::string number = VoiceNumber();
  std::map<std::string, AudioFileInfo> files;
  for (const char* ext : {".wav", ".flac", ".ogg", ".mp3", ".opus"}) {
    const std::string name = out.file(std::string("speech") + ext);
    const auto result = Run({"--output", name, "--voice", number, dir.file("japanese.txt")});
    ASSERT_EQ(result.status, 0) << ext << ": " << result.err;
    files[ext] = ReadAudioFile(name);
    EXPECT_TRUE(files[ext].ok) << ext;
    EXPECT_GT(files[ext].rms, 300) << ext << ": silence";
  }
  const double seconds = files[".wav"].Seconds();
  EXPECT_GT(seconds, 3.0);
  EXPECT_LT(seconds, 8.0);
  EXPECT_NEAR(files[".flac"].Seconds(), seconds, seconds * 0.02);
  for (const char* lossy : {".ogg", ".mp3", ".opus"}) EXPECT_NEAR(files[lossy].Seconds(), seconds, seconds * 0.05);
  // Nothing left beside them, nothing in the temporary folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path()), {}), 5);
}

// What --reading prints for the voice: Open JTalk's own reading of dates,
// counters and units (its pronunciation, long vowels as ー, は as わ), and the
// reading rules' where its own goes wrong.
TEST_F(OpenJTalkProgram, ReadsDatesCountersAndUnitsTheJapaneseWay) {
  const std::string number = VoiceNumber();
  const struct {
    const char* text;
    const char* reading;
  } rows[] = {
      {"12月", "じゅーにがつ"},
      {"4日", "よっか"},
      {"20日", "はつか"},
      {"6泊7日", "ろっぱく なのか"},
      {"8個", "はっこ"},
      {"男2人", "おとこ ふたり"},
      {"3.5kg", "さんてん ごきろぐらむ"},
      {"50%", "ごじゅっぱーせんと"},
      {"10cm", "じゅっせんちめーとる"},
      {"1,980円", "せん きゅーひゃく はちじゅーえん"},
      {"3本", "さんぼん"},
      {"1匹", "いっぴき"},
      {"7月7日", "しちがつ なのか"},
      {"今日は良い天気ですね。", "きょーわ よい てんきですね 。"},
      // Where its own analysis goes wrong, the reading rules read for it.
      {"¥1,980", "せんきゅーひゃくはちじゅーえん"},
      {"9:00～18:00", "くじからじゅーはちじ"},
      {"20㎡", "にじゅーへいほうめーとる"},
      {"5g", "ごぐらむ"},
      {"漢字（かんじ）を読む", "かんじを よむ"},
  };
  for (const auto& row : rows) {
    const auto result = Run({"--reading", "--voice", number, row.text});
    ASSERT_EQ(result.status, 0) << row.text << ": " << result.err;
    EXPECT_EQ(result.out, std::string("ja\t") + row.reading + "\n") << row.text;
  }
  // Latin words stay with the English voice.
  const auto mixed = Run({"--reading", "--voice", number, "今日はHello worldです。"});
  EXPECT_EQ(mixed.out, "ja\tきょーわ\nen-gb\tHello world\nja\tです 。\n");
  // And the Japanese words of a text read by an English voice are read by it
  // (espeak-ng's Japanese voice would say はちこ).
  const auto english = Run({"--reading", "--voice", "en-us", "I bought 8個 of them."});
  EXPECT_EQ(english.out, "en-us\tI bought \nja\tはっこ\nen-us\t of them.\n");
}

TEST_F(OpenJTalkProgram, VoiceFilesAndDictionariesItCannotUseAreLeftOut) {
  // The user's own voices: a good copy, and three that are no voice.
  const std::string folder = home.file(".local/share/hts-voice");
  std::filesystem::create_directories(folder + "/mine");
  std::filesystem::copy_file(kVoiceFile, folder + "/mine/tohoku_f01.htsvoice");
  const std::string whole = ReadFile(kVoiceFile);
  WriteFile(folder + "/cut_m002.htsvoice", whole.substr(0, whole.size() / 2));
  WriteFile(folder + "/empty_m003.htsvoice", "");
  WriteFile(folder + "/text_m004.htsvoice", "Hello, I am no voice.\n");
  const auto result = Run({"--list-voices"});
  ASSERT_EQ(result.status, 0);
  const auto voices = ParseList(result.out);
  ASSERT_GE(voices.size(), 2u);
  EXPECT_EQ(voices[voices.size() - 2].name, "日本語 – Open JTalk (tohoku f01, 女性)");
  EXPECT_EQ(voices[voices.size() - 2].gender, "FEMALE");
  EXPECT_EQ(voices.back().name, kVoice);
  // One line for each file left out, naming it.
  std::istringstream errors(result.err);
  std::vector<std::string> lines;
  for (std::string line; std::getline(errors, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u) << result.err;
  for (const char* name : {"cut_m002", "empty_m003", "text_m004"})
    EXPECT_NE(result.err.find(name), std::string::npos) << result.err;
  // The user's voice speaks.
  const auto spoken = Run({"--output", out.file("mine.wav"), "--voice", voices[voices.size() - 2].number,
                           dir.file("japanese.txt")});
  EXPECT_EQ(spoken.status, 0) << spoken.err;
  EXPECT_GT(ReadAudioFile(out.file("mine.wav")).rms, 300);

  // No dictionary, or one that cannot be read: no Open JTalk voice, and nothing said.
  const auto espeakOnly = ParseList(Run({"--list-voices"}, {.environment = {"QUILLTALK_OPEN_JTALK=/nonexistent"}}).out);
  const auto noDictionary = Run({"--list-voices"}, {.environment = {"QUILLTALK_OPEN_JTALK_DICTIONARY=/nonexistent"}});
  EXPECT_EQ(ParseList(noDictionary.out).size(), espeakOnly.size());
  EXPECT_EQ(noDictionary.err.find("Open JTalk"), std::string::npos) << noDictionary.err;
  TempDir dictionary;
  for (const auto& e : std::filesystem::directory_iterator(kDictionary))
    std::filesystem::create_symlink(e.path(), dictionary.file(e.path().filename().string()));
  std::filesystem::remove(dictionary.file("sys.dic"));
  WriteFile(dictionary.file("sys.dic"), "");
  chmod(dictionary.file("sys.dic").c_str(), 0);
  chmod(dictionary.path().c_str(), 0755);
  chmod(dir.path().c_str(), 0755);
  chmod(home.path().c_str(), 0755);
  const auto unreadable = Run({"--list-voices"}, {.environment = {"QUILLTALK_OPEN_JTALK_DICTIONARY=" +
                                                                  dictionary.path()},
                                                  .user = 65534});
  EXPECT_EQ(unreadable.status, 0) << unreadable.err;
  EXPECT_EQ(ParseList(unreadable.out).size(), espeakOnly.size()) << unreadable.out;
}

}  // namespace
