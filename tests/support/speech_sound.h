#pragma once
// Tests of a voice as the test sound server plays it: a TMSpeech on that voice,
// the sink recorder, when each reading's start and end were reported, and the
// checks that Pause and Stop are heard as silence. Needs scripts/desktop-env.sh.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "speech/mSpeech.h"
#include "tests/support/sink_recorder.h"

namespace testing_support {

class SpeechSoundTest : public ::testing::Test {
 protected:
  using Clock = std::chrono::steady_clock;
  static constexpr int kSilence = 300;  // peak sample level below which a stretch counts as silent

  explicit SpeechSoundTest(std::string voice) : voice_(std::move(voice)) {}

  void SetUp() override {
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run inside scripts/desktop-env.sh";
    ASSERT_TRUE(recorder.WaitUntilRecording());
    speech->OnStart = [this](TObject*) { starts.push_back(Clock::now()); };
    speech->OnStop = [this](TObject*) { stops.push_back(Clock::now()); };
    speech->SelectEngine(voice_);
    ASSERT_TRUE(speech->EngineSelected());
  }

  void Say(const std::string& text) {
    speech->Text().Clear();
    speech->Text().Add(text);
    speech->Speak();
  }

  // After a Pause at `paused` and a Resume at `resumed`, once what was played
  // then is recorded: nothing heard from 150 ms after the pause until the
  // resume, and sound again within `backWithin` of the resume.
  void ExpectPausedUntilResumed(Clock::time_point paused, Clock::time_point resumed,
                                std::chrono::milliseconds backWithin) {
    EXPECT_LT(recorder.PeakBetween(paused + std::chrono::milliseconds(150), resumed), kSilence) << "sound while paused";
    const std::optional<Clock::time_point> back = recorder.FirstSoundAfter(resumed, kSilence);
    ASSERT_TRUE(back);
    EXPECT_LT(*back - resumed, backWithin);
  }

  // Stops the one reading under way: its end is reported inside Stop, and
  // nothing is heard from 80 ms after it (50 ms for the sound to stop, 30 ms
  // for the recorded chunk it ends in) for the next 620 ms. `stopped` gets
  // when Stop was called.
  void StopAndExpectSilence(Clock::time_point& stopped) {
    speech->Stop();
    stopped = Clock::now();
    ASSERT_EQ(stops.size(), 1u);
    ASSERT_TRUE(recorder.WaitUntilRecordedTo(stopped + std::chrono::milliseconds(700)));
    EXPECT_LT(recorder.PeakBetween(stopped + std::chrono::milliseconds(80), stopped + std::chrono::milliseconds(700)),
              kSilence)
        << "sound after Stop";
  }

  SinkRecorder recorder;
  std::unique_ptr<TMSpeech> speech = std::make_unique<TMSpeech>(nullptr);
  std::vector<Clock::time_point> starts, stops;

 private:
  std::string voice_;
};

// Roughly the voice's fundamental frequency in Hz over the voiced stretches of
// `samples` (none lower than `lowestHz`): the median of each 40 ms frame's
// autocorrelation peak.
inline double PitchHz(const std::vector<std::int16_t>& samples, int lowestHz) {
  const int kFrame = SinkRecorder::kRate / 25, kMinLag = SinkRecorder::kRate / 400,
            kMaxLag = SinkRecorder::kRate / lowestHz;
  std::vector<double> pitches;
  for (std::size_t at = 0; at + kFrame + kMaxLag < samples.size(); at += kFrame) {
    double energy = 0;
    for (int i = 0; i < kFrame; ++i) energy += double(samples[at + i]) * samples[at + i];
    if (energy / kFrame < 1500.0 * 1500.0) continue;  // silence or a quiet consonant
    int bestLag = 0;
    double best = 0;
    for (int lag = kMinLag; lag <= kMaxLag; ++lag) {
      double sum = 0;
      for (int i = 0; i < kFrame; ++i) sum += double(samples[at + i]) * samples[at + i + lag];
      if (sum > best) best = sum, bestLag = lag;
    }
    if (bestLag && best > 0.5 * energy) pitches.push_back(double(SinkRecorder::kRate) / bestLag);
  }
  if (pitches.empty()) return 0;
  std::sort(pitches.begin(), pitches.end());
  return pitches[pitches.size() / 2];
}

}  // namespace testing_support
