// A reading on a busy machine: beside busy loops at normal priority on every
// core, the program at nice 10 (a tray program is background work: desktops
// weight the programs of the window in front above it), on PulseAudio and on
// PipeWire, with the English and the Japanese voice. What the sink plays is
// compared with the same samples as the program writes them to a file
// (--output): no gap they do not have, no speech skipped. `paplay` of that file
// under the same load says what the machine allows, should it fail. The sound
// server here is the test's own.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/support/own_sound_server.h"
#include "tests/support/process.h"
#include "tests/support/program_run.h"
#include "tests/support/sink_recorder.h"
#include "tests/support/speech_gaps.h"
#include "tests/support/testing.h"
#include "tests/support/wave_reader.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::OwnSoundServer;
using testing_support::SinkRecorder;
using testing_support::SoundServerKind;
using testing_support::SpeechGaps;
using testing_support::TempDir;

constexpr int kSilence = 300;

// Threads that keep every core busy at this process's priority until the
// object goes, or for `bound` at most.
class BusyLoops {
 public:
  explicit BusyLoops(std::chrono::seconds bound) {
    const auto until = Clock::now() + bound;
    const unsigned n = 2 * std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i)
      threads_.emplace_back([this, until] {
        volatile unsigned long spin = 0;
        while (!stop_ && Clock::now() < until)
          for (int k = 0; k < 100000; ++k) spin = spin + 1;
      });
  }
  ~BusyLoops() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }
  BusyLoops(const BusyLoops&) = delete;
  BusyLoops& operator=(const BusyLoops&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// The number --list-voices gives the voice named `name`, or -1.
int VoiceNumber(const std::string& program, const std::string& name) {
  const auto result = testing_support::RunProgram({program, "--list-voices"}, {}, 60s);
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string number, language, voice;
    std::getline(fields, number, '\t');
    std::getline(fields, language, '\t');
    std::getline(fields, voice, '\t');
    if (voice == name) return std::stoi(number);
  }
  return -1;
}

struct Case {
  SoundServerKind server;
  const char* voice;
  std::string text;
};

std::string Describe(const char* who, const SpeechGaps& g) {
  char line[200];
  std::snprintf(line, sizeof line, "%s: %.0f ms longer, longest gap %d ms (%d gaps), %.0f ms of sound missing", who,
                g.extraMs, g.longestGapMs, g.gaps, g.missingSoundMs);
  return line;
}

class SpeechUnderLoad : public ::testing::TestWithParam<std::tuple<SoundServerKind, int>> {};

// The texts: about eight seconds each.
const char* const kVoices[] = {"English (America)", "Japanese"};
const char* const kTexts[] = {
    "The quick brown fox jumps over the lazy dog. The lazy dog sleeps in the sun, and the fox runs far away "
    "into the forest. Nobody can see it any more, but the dog does not mind at all.",
    // きょうは いい てんきですね。あしたは あめが ふるそうです。かさを もって でかけましょう。
    "\xE3\x81\x8D\xE3\x82\x87\xE3\x81\x86\xE3\x81\xAF\xE3\x80\x80\xE3\x81\x84\xE3\x81\x84\xE3\x80\x80\xE3\x81"
    "\xA6\xE3\x82\x93\xE3\x81\x8D\xE3\x81\xA7\xE3\x81\x99\xE3\x81\xAD\xE3\x80\x82\xE3\x81\x82\xE3\x81\x97\xE3"
    "\x81\x9F\xE3\x81\xAF\xE3\x80\x80\xE3\x81\x82\xE3\x82\x81\xE3\x81\x8C\xE3\x80\x80\xE3\x81\xB5\xE3\x82\x8B"
    "\xE3\x81\x9D\xE3\x81\x86\xE3\x81\xA7\xE3\x81\x99\xE3\x80\x82\xE3\x81\x8B\xE3\x81\x95\xE3\x82\x92\xE3\x80"
    "\x80\xE3\x82\x82\xE3\x81\xA3\xE3\x81\xA6\xE3\x80\x80\xE3\x81\xA7\xE3\x81\x8B\xE3\x81\x91\xE3\x81\xBE\xE3"
    "\x81\x97\xE3\x82\x87\xE3\x81\x86\xE3\x80\x82\xE3\x81\x8A\xE3\x81\xB2\xE3\x82\x8B\xE3\x81\xAB\xE3\x81\xAF"
    "\xE3\x80\x80\xE3\x81\x8A\xE3\x81\xB9\xE3\x82\x93\xE3\x81\xA8\xE3\x81\x86\xE3\x82\x92\xE3\x80\x80\xE3\x81"
    "\x9F\xE3\x81\xB9\xE3\x81\xBE\xE3\x81\x99\xE3\x80\x82",
};

