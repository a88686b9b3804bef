// The natural Japanese voice (Open JTalk) on the test desktop's sound server,
// as recorded from the sink: a reading heard and ended with its end, the word
// being heard, Pause and Resume, Stop, a pitch change while reading, and a
// long text without a full stop heard from its start.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "speech/mSpeech.h"
#include "tests/support/sink_recorder.h"
#include "tests/support/speech_sound.h"
#include "tests/support/testing.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::HoldsFor;
using testing_support::PitchHz;
using testing_support::Pump;
using testing_support::WaitUntil;

constexpr char kVoice[] = "日本語 – Open JTalk (nitech m001, 男性)";

std::string Sentences(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += "今日は良い天気ですね。明日は、雨が降るでしょう。";
  return text;
}

class OpenJTalkSound : public testing_support::SpeechSoundTest {
 protected:
  OpenJTalkSound() : SpeechSoundTest(kVoice) {}
  void SetUp() override {
    ASSERT_EQ(access("/usr/bin/open_jtalk", X_OK), 0) << "Open JTalk is not installed (scripts/setup.sh --test)";
    SpeechSoundTest::SetUp();
  }

  // The word positions as they change, with when.
  std::vector<std::pair<DWORD, Clock::time_point>> FollowWords(const std::function<bool()>& until,
                                                                std::chrono::milliseconds timeout) {
    std::vector<std::pair<DWORD, Clock::time_point>> seen;
    WaitUntil(
        [&] {
          const DWORD at = speech->WordPosition();
          if (seen.empty() || seen.back().first != at) seen.emplace_back(at, Clock::now());
          return until();
        },
        timeout, 5ms);
    return seen;
  }
};

TEST_F(OpenJTalkSound, AReadingIsHeardWordByWordAndEndsWithItsEnd) {
  const std::string text = Sentences(1);
  const auto spoken = Clock::now();
  Say(text);
  const auto words = FollowWords([&] { return !stops.empty(); }, 20s);
  ASSERT_EQ(stops.size(), 1u);
  ASSERT_TRUE(recorder.WaitUntilRecordedTo(stops[0] + 300ms));
  const auto first = recorder.FirstSoundAfter(spoken, kSilence);
  ASSERT_TRUE(first) << "nothing was heard";
  EXPECT_LT(*first - spoken, 5s);  // heard at all soon; how soon is a figure of the benchmark
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_LT(std::chrono::abs(starts[0] - *first), 250ms);
  const auto last = recorder.LastSoundBefore(stops[0] + 300ms, kSilence);
  ASSERT_TRUE(last);
  EXPECT_GT(*last - *first, 2500ms);  // both sentences
  // The end comes after the pause the voice makes after a sentence (the
  // text's line break keeps it), some 450 ms.
  EXPECT_LT(std::chrono::abs(stops[0] - *last), 750ms);

  // The words go by in order, each the start of one of the text's words, and
  // the second sentence's come while it is heard, not before.
  std::vector<DWORD> positions;
  for (const auto& [at, when] : words)
    if (when >= spoken && (positions.empty() || at != positions.back())) positions.push_back(at);
  ASSERT_GE(positions.size(), 6u) << ::testing::PrintToString(positions);
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  const DWORD second = static_cast<DWORD>(text.find("明日"));
  EXPECT_NE(std::find(positions.begin(), positions.end(), second), positions.end());
  for (const auto& [at, when] : words)
    if (at == second) EXPECT_GT(when - *first, 1000ms) << "the second sentence's word came too early";
}

TEST_F(OpenJTalkSound, PauseHoldsTheSoundResumeGoesOnAndStopSilences) {
  const std::string text = Sentences(3);
  const auto said = Clock::now();
  Say(text);
  ASSERT_TRUE(recorder.WaitUntilHeard(said, 3s, kSilence));
  ASSERT_TRUE(WaitUntil([&] { return speech->WordPosition() > 0; }, 3s));
  speech->Pause();
  const auto paused = Clock::now();
  Pump(300ms);
  const DWORD position = speech->WordPosition();
  EXPECT_TRUE(HoldsFor([&] { return speech->WordPosition() == position && stops.empty(); }, 1500ms));
  speech->Resume();
  const auto resumed = Clock::now();
  ASSERT_TRUE(recorder.WaitUntilRecordedTo(resumed + 600ms));
  ASSERT_NO_FATAL_FAILURE(ExpectPausedUntilResumed(paused, resumed, 500ms));
  ASSERT_TRUE(WaitUntil([&] { return speech->WordPosition() > position; }, 5s));

  Clock::time_point stopped;
  ASSERT_NO_FATAL_FAILURE(StopAndExpectSilence(stopped));  // its end reported inside Stop
  // The next reading is heard, and ends.
  const auto again = Clock::now();
  Say("もう一度。");
  ASSERT_TRUE(WaitUntil([&] { return stops.size() == 2; }, 20s));
  EXPECT_TRUE(recorder.FirstSoundAfter(again, kSilence));
}

TEST_F(OpenJTalkSound, APitchChangeWhileReadingIsHeardSoon) {
  const auto from = Clock::now();
  Say(Sentences(3));
  ASSERT_TRUE(recorder.WaitUntilHeard(from, 3s, kSilence));
  Pump(1500ms);
  speech->SetPitch(20);  // eight half-tones up
  const auto changed = Clock::now();
  Pump(3s);
  speech->Stop();
  ASSERT_TRUE(recorder.WaitUntilRecordedTo(changed + 3s));
  const double before = PitchHz(recorder.SamplesBetween(from, changed), 50);
  const double after = PitchHz(recorder.SamplesBetween(changed + 1s, changed + 3s), 50);
  ASSERT_GT(before, 0);
  EXPECT_GT(after, before * 1.3) << before << " Hz before, " << after << " Hz from a second after the change";
}

TEST_F(OpenJTalkSound, ALongLineWithoutAFullStopIsHeardFromItsStart) {
  std::string line;
  for (int i = 0; i < 4000; ++i) line += "今日は良い天気で明日は雨";  // 144 KB without a full stop
  const auto said = Clock::now();
  Say(line);
  // Its first phrase, not the whole line, is made before it is heard (the
  // time it takes is a figure of the benchmark).
  ASSERT_TRUE(recorder.WaitUntilHeard(said, 15s, kSilence));
  // It goes on: more words after the first.
  ASSERT_TRUE(WaitUntil([&] { return speech->WordPosition() > 60; }, 10s));
  speech->Stop();
  EXPECT_EQ(stops.size(), 1u);
}

}  // namespace
