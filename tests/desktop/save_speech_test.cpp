// Saving speech to an audio file from the command line, with the built
// program as a script runs it: no display, no sound server needed, the text
// from a file or standard input, the format from the output's extension,
// nothing half-written under the output's name whatever happens.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/audio_file.h"
#include "tests/support/process.h"
#include "tests/support/program_instance.h"
#include "tests/support/program_run.h"
#include "tests/support/save_output.h"
#include "tests/support/testing.h"
#include "tests/support/wave_reader.h"

using namespace std::chrono_literals;
using testing_support::AudioFileInfo;
using testing_support::kNoDisplay;
using testing_support::ProgramRun;
using testing_support::ReadAudioFile;
using testing_support::ReadFile;
using testing_support::RunProgram;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

const std::string kEnglish =
    "Hello there. This is a short test of saving speech to a file,\r\n"
    "read by the program from a plain text file.\r\n";

// The names in a folder.
std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class SaveSpeech : public testing_support::SaveOutputTest {
 protected:
  void SetUp() override {
    SaveOutputTest::SetUp();
    WriteFile(dir.file("english.txt"), kEnglish);
  }
};

TEST_F(SaveSpeech, EachFormatHoldsTheWholeSpeechWithoutADisplay) {
  std::map<std::string, AudioFileInfo> files;
  for (const char* ext : {".wav", ".flac", ".ogg", ".oga", ".mp3", ".opus", ".WAV"}) {
    const std::string name = out.file(std::string("speech") + ext);
    const auto result = Run({"--output", name, "--voice", "en", dir.file("english.txt")});
    ASSERT_EQ(result.status, 0) << ext << ": " << result.err;
    EXPECT_EQ(result.err, "") << ext << ": no progress on a pipe";
    EXPECT_EQ(result.out, "") << ext;
    files[ext] = ReadAudioFile(name);
    EXPECT_TRUE(files[ext].ok) << ext;
    EXPECT_EQ(files[ext].channels, 1) << ext;
    EXPECT_GT(files[ext].rms, 300) << ext << ": silence";
  }
  // Two lines of speech.
  const double seconds = files[".wav"].Seconds();
  EXPECT_GT(seconds, 3.0);
  EXPECT_LT(seconds, 15.0);
  // Lossless formats hold the same samples; lossy ones the same speech, give
  // or take the encoder's padding.
  EXPECT_NEAR(files[".flac"].Seconds(), seconds, seconds * 0.02);
  EXPECT_NEAR(files[".WAV"].Seconds(), seconds, seconds * 0.02);
  for (const char* lossy : {".ogg", ".oga", ".mp3", ".opus"})
    EXPECT_NEAR(files[lossy].Seconds(), seconds, seconds * 0.05) << lossy;
  EXPECT_EQ(files[".opus"].rate, 24000);
  EXPECT_EQ(files[".wav"].rate, 22050);
  // A plain PCM WAV file (RF64 only past 4 GiB) that common readers take,
  // and no temporary file left.
  testing_support::WaveFile wave;
  EXPECT_TRUE(testing_support::ReadWave(out.file("speech.wav"), wave));
  EXPECT_EQ(testing_support::ReadByPythonWave(out.file("speech.wav")),
            "1 2 22050 " + std::to_string(wave.samples.size()));
  EXPECT_EQ(Listing(out.path()).size(), 7u) << ::testing::PrintToString(Listing(out.path()));
}

