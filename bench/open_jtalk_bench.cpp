// The natural Japanese voice (Open JTalk) as the user meets it, timed from
// outside (figures printed, not a test of speed). Runs inside
// scripts/desktop-env.sh, started by bench/run.sh. Printed, in one run:
//  - copy -> first sound (xclip to the null sink's monitor) of a one-sentence
//    copy and of a 300-character paragraph, with the Open JTalk voice and with
//    espeak-ng's Japanese voice, beside the time the open_jtalk command takes
//    to write the same text;
//  - the largest silence between two sentences of a 20-sentence text as
//    heard, beside the largest the open_jtalk command makes in that text;
//  - a 100 MB text file read on the command line: its first sound and the
//    program's peak memory;
//  - --output of the 20-sentence text against the open_jtalk command.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "bench/program.h"
#include "tests/support/process.h"
#include "tests/support/sink_recorder.h"
#include "tests/support/testing.h"
#include "tests/support/wave_reader.h"
#include "tests/support/x11.h"

namespace {

using bench::Figures;
using bench::Ms;
using bench::Ran;
using bench::RunCommand;
using bench::WaitForSilence;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::ChildProcess;
using testing_support::SinkRecorder;
using testing_support::TempDir;

const std::string kDictionary = "/var/lib/mecab/dic/open-jtalk/naist-jdic";
const std::string kVoiceFile = "/usr/share/hts-voice/nitech-jp-atr503-m001/nitech_jp_atr503_m001.htsvoice";
const std::string kSentence = "今日は良い天気ですね。";
// 300 characters of ordinary prose.
const std::string kParagraph =
    "日本の四季は、それぞれに違った美しさを持っています。春には桜が咲き、多くの人が公園に集まって花見を楽しみます。"
    "夏は暑く湿度も高いですが、各地で花火大会や祭りが開かれ、夜遅くまでにぎわいます。秋になると木々の葉が赤や黄色に"
    "色づき、山や寺を訪れる人が増えます。食べ物もおいしい季節で、新米や栗、さんまなどが店に並びます。冬は寒さが厳しく、"
    "北の地方では雪が深く積もりますが、温泉に入って体を温めるのは格別です。このように、季節の移り変わりを感じながら"
    "暮らすことは、日本の生活の大切な一部になっています。どの季節にも、その時にしか味わえない楽しみがあるのです。";

std::string TwentySentences() {
  const char* sentences[] = {"今日は朝から良い天気です。", "駅まで歩いて十分かかります。", "電車は少し混んでいました。",
                             "会社に着いてメールを読みました。", "午前中は会議が二つありました。"};
  std::string text;
  for (int i = 0; i < 20; ++i) text += sentences[i % 5];
  return text;
}

int VoiceIndex(const std::string& exe, const std::string& name) {
  const Ran listed = RunCommand({"env", "LANG=C.UTF-8", exe, "--list-voices"});
  std::istringstream lines(listed.out);
  for (std::string line; std::getline(lines, line);)
    if (line.find("\t" + name + "\t") != std::string::npos) return std::stoi(line);
  return -1;
}

// The open_jtalk command writing `text` (one line) to a file, as a user runs it.
Figures CommandTimes(const std::string& text, int runs, TempDir& dir) {
  testing_support::WriteFile(dir.file("line.txt"), text + "\n");
  Figures f;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    const Ran r = RunCommand(
        {"/usr/bin/open_jtalk", "-x", kDictionary, "-m", kVoiceFile, "-ow", dir.file("command.wav"), dir.file("line.txt")});
    if (r.status == 0) f.values.push_back(Ms(Clock::now() - start));
  }
  return f;
}

