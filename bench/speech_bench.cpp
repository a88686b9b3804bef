// Speech engine figures, printed side by side (not a test: nothing is judged
// here). Runs inside scripts/desktop-env.sh, started by bench/run.sh:
//  - the first Japanese reading after start (the dictionary loads in the
//    background once the voice is chosen) against the next ones;
//  - copy -> first sound: another program takes the clipboard (timed from the
//    moment the X server carries that out) and the reader window reads the
//    text, against the espeak-ng command speaking the same text, interleaved,
//    and the lag of the word position behind the sound; on the desktop's
//    PulseAudio and on a PipeWire server of the bench's own, in one run;
//  - time from Speak to the first sound at the null sink's monitor, against
//    the espeak-ng command speaking the same text;
//  - how long Speak takes to return on a 10 MB text, and how much resident
//    memory grows while that text is read for 30 s;
//  - the delay from a pitch change to the first changed samples heard, during
//    a text of one sentence;
//  - CPU time and wake-ups of the process while a reading is paused for 30 s,
//    against 30 s idle.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/Unit1.h"
#include "bench/figures.h"
#include "platform/files/executable.h"
#include "speech/mSpeech.h"
#include "tests/support/own_sound_server.h"
#include "tests/support/process.h"
#include "tests/support/sink_recorder.h"
#include "tests/support/testing.h"
#include "tests/support/x11.h"

