// Speech engine figures, printed side by side (not a test: nothing is judged
// here). Runs inside scripts/desktop-env.sh, started by bench/run.sh:
//  - time from Speak to the first sound at the null sink's monitor, against
//    the espeak-ng command speaking the same text;
//  - how long Speak takes to return on a 10 MB text, and how much resident
//    memory grows while that text is read for 30 s.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/testing.h"
#include "speech/mSpeech.h"
#include "tests/support/sink_recorder.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::testing::Pump;
using platform::testing::WaitUntil;
using speech_testing::SinkRecorder;

constexpr char kText[] = "Hello, this is a test of the speech engine.";
constexpr int kRuns = 11;
constexpr int kSilence = 300;

double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

long ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

TEST(SpeechBench, FirstSoundAfterSpeakAgainstTheEspeakNgCommand) {
  ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run through bench/run.sh";
  SinkRecorder recorder;
  ASSERT_TRUE(recorder.WaitUntilRecording());

  TMSpeech speech(nullptr);
  int stops = 0;
  speech.OnStop = [&](TObject*) { ++stops; };
  speech.SelectEngine("English (America)");
  ASSERT_TRUE(speech.EngineSelected());
  speech.Text().Add(kText);

  std::vector<double> ours, command;
  for (int i = 0; i < kRuns; ++i) {
    Pump(400ms);
    const auto start = Clock::now();
    speech.Speak();
    ASSERT_TRUE(WaitUntil([&] { return stops == i + 1; }, 20s));
    if (auto first = recorder.FirstSoundAfter(start, kSilence)) ours.push_back(Ms(*first - start));
  }
  for (int i = 0; i < kRuns; ++i) {
    Pump(400ms);
    pid_t pid = -1;
    std::string program = "espeak-ng", voice = "-ven-us", text = kText;
    char* argv[] = {program.data(), voice.data(), text.data(), nullptr};
    const auto start = Clock::now();
    ASSERT_EQ(posix_spawnp(&pid, "espeak-ng", nullptr, nullptr, argv, environ), 0);
    waitpid(pid, nullptr, 0);
    Pump(300ms);
    if (auto first = recorder.FirstSoundAfter(start, kSilence)) command.push_back(Ms(*first - start));
  }
  const double a = Median(ours), b = Median(command);
  std::printf("\nfirst sound after Speak: median %.1f ms over %zu runs (target <= 60 ms)\n", a, ours.size());
  std::printf("first sound of `espeak-ng \"%s\"`: median %.1f ms over %zu runs\n", kText, b, command.size());
  std::printf("ratio: %.2f (target <= 0.5)\n", b > 0 ? a / b : -1.0);
}

TEST(SpeechBench, SpeakOnTenMegabytesAndMemoryWhileReading) {
  ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run through bench/run.sh";
  auto speech = std::make_unique<TMSpeech>(nullptr);
  speech->SelectEngine("English (America)");
  ASSERT_TRUE(speech->EngineSelected());
  const std::string line = "The quick brown fox jumps over the lazy dog, and the dog does not mind at all.";
  std::size_t bytes = 0;
  while (bytes < 10u * 1024 * 1024) {
    speech->Text().Add(line);
    bytes += line.size() + 2;
  }
  Pump(500ms);
  const long before = ResidentKb();
  const auto start = Clock::now();
  speech->Speak();
  const double speakMs = Ms(Clock::now() - start);
  long peak = before;
  const auto readingUntil = Clock::now() + 30s;
  while (Clock::now() < readingUntil) {
    Pump(250ms);
    peak = std::max(peak, ResidentKb());
  }
  const DWORD reached = speech->WordPosition();
  speech->Stop();
  std::printf("\nSpeak on %.1f MB of text returned in %.1f ms (target < 100 ms)\n", bytes / 1048576.0, speakMs);
  std::printf("resident memory: %.1f MB before Speak, peak %.1f MB while reading 30 s: grew %.1f MB (target < 30 MB)\n",
              before / 1024.0, peak / 1024.0, (peak - before) / 1024.0);
  std::printf("reading reached byte %u of the text in 30 s\n", static_cast<unsigned>(reached));
}

}  // namespace