// Names are the file system's bytes: output and text file names in any script,
// with spaces, in a UTF-8 locale and in the C locale, and names that are not
// UTF-8 at all (Latin-1 and Shift-JIS bytes, as old archives hold them). A
// message shows such bytes as \xNN.
TEST_F(SaveSpeech, NamesInAnyScriptInAnyLocale) {
  const std::vector<std::string> names = {"朗読 本", "café naïve", "\xe9t\xe9 latin-1", "\x96\x7b shift-jis"};
  for (const char* locale : {"LC_ALL=C.UTF-8", "LC_ALL=C"}) {
    for (const std::string& name : names) {
      const std::string what = std::string(locale) + " " + ::testing::PrintToString(name);
      WriteFile(dir.file(name + ".txt"), "Hello.\n");
      const std::string output = out.file(name + ".wav");
      const auto result =
          Run({"--output", output, "--voice", "en", dir.file(name + ".txt")}, {.environment = {locale}});
      EXPECT_EQ(result.status, 0) << what << ": " << result.err;
      EXPECT_GT(ReadAudioFile(output).rms, 300) << what << ": no speech under the name";
      EXPECT_EQ(Listing(out.path()), (std::vector<std::string>{name + ".wav"})) << what;
      std::filesystem::remove(output);
    }
    const auto result =
        Run({"--output", out.file("x.wav"), dir.file("\xff\xfe missing.txt")}, {.environment = {locale}});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("\\xff\\xfe missing.txt"), std::string::npos) << locale << ": " << result.err;
    EXPECT_EQ(result.err.find('\xff'), std::string::npos) << locale << ": a raw byte in the message";
  }
}

TEST_F(SaveSpeech, StandardInputIsTheTextFile) {
  const auto fromFile = Run({"--output", out.file("file.flac"), "--voice", "en", dir.file("english.txt")});
  const auto fromInput =
      Run({"--output", out.file("input.flac"), "--voice=en", "-"}, {.input = dir.file("english.txt")});
  const auto noName = Run({"-o", out.file("none.flac"), "--voice", "EN"}, {.input = dir.file("english.txt")});
  ASSERT_EQ(fromFile.status, 0) << fromFile.err;
  ASSERT_EQ(fromInput.status, 0) << fromInput.err;
  ASSERT_EQ(noName.status, 0) << noName.err;
  const double seconds = ReadAudioFile(out.file("file.flac")).Seconds();
  EXPECT_GT(seconds, 3.0);
  EXPECT_NEAR(ReadAudioFile(out.file("input.flac")).Seconds(), seconds, seconds * 0.02);
  EXPECT_NEAR(ReadAudioFile(out.file("none.flac")).Seconds(), seconds, seconds * 0.02);

  // Japanese through a pipe, in a Japanese voice.
  WriteFile(dir.file("japanese.txt"), "今日は良い天気です。明日も晴れるでしょう。\n");
  const auto japanese =
      Run({"--output", out.file("ja.wav"), "--voice", "ja", "-"}, {.input = dir.file("japanese.txt")});
  ASSERT_EQ(japanese.status, 0) << japanese.err;
  const double japaneseSeconds = ReadAudioFile(out.file("ja.wav")).Seconds();
  EXPECT_GT(japaneseSeconds, 2.0);
  // The same text in Shift_JIS (CP932), as Windows editors save it.
  WriteFile(dir.file("japanese-sjis.txt"),
            "\x8d\xa1\x93\xfa\x82\xcd\x97\xc7\x82\xa2\x93\x56\x8b\x43\x82\xc5\x82\xb7\x81\x42\x96\xbe\x93\xfa"
            "\x82\xe0\x90\xb0\x82\xea\x82\xe9\x82\xc5\x82\xb5\x82\xe5\x82\xa4\x81\x42\x0a");
  const auto sjis =
      Run({"--output", out.file("sjis.wav"), "--voice", "ja", "-"}, {.input = dir.file("japanese-sjis.txt")});
  ASSERT_EQ(sjis.status, 0) << sjis.err;
  EXPECT_NEAR(ReadAudioFile(out.file("sjis.wav")).Seconds(), japaneseSeconds, japaneseSeconds * 0.02);
}

// A small file system of its own, full after a few seconds of speech.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const std::string& folder) : folder_(folder) {
    mounted_ = testing_support::RunShell("mount -t tmpfs -o size=64k tmpfs '" + folder + "'") == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) testing_support::RunShell("umount '" + folder_ + "'");
  }
  bool mounted() const { return mounted_; }

 private:
  std::string folder_;
  bool mounted_ = false;
};