INSTANTIATE_TEST_SUITE_P(ServersAndVoices, SpeechUnderLoad,
                         ::testing::Combine(::testing::Values(SoundServerKind::kPulseAudio, SoundServerKind::kPipeWire),
                                            ::testing::Values(0, 1)),
                         [](const auto& info) {
                           return std::string(KindName(std::get<0>(info.param))) +
                                  (std::get<1>(info.param) ? "Japanese" : "English");
                         });

TEST_P(SpeechUnderLoad, AReadingHasNoGapThatItsSamplesDoNotHave) {
  const auto [kind, voiceIndex] = GetParam();
  OwnSoundServer server(kind);
  ASSERT_TRUE(server.Running()) << KindName(kind) << " did not start: " << server.Failure();
  TempDir dir;
  const std::string program = dir.file("quilltalk");
  std::filesystem::copy_file(QUILLTALK_BINARY_DIR "/quilltalk", program);
  const int voice = VoiceNumber(program, kVoices[voiceIndex]);
  ASSERT_GE(voice, 0) << kVoices[voiceIndex] << " is not installed";
  // The voice for the reading: the settings file beside the program.
  testing_support::WriteFile(dir.file("quilltalk.ini"), "[Speech]\r\nEng=" + std::to_string(voice) + "\r\n");
  testing_support::WriteFile(dir.file("text.txt"), kTexts[voiceIndex]);

  // The samples, as the program makes them.
  const auto saved = testing_support::RunProgram(
      {program, "--output", dir.file("whole.wav"), "--voice", std::to_string(voice), dir.file("text.txt")}, {}, 60s);
  ASSERT_EQ(saved.status, 0) << saved.err;
  testing_support::WaveFile whole;
  ASSERT_TRUE(testing_support::ReadWave(dir.file("whole.wav"), whole));
  ASSERT_EQ(whole.channels, 1);
  ASSERT_GT(whole.Seconds(), 5.0);

  SinkRecorder recorder;
  ASSERT_TRUE(recorder.WaitUntilRecording());
  testing_support::Pump(1500ms);  // the sink at a small latency before anything is measured

  // What the sink played while `argv` ran under load, against the samples.
  auto playUnderLoad = [&](const std::vector<std::string>& argv) {
    BusyLoops load(90s);
    const auto from = Clock::now();
    const auto run = testing_support::RunProgram(argv, {}, 60s);
    const auto to = Clock::now();
    EXPECT_EQ(run.status, 0) << argv[2] << ": " << run.err;
    EXPECT_TRUE(recorder.WaitUntilRecordedTo(to));
    return testing_support::CompareWithSamples(recorder.SamplesBetween(from, to), SinkRecorder::kRate,
                                               whole.samples, whole.rate, kSilence);
  };
  const SpeechGaps ours = playUnderLoad({"nice", "-n", "10", program, dir.file("text.txt")});
  std::printf("%s\n", Describe("quilltalk", ours).c_str());
  ASSERT_TRUE(ours.heard) << "nothing was heard";
  EXPECT_GT(ours.extraMs, -100) << "the reading was cut short";
  if (ours.extraMs <= 50 && ours.longestGapMs <= 40 && ours.missingSoundMs <= 100) return;

  // Beyond what a reading may lose: what does the machine allow the same
  // samples played by paplay, with its two seconds in the server's buffer?
  const SpeechGaps paplay = playUnderLoad({"nice", "-n", "10", "paplay", dir.file("whole.wav")});
  std::printf("%s\n", Describe("paplay", paplay).c_str());
  EXPECT_LE(ours.extraMs, std::max(0.0, paplay.extraMs) + 50) << Describe("paplay", paplay);
  EXPECT_LE(ours.longestGapMs, std::max(40, paplay.longestGapMs)) << Describe("paplay", paplay);
  EXPECT_LE(ours.missingSoundMs, std::max(0.0, paplay.missingSoundMs) + 100) << Describe("paplay", paplay);
}

}  // namespace