// An open_jtalk run that has loaded its dictionary and voice (a second ago)
// given `text`: the time until its whole wave is written. The part of
// copy -> first sound that the synthesis itself takes.
Figures WarmTimes(const std::string& text, int runs, TempDir& dir) {
  Figures f;
  for (int i = 0; i < runs; ++i) {
    RunCommand({"sh", "-c",
                "{ sleep 1; date +%s%N > \"$1/start\"; printf '%s\\n' \"$0\"; } | /usr/bin/open_jtalk -x \"$2\" -m \"$3\" "
                "-ow \"$1/warm.wav\"; date +%s%N > \"$1/end\"",
                text, dir.path(), kDictionary, kVoiceFile});
    const double start = std::stod("0" + testing_support::ReadFile(dir.file("start")));
    const double end = std::stod("0" + testing_support::ReadFile(dir.file("end")));
    if (start > 0 && end > start) f.values.push_back((end - start) / 1e6);
  }
  return f;
}

// A running program with the voice at `index`, reading copies.
struct Reader {
  TempDir dir;
  std::string exe = dir.file("quilltalk");
  std::unique_ptr<ChildProcess> program;

  explicit Reader(int index) {
    std::filesystem::copy_file(QUILLTALK_BINARY_DIR "/quilltalk", exe);
    testing_support::WriteFile(dir.file("quilltalk.ini"),
                               "[Speech]\r\nEng=" + std::to_string(index) + "\r\nClipInh=0\r\n");
    program = std::make_unique<ChildProcess>(std::vector<std::string>{exe});
    bench::WaitForTrayIcon();
    testing_support::Pump(2s);
  }
  ~Reader() { bench::EndInTray(*program); }

  // Copy -> first sound, `runs` times, alternating two texts so that each copy is new.
  Figures CopyToSound(SinkRecorder& recorder, const std::string& text, int runs) {
    Figures f;
    std::unique_ptr<ChildProcess> previous;
    for (int i = 0; i < runs; ++i) {
      testing_support::WriteFile(dir.file("copy.txt"), (i % 2 ? "　" : "") + text);
      WaitForSilence(recorder, 400ms, 60s);
      const auto start = Clock::now();
      auto owner = bench::CopyWithXclip(dir.file("copy.txt"));
      const auto heard = recorder.WaitUntilHeard(start, 10s);
      if (heard) f.values.push_back(Ms(*heard - start));
      testing_support::Pump(300ms);
      RunCommand({exe, "--stop"});
      previous = std::move(owner);
    }
    WaitForSilence(recorder, 400ms, 60s);
    return f;
  }
};