TEST_F(SaveSpeech, ErrorsAreOneLineAndLeaveNothingUnderTheName) {
  // An earlier file of that name stays as it was when saving fails.
  WriteFile(out.file("kept.wav"), "earlier contents");
  std::filesystem::create_directory(out.file("full"));
  SmallFileSystem full(out.file("full"));
  ASSERT_TRUE(full.mounted()) << "the tests run as root, which may mount a tmpfs";
  WriteFile(out.file("full/kept.wav"), "earlier contents");
  struct Row {
    std::vector<std::string> args;
    std::string message;
    ProgramRun::Options options = {};
    std::string folder = "";  // where the output goes, under `out`
  } rows[] = {
      {{"--output", out.file("kept.wav"), dir.file("missing.txt")}, "missing.txt"},
      {{"--output", out.file("kept.wav"), "-"},
       "standard input is not text",
       {.input = QUILLTALK_BINARY_DIR "/quilltalk"}},
      {{"--output", out.file("kept.wav"), "--voice", "en", dir.file("missing.txt"), "two.txt"},
       "one text file at a time"},
      {{"--output", out.file("kept.wav"), "--voice", "klingonish", dir.file("english.txt")},
       "no voice is named klingonish; closest: "},
      {{"--output", out.file("kept.xyz"), dir.file("english.txt")}, ".wav, .flac, .ogg, .oga, .mp3, .opus"},
      {{"--output", out.file("nowhere/kept.wav"), dir.file("english.txt")}, "No such file or directory"},
      {{"--output", out.file("full/kept.wav"), "--voice", "en", dir.file("english.txt")},
       "cannot write " + out.file("full/kept.wav") + ": No space left on device",
       {},
       "full"},
      {{"--output", out.file("kept.wav"), "--voice", "en", dir.file("english.txt")},
       "cannot write " + out.file("kept.wav") + ": File too large",
       {.fileSizeLimit = 20000}},
  };
  for (const Row& r : rows) {
    const std::string what = ::testing::PrintToString(r.args);
    const auto result = Run(r.args, r.options);
    const bool usage = r.message == "one text file at a time";
    EXPECT_EQ(result.status, usage ? 2 : 1) << what << "\n" << result.err;
    // The program's own message is the last line. WORKAROUND: under a
    // file-size limit the sound server's client library, which espeak-ng
    // loads even for file output, adds a line of its own before it.
    const auto lines = std::count(result.err.begin(), result.err.end(), '\n');
    if (!r.options.fileSizeLimit && !usage) {
      EXPECT_EQ(lines, 1) << what << ":\n" << result.err;
    }
    const std::size_t last = result.err.rfind('\n', result.err.size() >= 2 ? result.err.size() - 2 : 0);
    const std::string lastLine = result.err.substr(last == std::string::npos || lines <= 1 ? 0 : last + 1);
    EXPECT_TRUE(result.err.starts_with("quilltalk: ") || lastLine.starts_with("quilltalk: ")) << what << ":\n"
                                                                                              << result.err;
    EXPECT_NE(result.err.find(r.message), std::string::npos) << what << ":\n" << result.err;
    EXPECT_EQ(ReadFile(out.file("kept.wav")), "earlier contents") << what;
    EXPECT_EQ(ReadFile(out.file("full/kept.wav")), "earlier contents") << what;
    EXPECT_EQ(Listing(out.path()), (std::vector<std::string>{"full", "kept.wav"})) << what;
    EXPECT_EQ(Listing(out.file("full")), (std::vector<std::string>{"kept.wav"})) << what;
  }
}

// A FIFO or a device under the name is someone else's: a reader waiting on
// the FIFO would wait for ever if a file took its place. Nothing is opened
// there (opening a FIFO blocks), and the name stays what it was.
TEST_F(SaveSpeech, OnlyAFileIsReplaced) {
  ASSERT_EQ(::mkfifo(out.file("fifo.wav").c_str(), 0644), 0);
  // A device of its own, the same as /dev/null (the tests run as root).
  ASSERT_EQ(testing_support::RunShell("mknod '" + out.file("null.wav") + "' c 1 3"), 0);
  for (const std::string name : {"fifo.wav", "null.wav"}) {
    const auto result = Run({"--output", out.file(name), "--voice", "en", dir.file("english.txt")});
    EXPECT_EQ(result.status, 1) << name << "\n" << result.err;
    EXPECT_EQ(result.err, "quilltalk: cannot write " + out.file(name) + ": not a regular file\n") << name;
  }
  EXPECT_TRUE(std::filesystem::is_fifo(out.file("fifo.wav")));
  EXPECT_TRUE(std::filesystem::is_character_file(out.file("null.wav")));
  EXPECT_EQ(Listing(out.path()), (std::vector<std::string>{"fifo.wav", "null.wav"}));
}