namespace {

using bench::Median;
using bench::Ms;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::Pump;
using testing_support::SinkRecorder;
using testing_support::WaitUntil;

constexpr char kText[] = "Hello, this is a test of the speech engine.";
constexpr int kRuns = 11;
constexpr int kSilence = 300;

long ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// The time `espeak-ng "<text>"` takes from its start to its first sound.
std::optional<double> EspeakNgFirstSound(SinkRecorder& recorder, const std::string& text) {
  const auto start = Clock::now();
  testing_support::Process command({"espeak-ng", text});
  if (!command.started()) return std::nullopt;
  command.Wait(std::chrono::hours(1));
  Pump(300ms);
  if (auto first = recorder.FirstSoundAfter(start, kSilence)) return Ms(*first - start);
  return std::nullopt;
}

// First in this file: it needs a process in which Japanese has not been spoken.
TEST(SpeechBench, FirstJapaneseReadingAfterStart) {
  ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run through bench/run.sh";
  SinkRecorder recorder;
  ASSERT_TRUE(recorder.WaitUntilRecording());
  Pump(2s);
  TMSpeech speech(nullptr);
  int stops = 0;
  speech.OnStop = [&](TObject*) { ++stops; };
  const auto selecting = Clock::now();
  speech.SelectEngine("Japanese");
  const double selectMs = Ms(Clock::now() - selecting);
  ASSERT_TRUE(speech.EngineSelected());
  // 今日は良い天気です。
  speech.Text().Add(
      "\xE4\xBB\x8A\xE6\x97\xA5\xE3\x81\xAF\xE8\x89\xAF\xE3\x81\x84\xE5\xA4\xA9\xE6\xB0\x97"
      "\xE3\x81\xA7\xE3\x81\x99\xE3\x80\x82");
  // As at start: the saved voice is chosen as the window comes up, and a copy follows a little later.
  Pump(300ms);
  std::vector<double> times;
  for (int i = 0; i < 6; ++i) {
    const auto start = Clock::now();
    speech.Speak();
    if (!WaitUntil([&] { return stops == i + 1; }, 20s)) break;
    if (auto first = recorder.FirstSoundAfter(start, kSilence)) times.push_back(Ms(*first - start));
    Pump(400ms);
  }
  ASSERT_FALSE(times.empty());
  std::printf("\nSelectEngine(\"Japanese\") returned in %.1f ms (the dictionary loads meanwhile)\n", selectMs);
  std::printf("first Japanese reading after start: first sound %.1f ms after Speak; the next ones: median %.1f ms\n",
              times[0], Median(std::vector<double>(times.begin() + 1, times.end())));
}

// Copy -> first sound and word-position lag on the sound server PULSE_SERVER
// names, against the espeak-ng command on the same server.
struct ServerFigures {
  double copy = -1, command = -1, wordLag = -1, worstWordLag = -1;
  std::size_t copyRuns = 0, commandRuns = 0, words = 0;
};

ServerFigures MeasureOnTheCurrentServer() {
  ServerFigures f;
  SinkRecorder recorder;
  if (!recorder.WaitUntilRecording()) return f;
  Pump(2s);  // the sink at low latency before anything is timed
  testing_support::TempDir dir;
  platform::ScopedExecutablePath exe{dir.file("quilltalk")};
  ReaderSettings = {};
  auto form = std::make_unique<TForm1>(Application);
  Form1 = form.get();
  Pump(500ms);
  form->SetVisible(false);
  int stops = 0;
  TNotifyEvent ended = form->Speech()->OnStop;
  form->Speech()->OnStop = [&, ended](TObject* s) {
    ++stops;
    ended(s);
  };
  testing_support::ClipboardTakeoverWatch watch;
  testing_support::WriteFile(dir.file("text.txt"), kText);

  std::vector<double> ours, command;
  for (int i = 0; i < kRuns; ++i) {
    watch.Hold();
    Pump(400ms);
    const int stopsBefore = stops;
    // The other program: it takes the clipboard and serves the text until the next Hold.
    testing_support::RunShell("xclip -selection clipboard " + dir.file("text.txt") + " >/dev/null 2>&1");
    if (!WaitUntil([&] { return stops > stopsBefore; }, 20s)) continue;
    const auto taken = watch.TakenAt();
    if (!taken) continue;
    if (auto first = recorder.FirstSoundAfter(*taken, kSilence)) ours.push_back(Ms(*first - *taken));
    Pump(300ms);
    if (auto ms = EspeakNgFirstSound(recorder, kText)) command.push_back(*ms);
  }
  watch.Hold();
  f.copy = Median(ours), f.command = Median(command);
  f.copyRuns = ours.size(), f.commandRuns = command.size();

  // Word-position lag: words between pauses, each one's first sound against
  // the moment the component reports it (polled every millisecond).
  const std::string words = "One. Two. Three. Four. Five. Six.";
  std::vector<std::uint32_t> starts;
  for (std::size_t i = 0; i < words.size(); ++i)
    if (i == 0 || words[i - 1] == ' ') starts.push_back(static_cast<std::uint32_t>(i));
  std::vector<double> lags;
  for (int run = 0; run < 3; ++run) {
    Pump(400ms);
    TMSpeech* speech = form->Speech();
    speech->Text().Clear();
    speech->Text().Add(words);
    const int stopsBefore = stops;
    const auto from = Clock::now();
    speech->Speak();
    // In order: until its first word the component still gives the last
    // reading's last one.
    std::vector<std::optional<Clock::time_point>> reported(starts.size());
    std::size_t next = 0;
    while (stops == stopsBefore && Clock::now() - from < 20s) {
      Pump(1ms);
      const DWORD at = speech->WordPosition();
      if (next < starts.size() && at == starts[next]) reported[next++] = Clock::now();
    }
    Pump(300ms);
    const auto onsets = recorder.SoundOnsetsBetween(from, Clock::now(), kSilence);
    if (onsets.size() != starts.size()) continue;  // a word heard in two bursts: no pairing
    for (std::size_t w = 0; w < starts.size(); ++w)
      if (reported[w]) lags.push_back(Ms(*reported[w] - onsets[w]));
  }
  f.words = lags.size();
  f.wordLag = Median(lags);
  if (!lags.empty()) {
    std::vector<double> abs;
    for (double l : lags) abs.push_back(std::abs(l));
    f.worstWordLag = *std::max_element(abs.begin(), abs.end());
  }
  form.reset();
  Form1 = nullptr;
  return f;
}

TEST(SpeechBench, CopyToFirstSoundAndWordLagOnPulseAudioAndPipeWire) {
  ASSERT_TRUE(testing_support::HasDisplay()) << "run through bench/run.sh";
  ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run through bench/run.sh";
  const ServerFigures pulse = MeasureOnTheCurrentServer();
  ServerFigures pipewire;
  {
    testing_support::OwnSoundServer server(testing_support::SoundServerKind::kPipeWire);
    ASSERT_TRUE(server.Running()) << "PipeWire did not start";
    pipewire = MeasureOnTheCurrentServer();
  }
  std::printf("\nvoice: English (America) or the saved one; text \"%s\"\n", kText);
  std::printf("%-11s %32s %26s %7s %28s\n", "server", "copy -> first sound (median)", "espeak-ng command (median)",
              "ratio", "word lag (median, worst)");
  for (const auto& [name, f, target] : {std::tuple{"PulseAudio", pulse, 20}, std::tuple{"PipeWire", pipewire, 25}})
    std::printf("%-11s %11.1f ms (%2zu runs, <= %d) %16.1f ms (%2zu runs) %7.2f %12.1f ms, %5.1f ms (%zu words)\n",
                name, f.copy, f.copyRuns, target, f.command, f.commandRuns, f.command > 0 ? f.copy / f.command : -1.0,
                f.wordLag, f.worstWordLag, f.words);
  std::printf(
      "(copy timed from the clipboard's takeover at the X server; word lag: the component's report of a word "
      "less that word's first sound at the sink's monitor, target within 100 ms)\n");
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
    const auto start = Clock::now();
    testing_support::Process espeak({"espeak-ng", "-ven-us", kText});
    ASSERT_TRUE(espeak.started());
    espeak.Wait(std::chrono::hours(1));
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

// Roughly the voice's fundamental frequency of one 40 ms frame, or 0 when it is not voiced.
double FramePitchHz(const std::int16_t* frame) {
  constexpr int kFrame = SinkRecorder::kRate / 25, kMinLag = SinkRecorder::kRate / 400,
                kMaxLag = SinkRecorder::kRate / 60;
  double energy = 0;
  for (int i = 0; i < kFrame; ++i) energy += double(frame[i]) * frame[i];
  if (energy / kFrame < 1500.0 * 1500.0) return 0;
  int bestLag = 0;
  double best = 0;
  for (int lag = kMinLag; lag <= kMaxLag; ++lag) {
    double sum = 0;
    for (int i = 0; i < kFrame; ++i) sum += double(frame[i]) * frame[i + lag];
    if (sum > best) best = sum, bestLag = lag;
  }
  return bestLag && best > 0.5 * energy ? double(SinkRecorder::kRate) / bestLag : 0;
}

TEST(SpeechBench, PitchChangeToChangedSamplesDuringOneSentence) {
  ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run through bench/run.sh";
  SinkRecorder recorder;
  ASSERT_TRUE(recorder.WaitUntilRecording());
  Pump(2s);
  TMSpeech speech(nullptr);
  int stops = 0;
  speech.OnStop = [&](TObject*) { ++stops; };
  speech.SelectEngine("English (America)");
  ASSERT_TRUE(speech.EngineSelected());
  speech.Text().Add(
      "The quick brown fox jumps over the lazy dog and runs far away into the deep green forest where nobody can "
      "ever see it again");
  constexpr int kFrame = SinkRecorder::kRate / 25;
  std::vector<double> delays;
  for (int run = 0; run < 7; ++run) {
    speech.SetPitch(20);
    const auto from = Clock::now();
    speech.Speak();
    Pump(std::chrono::milliseconds(900 + 100 * run));
    speech.SetPitch(90);
    const auto changed = Clock::now();
    if (!WaitUntil([&] { return stops == run + 1; }, 20s)) break;
    // The pitch before the change, then the first voiced frame well above it.
    std::vector<double> before;
    const auto early = recorder.SamplesBetween(from, changed);
    for (std::size_t at = 0; at + 2 * kFrame < early.size(); at += kFrame)
      if (double p = FramePitchHz(&early[at])) before.push_back(p);
    const double usual = Median(before);
    const auto late = recorder.SamplesBetween(changed, Clock::now());
    for (std::size_t at = 0; usual > 0 && at + 2 * kFrame < late.size(); at += kFrame / 4)
      if (FramePitchHz(&late[at]) > usual * 1.4) {
        delays.push_back(1000.0 * static_cast<double>(at) / SinkRecorder::kRate);
        break;
      }
    Pump(300ms);
  }
  std::printf(
      "\npitch change -> first changed samples heard: median %.0f ms, worst %.0f ms over %zu runs (target "
      "<= 150 ms; frames of 40 ms, recorder chunks of ~23 ms)\n",
      Median(delays), delays.empty() ? -1.0 : *std::max_element(delays.begin(), delays.end()), delays.size());
}

struct Usage {
  double cpuMs = 0;
  long wakeups = 0;  // context switches of all threads
};

Usage ProcessUsage() {
  Usage u;
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  u.cpuMs = (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000.0 + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000.0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        u.wakeups += std::stol(line.substr(line.find(':') + 1));
  }
  return u;
}

TEST(SpeechBench, CpuWhilePausedAgainstIdle) {
  ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run through bench/run.sh";
  TMSpeech speech(nullptr);
  int stops = 0;
  speech.OnStop = [&](TObject*) { ++stops; };
  speech.SelectEngine("English (America)");
  ASSERT_TRUE(speech.EngineSelected());
  speech.Text().Add("A short text to have spoken once.");
  speech.Speak();
  ASSERT_TRUE(WaitUntil([&] { return stops == 1; }, 20s));
  Pump(1s);
  // The GUI thread sleeps meanwhile (the test harness's event loop polls), so
  // what is counted is the engine's own threads: synthesis and sound.
  auto measure = [](std::chrono::seconds length) {
    const Usage a = ProcessUsage();
    std::this_thread::sleep_for(length);
    const Usage b = ProcessUsage();
    return Usage{b.cpuMs - a.cpuMs, b.wakeups - a.wakeups};
  };
  const Usage idle = measure(30s);
  speech.Text().Clear();
  for (int i = 0; i < 50; ++i) speech.Text().Add("This reading is paused in the middle and held there for a while.");
  speech.Speak();
  Pump(1500ms);
  speech.Pause();
  Pump(500ms);
  const Usage paused = measure(30s);
  speech.Stop();
  std::printf(
      "\n30 s idle: %.1f ms CPU, %ld wake-ups; 30 s paused: %.1f ms CPU, %ld wake-ups (target: paused no "
      "more than idle)\n",
      idle.cpuMs, idle.wakeups, paused.cpuMs, paused.wakeups);
}

}  // namespace