TEST(OpenJTalkBench, CopyToFirstSoundGapsBigTextsAndSaving) {
  ASSERT_TRUE(testing_support::HasDisplay()) << "run through bench/run.sh";
  ASSERT_EQ(access("/usr/bin/open_jtalk", X_OK), 0) << "Open JTalk is not installed";
  TempDir dir;
  const std::string exe = QUILLTALK_BINARY_DIR "/quilltalk";
  const int natural = VoiceIndex(exe, "日本語 – Open JTalk (nitech m001, 男性)");
  const int espeak = VoiceIndex(exe, "Japanese");
  ASSERT_GE(natural, 0);
  ASSERT_GE(espeak, 0);
  SinkRecorder recorder;
  ASSERT_TRUE(recorder.WaitUntilRecording());

  const Figures commandSentence = CommandTimes(kSentence, 9, dir);
  const Figures commandParagraph = CommandTimes(kParagraph, 5, dir);
  const Figures warmSentence = WarmTimes(kSentence, 9, dir);
  const Figures loadOnly = CommandTimes("あ", 9, dir);
  Figures naturalSentence, naturalParagraph, espeakSentence, espeakParagraph;
  std::vector<int> heardGaps;
  {
    Reader reader(natural);
    naturalSentence = reader.CopyToSound(recorder, kSentence, 12);
    naturalParagraph = reader.CopyToSound(recorder, kParagraph, 6);

    // Twenty sentences as heard.
    testing_support::WriteFile(reader.dir.file("copy.txt"), TwentySentences());
    WaitForSilence(recorder, 400ms, 60s);
    const auto start = Clock::now();
    const auto owner = bench::CopyWithXclip(reader.dir.file("copy.txt"));
    const auto first = recorder.WaitUntilHeard(start, 10s);
    ASSERT_TRUE(first);
    testing_support::Pump(2s);
    WaitForSilence(recorder, 1500ms, 60s);
    const auto last = recorder.LastSoundBefore(Clock::now());
    heardGaps = testing_support::Silences(recorder.SamplesBetween(*first, *last + 50ms), SinkRecorder::kRate, 300, 20);
  }
  {
    Reader reader(espeak);
    espeakSentence = reader.CopyToSound(recorder, kSentence, 12);
    espeakParagraph = reader.CopyToSound(recorder, kParagraph, 6);
  }

  std::printf("copy -> first sound, one sentence (%s):\n", kSentence.c_str());
  naturalSentence.Print("  Open JTalk voice");
  espeakSentence.Print("  espeak-ng Japanese voice");
  commandSentence.Print("  open_jtalk command writing it (for comparison)");
  warmSentence.Print("  of which: a run with dictionary and voice loaded, text -> whole wave");
  loadOnly.Print("  open_jtalk command on \"あ\" (mostly loading)");
  std::printf("copy -> first sound, a 300-character paragraph:\n");
  naturalParagraph.Print("  Open JTalk voice");
  espeakParagraph.Print("  espeak-ng Japanese voice");
  commandParagraph.Print("  open_jtalk command writing it (for comparison)");

  // The command's own silences in the same 20 sentences, as one line.
  const std::string twenty = TwentySentences();
  testing_support::WriteFile(dir.file("twenty.txt"), twenty + "\n");
  const auto saveStart = Clock::now();
  RunCommand({"/usr/bin/open_jtalk", "-x", kDictionary, "-m", kVoiceFile, "-ow", dir.file("command20.wav"),
              dir.file("twenty.txt")});
  const double commandSave = Ms(Clock::now() - saveStart);
  testing_support::WaveFile command;
  std::vector<int> commandGaps;
  if (testing_support::ReadWave(dir.file("command20.wav"), command))
    commandGaps = testing_support::Silences(command.samples, command.rate, 300, 20);
  auto largest = [](const std::vector<int>& v) { return v.empty() ? -1 : *std::max_element(v.begin(), v.end()); };
  std::printf("20 sentences: largest silence heard %d ms (%zu silences); the open_jtalk command's largest %d ms\n",
              largest(heardGaps), heardGaps.size(), largest(commandGaps));

  // --output of the same text.
  Figures save;
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    const Ran r = RunCommand({"env", "-u", "DISPLAY", "LANG=C.UTF-8", exe, "--output", dir.file("saved.wav"),
                              "--voice", std::to_string(natural), dir.file("twenty.txt")});
    if (r.status == 0) save.values.push_back(Ms(Clock::now() - start));
  }
  save.Print("--output of the 20 sentences");
  std::printf("open_jtalk command writing the 20 sentences: %.1f ms\n", commandSave);

  // A 100 MB text file read from the command line.
  {
    std::ofstream big(dir.file("big.txt"), std::ios::binary);
    std::string block;
    while (block.size() < (1 << 20)) block += twenty + "\n";
    for (int i = 0; i < 100; ++i) big << block;
  }
  TempDir place;
  const std::string bigExe = place.file("quilltalk");
  std::filesystem::copy_file(exe, bigExe);
  testing_support::WriteFile(place.file("quilltalk.ini"), "[Speech]\r\nEng=" + std::to_string(natural) + "\r\n");
  WaitForSilence(recorder, 400ms, 60s);
  const auto bigStart = Clock::now();
  ChildProcess reading({bigExe, dir.file("big.txt")});
  const auto bigHeard = recorder.WaitUntilHeard(bigStart, 20s);
  testing_support::Pump(5s);
  long peakKb = -1;
  {
    std::ifstream status("/proc/" + std::to_string(reading.pid()) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmHWM:", 0) == 0) peakKb = std::stol(line.substr(6));
  }
  ::kill(reading.pid(), SIGTERM);
  reading.Wait(10s);
  std::printf("100 MB text file: first sound after %.1f ms; peak memory after 5 s of reading %ld MB\n",
              bigHeard ? Ms(*bigHeard - bigStart) : -1.0, peakKb / 1024);
}

}  // namespace