TEST_F(SaveSpeech, AFolderTheUserCannotWriteIsAnError) {
  // As an ordinary user (the tests run as root, which writes anywhere).
  constexpr uid_t kNobody = 65534;
  ::chmod(dir.path().c_str(), 0755);
  ::chmod(out.path().c_str(), 0755);
  const auto result = Run({"--output", out.file("speech.wav"), "--voice", "en", dir.file("english.txt")},
                          {.environment = {"HOME=/tmp"}, .user = kNobody});
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(result.err.find("Permission denied"), std::string::npos) << result.err;
  EXPECT_TRUE(Listing(out.path()).empty());
}

TEST_F(SaveSpeech, AnInterruptLeavesNoFile) {
  std::string longText;
  for (int i = 0; i < 300; ++i) longText += kEnglish;
  WriteFile(dir.file("long.txt"), longText);
  for (int sig : {SIGINT, SIGTERM}) {
    std::vector<std::string> argv = {Exe(), "--output", out.file("long.wav"), "--voice", "en", dir.file("long.txt")};
    ProgramRun run(argv, {.environment = kNoDisplay});
    // Until the speech is being written.
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] {
          for (const auto& e : std::filesystem::directory_iterator(out.path()))
            if (std::filesystem::file_size(e.path()) > 100000) return true;
          return false;
        },
        60s));
    run.Signal(sig);
    EXPECT_EQ(run.Wait(10s), 128 + sig);
    EXPECT_TRUE(Listing(out.path()).empty()) << ::testing::PrintToString(Listing(out.path()));
  }
}

