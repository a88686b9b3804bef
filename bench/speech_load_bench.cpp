// A long reading on an idle and on a busy machine, on PulseAudio and on
// PipeWire (servers of the bench's own), printed as one table (not a test:
// nothing is judged here). Runs inside scripts/desktop-env.sh, started by
// bench/run.sh:
//  - extra silence and the longest gap of a 60 s reading heard at the sink
//    against the samples it was played from, for the program reading a file
//    at nice 10, for `espeak-ng` reading the same text and for `paplay` of
//    the program's own samples (--output), idle and beside busy loops on
//    every core (at normal priority);
//  - the program's end after its last sound (the command-line run's exit);
//  - Stop and Pause -> silence, a pitch and a volume change -> heard, with the
//    component in this process.
// Copy -> first sound is in speech_bench.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/figures.h"
#include "speech/mSpeech.h"
#include "tests/support/own_sound_server.h"
#include "tests/support/process.h"
#include "tests/support/sink_recorder.h"
#include "tests/support/speech_gaps.h"
#include "tests/support/testing.h"
#include "tests/support/wave_reader.h"

namespace {

using bench::Median;
using bench::Ms;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::OwnSoundServer;
using testing_support::Pump;
using testing_support::SinkRecorder;
using testing_support::SoundServerKind;
using testing_support::SpeechGaps;
using testing_support::TempDir;
using testing_support::WaitUntil;

constexpr int kSilence = 300;

class BusyLoops {
 public:
  BusyLoops() {
    const unsigned n = 2 * std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i)
      threads_.emplace_back([this] {
        volatile unsigned long spin = 0;
        while (!stop_)
          for (int k = 0; k < 100000; ++k) spin = spin + 1;
      });
  }
  ~BusyLoops() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

std::string LoadAverage() {
  std::string s = testing_support::ReadFile("/proc/loadavg");
  return s.substr(0, s.find(' '));
}

std::string LongText(int sentences) {
  std::string text;
  for (int i = 0; i < sentences; ++i)
    text += "The quick brown fox jumps over the lazy dog number " + std::to_string(i) +
            ", and the dog does not mind at all. ";
  return text;
}

struct Row {
  std::string server, load, player;
  SpeechGaps gaps;
  double endMs = -1;  // process end after its last sound
  std::string loadAverage;
};

// Plays `argv` to its end, recorded; compares with `samples`.
Row Play(SinkRecorder& recorder, const std::vector<std::string>& argv, const testing_support::WaveFile& samples) {
  Row row;
  const auto from = Clock::now();
  testing_support::Process process(argv, {.out = testing_support::Stream::Null(), .err = testing_support::Stream::Null()});
  const auto status = process.Wait(180s);
  const auto to = Clock::now();
  recorder.WaitUntilRecordedTo(to);
  row.loadAverage = LoadAverage();
  row.gaps = testing_support::CompareWithSamples(recorder.SamplesBetween(from, to), SinkRecorder::kRate,
                                                 samples.samples, samples.rate, kSilence);
  if (auto last = recorder.LastSoundBefore(to, kSilence); last && status == 0) row.endMs = Ms(to - *last);
  return row;
}

struct Reactions {
  std::vector<double> stop, pause, pitch, volume, end;
};

// Stop and Pause -> silence, pitch and volume changes -> heard, and the end
// notification after the last sound, with the component in this process.
void MeasureReactions(SinkRecorder& recorder, Reactions& r) {
  TMSpeech speech(nullptr);
  int stops = 0;
  Clock::time_point stoppedAt;
  speech.OnStop = [&](TObject*) {
    ++stops;
    stoppedAt = Clock::now();
  };
  speech.SelectEngine("English (America)");
  if (!speech.EngineSelected()) return;
  const std::string text = LongText(3);
  auto say = [&] {
    speech.Text().Clear();
    speech.Text().Add(text);
    const auto at = Clock::now();
    speech.Speak();
    return recorder.WaitUntilHeard(at, 5s, kSilence).has_value();
  };
  auto silentAfter = [&](Clock::time_point at) -> double {
    recorder.WaitUntilRecordedTo(at + 600ms);
    auto last = recorder.LastSoundBefore(at + 600ms, kSilence);
    return last && *last > at ? Ms(*last - at) : 0.0;
  };
  for (int run = 0; run < 4; ++run) {
    if (!say()) continue;
    Pump(std::chrono::milliseconds(1200 + 97 * run));
    speech.Stop();
    r.stop.push_back(silentAfter(Clock::now()));

    if (!say()) continue;
    Pump(std::chrono::milliseconds(1200 + 97 * run));
    speech.Pause();
    r.pause.push_back(silentAfter(Clock::now()));
    speech.Resume();
    // Volume: the first 20 ms frame after the change whose peak is a third of
    // the loudest frame before it... of the frames with sound.
    Pump(800ms);
    {
      const auto before = recorder.SamplesBetween(Clock::now() - 600ms, Clock::now());
      int loud = 0;
      for (auto s : before) loud = std::max(loud, std::abs(int(s)));
      speech.SetVolume(5);  // percent
      const auto changed = Clock::now();
      recorder.WaitUntilRecordedTo(changed + 600ms);
      const auto after = recorder.SamplesBetween(changed, changed + 600ms);
      // Heard once no 20 ms frame is louder than a quarter of before.
      const std::size_t frame = SinkRecorder::kRate / 50;
      std::size_t lastLoud = 0;
      for (std::size_t at = 0; at + frame <= after.size(); at += frame) {
        int peak = 0;
        for (std::size_t i = at; i < at + frame; ++i) peak = std::max(peak, std::abs(int(after[i])));
        if (peak > loud / 4) lastLoud = at + frame;
      }
      if (loud > 1000) r.volume.push_back(1000.0 * double(lastLoud) / SinkRecorder::kRate);
      speech.SetVolume(100);
    }
    // The end notification after the last sound.
    const int before = stops;
    if (WaitUntil([&] { return stops > before; }, 60s)) {
      recorder.WaitUntilRecordedTo(stoppedAt + 300ms);
      if (auto last = recorder.LastSoundBefore(stoppedAt + 300ms, kSilence)) r.end.push_back(Ms(stoppedAt - *last));
    }
    Pump(300ms);
  }
  // Pitch: the first voiced frame well above the pitch before the change.
  speech.Text().Clear();
  speech.Text().Add(
      "The quick brown fox jumps over the lazy dog and runs far away into the deep green forest where nobody can "
      "ever see it again");
  constexpr int kFrame = SinkRecorder::kRate / 25, kMinLag = SinkRecorder::kRate / 400,
                kMaxLag = SinkRecorder::kRate / 60;
  auto pitchOf = [&](const std::int16_t* f) {
    double energy = 0;
    for (int i = 0; i < kFrame; ++i) energy += double(f[i]) * f[i];
    if (energy / kFrame < 1500.0 * 1500.0) return 0.0;
    int bestLag = 0;
    double best = 0;
    for (int lag = kMinLag; lag <= kMaxLag; ++lag) {
      double sum = 0;
      for (int i = 0; i < kFrame; ++i) sum += double(f[i]) * f[i + lag];
      if (sum > best) best = sum, bestLag = lag;
    }
    return bestLag && best > 0.5 * energy ? double(SinkRecorder::kRate) / bestLag : 0.0;
  };
  for (int run = 0; run < 4; ++run) {
    speech.SetPitch(20);
    const int before = stops;
    const auto from = Clock::now();
    speech.Speak();
    Pump(std::chrono::milliseconds(900 + 100 * run));
    speech.SetPitch(90);
    const auto changed = Clock::now();
    if (!WaitUntil([&] { return stops > before; }, 20s)) break;
    std::vector<double> pitches;
    const auto early = recorder.SamplesBetween(from, changed);
    for (std::size_t at = 0; at + 2 * kFrame < early.size(); at += kFrame)
      if (double p = pitchOf(&early[at])) pitches.push_back(p);
    const double usual = Median(pitches);
    const auto late = recorder.SamplesBetween(changed, Clock::now());
    for (std::size_t at = 0; usual > 0 && at + 2 * kFrame < late.size(); at += kFrame / 4)
      if (pitchOf(&late[at]) > usual * 1.4) {
        r.pitch.push_back(1000.0 * static_cast<double>(at) / SinkRecorder::kRate);
        break;
      }
    Pump(300ms);
  }
  speech.SetPitch(50);
}

std::string Figures(const std::vector<double>& v) {
  if (v.empty()) return "no figures";
  char line[80];
  std::snprintf(line, sizeof line, "median %5.0f ms, worst %5.0f ms (%zu)", Median(v), *std::max_element(v.begin(), v.end()),
                v.size());
  return line;
}

TEST(SpeechLoadBench, ALongReadingIdleAndBusyOnBothServers) {
  ASSERT_TRUE(testing_support::HasDisplay()) << "run through bench/run.sh";
  TempDir dir;
  const std::string program = dir.file("quilltalk");
  std::filesystem::copy_file(QUILLTALK_BINARY_DIR "/quilltalk", program);
  int voice = -1;
  {
    testing_support::RunShell(program + " --list-voices > " + dir.file("voices.txt"));
    std::istringstream lines(testing_support::ReadFile(dir.file("voices.txt")));
    for (std::string line; std::getline(lines, line);)
      if (line.find("\tEnglish (America)\t") != std::string::npos) voice = std::stoi(line);
  }
  ASSERT_GE(voice, 0);
  testing_support::WriteFile(dir.file("quilltalk.ini"), "[Speech]\r\nEng=" + std::to_string(voice) + "\r\n");
  testing_support::WriteFile(dir.file("text.txt"), LongText(11));  // about 60 s
  ASSERT_EQ(testing_support::RunShell(program + " --output " + dir.file("ours.wav") + " --voice " +
                                      std::to_string(voice) + " " + dir.file("text.txt")),
            0);
  ASSERT_EQ(testing_support::RunShell("espeak-ng -v en-us -f " + dir.file("text.txt") + " -w " + dir.file("espeak.wav")),
            0);
  testing_support::WaveFile ours, espeak;
  ASSERT_TRUE(testing_support::ReadWave(dir.file("ours.wav"), ours));
  ASSERT_TRUE(testing_support::ReadWave(dir.file("espeak.wav"), espeak));

  std::vector<Row> rows;
  std::vector<std::pair<std::string, Reactions>> reactions;
  for (SoundServerKind kind : {SoundServerKind::kPulseAudio, SoundServerKind::kPipeWire}) {
    OwnSoundServer server(kind);
    ASSERT_TRUE(server.Running()) << server.Failure();
    SinkRecorder recorder;
    ASSERT_TRUE(recorder.WaitUntilRecording());
    Pump(2s);
    for (bool busy : {false, true}) {
      std::unique_ptr<BusyLoops> load;
      if (busy) load = std::make_unique<BusyLoops>();
      const std::string loadName = busy ? "busy" : "idle";
      auto add = [&](const char* player, Row row) {
        row.server = KindName(kind);
        row.load = loadName;
        row.player = player;
        rows.push_back(row);
      };
      add("quilltalk", Play(recorder, {"nice", "-n", "10", program, dir.file("text.txt")}, ours));
      add("espeak-ng", Play(recorder, {"nice", "-n", "10", "espeak-ng", "-v", "en-us", "-f", dir.file("text.txt")},
                            espeak));
      add("paplay", Play(recorder, {"nice", "-n", "10", "paplay", dir.file("ours.wav")}, ours));
      Reactions r;
      MeasureReactions(recorder, r);
      reactions.emplace_back(std::string(KindName(kind)) + ", " + loadName + " (load " + LoadAverage() + ")", r);
    }
  }
  std::printf("\nA %.0f s reading heard at the sink against its own samples (players at nice 10; busy: %u busy loops "
              "at normal priority)\n",
              ours.Seconds(), 2 * std::max(1u, std::thread::hardware_concurrency()));
  std::printf("%-11s %-5s %-10s %12s %13s %6s %14s %6s\n", "server", "load", "player", "extra (ms)", "longest gap",
              "gaps", "end after last", "load");
  for (const Row& r : rows)
    std::printf("%-11s %-5s %-10s %12.0f %10d ms %6d %11.0f ms %6s\n", r.server.c_str(), r.load.c_str(),
                r.player.c_str(), r.gaps.extraMs, r.gaps.longestGapMs, r.gaps.gaps, r.endMs, r.loadAverage.c_str());
  std::printf("\nWith the component in this process (nice 0):\n");
  for (const auto& [what, r] : reactions) {
    std::printf("%s\n", what.c_str());
    std::printf("  Stop -> silence:            %s (target <= 50 ms)\n", Figures(r.stop).c_str());
    std::printf("  Pause -> silence:           %s (target <= 50 ms)\n", Figures(r.pause).c_str());
    std::printf("  pitch change -> heard:      %s (target <= 150 ms; 40 ms frames)\n", Figures(r.pitch).c_str());
    std::printf("  volume change -> heard:     %s (target <= 150 ms; 20 ms frames)\n", Figures(r.volume).c_str());
    std::printf("  last sound -> end reported: %s (target: median <= 500 ms, worst <= 1 s)\n", Figures(r.end).c_str());
  }
  std::printf("(silence: the last sound at the sink's monitor after the call, chunks of ~23 ms)\n");
}

}  // namespace