// A run killed outright (SIGKILL: no handler runs) leaves its temporary file;
// the next save to the same name removes it. A file saved over keeps its
// mode and owner: a private recording stays private.
TEST_F(SaveSpeech, ASaveOverAFileKeepsItsModeAndOwnerAndRemovesAKilledRunsLeftover) {
  std::string longText;
  for (int i = 0; i < 300; ++i) longText += kEnglish;
  WriteFile(dir.file("long.txt"), longText);
  const std::string target = out.file("speech.wav");
  {
    ProgramRun run({Exe(), "--output", target, "--voice", "en", dir.file("long.txt")}, {.environment = kNoDisplay});
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] {
          for (const auto& e : std::filesystem::directory_iterator(out.path()))
            if (std::filesystem::file_size(e.path()) > 100000) return true;
          return false;
        },
        60s));
    run.Signal(SIGKILL);
    EXPECT_EQ(run.Wait(10s), 128 + SIGKILL);
  }
  ASSERT_EQ(Listing(out.path()).size(), 1u) << "the killed run left no temporary file to clean up";

  constexpr uid_t kOwner = 65534;
  WriteFile(target, "an earlier recording");
  ASSERT_EQ(::chown(target.c_str(), kOwner, kOwner), 0);
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  const auto result = Run({"--output", target, "--voice", "en", dir.file("english.txt")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(Listing(out.path()), std::vector<std::string>{"speech.wav"});
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(info.st_uid, kOwner);
  EXPECT_GT(info.st_size, 1000);
}

TEST_F(SaveSpeech, ProgressOnATerminalOnly) {
  // `script` gives the program a terminal. However short the save, its
  // progress line ends at 100 %.
  std::string text;
  for (int i = 0; i < 40; ++i) text += kEnglish;
  WriteFile(dir.file("longer.txt"), text);
  const std::string command = Exe() + " --output " + out.file("t.wav") + " --voice en " + dir.file("longer.txt");
  const auto result = RunProgram({"script", "-qec", command, "/dev/null"}, {.environment = kNoDisplay}, 120s);
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_NE(result.out.find("% "), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("elapsed"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find('\r'), std::string::npos) << "one line that updates";
  EXPECT_NE(result.out.find("100%"), std::string::npos) << result.out;
  EXPECT_TRUE(ReadAudioFile(out.file("t.wav")).ok);
}

TEST_F(SaveSpeech, ListsTheVoicesInTheWindowsOrder) {
  const auto result = Run({"--list-voices"});
  ASSERT_EQ(result.status, 0) << result.err;
  std::istringstream lines(result.out);
  std::string line;
  int index = 0;
  bool japanese = false;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string number, tag, name, gender;
    std::getline(fields, number, '\t');
    std::getline(fields, tag, '\t');
    std::getline(fields, name, '\t');
    std::getline(fields, gender, '\t');
    EXPECT_EQ(number, std::to_string(index)) << line;
    EXPECT_FALSE(name.empty()) << line;
    EXPECT_TRUE(gender == "MALE" || gender == "FEMALE" || gender == "NEUTRAL") << line;
    if (index == 0) {
      EXPECT_EQ(tag, "ja") << "the Japanese voice first, whatever the language setting: " << line;
    }
    japanese = japanese || tag == "ja";
    ++index;
  }
  EXPECT_GT(index, 10);
  EXPECT_TRUE(japanese);
  // One order under every language setting.
  for (const char* locale : {"LC_ALL=en_US.UTF-8", "LC_ALL=ja_JP.UTF-8", "LC_ALL=de_DE.UTF-8"}) {
    const auto other = Run({"--list-voices"}, {.environment = {locale}});
    EXPECT_EQ(other.out, result.out) << locale;
  }
}

// The voice kept in the settings file is the same voice under every language
// setting, with the kept pitch, speed and volume; --voice takes the number
// --list-voices prints, and the kept speed applies to a voice given there too.
TEST_F(SaveSpeech, TheSavedVoiceIsTheSameUnderEveryLanguageAndByNumber) {
  const auto list = Run({"--list-voices"});
  ASSERT_EQ(list.status, 0) << list.err;
  std::string enUs;
  for (std::istringstream lines(list.out); std::getline(lines, enUs);)
    if (enUs.find("\ten-us\t") != std::string::npos) break;
  const std::string number = enUs.substr(0, enUs.find('\t'));
  ASSERT_FALSE(number.empty()) << list.out;
  WriteFile(dir.file("quilltalk.ini"),
            "[Speech]\r\nPitch=60\r\nSpeed=300\r\nVolume=90\r\nEng=" + number + "\r\nClipInh=0\r\n");

  const struct {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> environment;
  } runs[] = {
      {"ja", {}, {"LC_ALL=ja_JP.UTF-8"}},
      {"en", {}, {"LC_ALL=en_US.UTF-8"}},
      {"number", {"--voice", number}, {"LC_ALL=en_US.UTF-8"}},
      {"tag", {"--voice", "en-us"}, {"LC_ALL=ja_JP.UTF-8"}},
  };
  for (const auto& run : runs) {
    std::vector<std::string> args = {"--output", out.file(std::string(run.name) + ".wav")};
    args.insert(args.end(), run.args.begin(), run.args.end());
    args.push_back(dir.file("english.txt"));
    const auto result = Run(args, {.environment = run.environment});
    ASSERT_EQ(result.status, 0) << run.name << ": " << result.err;
  }
  const std::string saved = ReadFile(out.file("ja.wav"));
  ASSERT_FALSE(saved.empty());
  for (const char* name : {"en", "number", "tag"})
    EXPECT_TRUE(ReadFile(out.file(std::string(name) + ".wav")) == saved) << name;
  // The kept speed, not the voice's own: faster than the voice by its name alone.
  WriteFile(dir.file("quilltalk.ini"), "[Speech]\r\nEng=" + number + "\r\n");
  ASSERT_EQ(Run({"--output", out.file("own.wav"), "--voice", "en-us", dir.file("english.txt")}).status, 0);
  EXPECT_LT(ReadAudioFile(out.file("ja.wav")).Seconds(), ReadAudioFile(out.file("own.wav")).Seconds() * 0.8);

  // A number outside the list is refused, naming the list.
  const auto beyond = Run({"--output", out.file("beyond.wav"), "--voice", "100000", dir.file("english.txt")});
  EXPECT_EQ(beyond.status, 1);
  EXPECT_NE(beyond.err.find("--list-voices"), std::string::npos) << beyond.err;
  EXPECT_FALSE(std::filesystem::exists(out.file("beyond.wav")));
}

// Without a voice in the settings, the voice of the user's language speaks,
// as in the window's first run.
TEST_F(SaveSpeech, WithoutASavedVoiceTheUsersLanguageSpeaks) {
  const struct {
    const char* locale;
    const char* voice;
  } rows[] = {{"LC_ALL=ja_JP.UTF-8", "ja"}, {"LC_ALL=en_US.UTF-8", "en-us"}, {"LC_ALL=C", "en-us"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.locale);
    const std::string first = out.file("first.wav"), named = out.file("named.wav");
    ASSERT_EQ(Run({"--output", first, dir.file("english.txt")}, {.environment = {row.locale}}).status, 0);
    ASSERT_EQ(Run({"--output", named, "--voice", row.voice, dir.file("english.txt")}).status, 0);
    EXPECT_TRUE(ReadFile(first) == ReadFile(named));
  }
}

TEST_F(SaveSpeech, UsesTheSavedVoiceAndNeverWritesTheSettings) {
  // The saved speed, fast, gives a shorter file than the voice's own speed;
  // the settings file is read and left exactly as it was.
  const auto normal = Run({"--output", out.file("normal.wav"), "--voice", "en", dir.file("english.txt")});
  ASSERT_EQ(normal.status, 0) << normal.err;
  const auto list = Run({"--list-voices"});
  // The voice "--voice en" picks: the first English one in the list.
  const std::size_t en = list.out.find("\ten-");
  ASSERT_NE(en, std::string::npos) << list.out;
  const std::string number = list.out.substr(list.out.rfind('\n', en) + 1, en - list.out.rfind('\n', en) - 1);
  const std::string ini =
      "[Pos]\r\nTop=10\r\nLeft=10\r\n[Speech]\r\nPitch=0\r\nSpeed=340\r\nVolume=0\r\nEng=" + number +
      "\r\nClipInh=0\r\n";
  WriteFile(dir.file("quilltalk.ini"), ini);
  ::chmod(dir.file("quilltalk.ini").c_str(), 0444);
  const auto fast = Run({"--output", out.file("fast.wav"), dir.file("english.txt")});
  ASSERT_EQ(fast.status, 0) << fast.err;
  EXPECT_LT(ReadAudioFile(out.file("fast.wav")).Seconds(), ReadAudioFile(out.file("normal.wav")).Seconds() * 0.8);
  EXPECT_EQ(ReadFile(dir.file("quilltalk.ini")), ini);
}

TEST_F(SaveSpeech, RunsBesideTheTrayProgram) {
  ASSERT_TRUE(testing_support::HasDisplay()) << "run inside scripts/desktop-env.sh";
  TempDir elsewhere;
  ProgramRun reader({Exe()}, {.cwd = elsewhere.path()});
  // Running as the one instance once it takes hand-overs.
  const std::string socket = testing_support::InstanceSocket(std::getenv("XDG_RUNTIME_DIR"));
  ASSERT_TRUE(testing_support::WaitUntil([&] { return std::filesystem::exists(socket); }, 10s)) << reader.Errors();
  ASSERT_FALSE(reader.Wait(0ms).has_value()) << reader.Errors();
  // With the display there too: the saving still makes no window.
  const auto result = RunProgram({Exe(), "--output", out.file("beside.wav"), "--voice", "en", dir.file("english.txt")},
                                 {.cwd = elsewhere.path()}, 120s);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_GT(ReadAudioFile(out.file("beside.wav")).Seconds(), 3.0);
  EXPECT_FALSE(reader.Wait(0ms).has_value()) << "the reader ended";
  reader.Signal(SIGTERM);
  EXPECT_TRUE(reader.Wait(10s).has_value());
}

}  // namespace
