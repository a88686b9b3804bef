// The espeak-ng engine on the test sound server: what TMSpeech's readings
// really sound like at the null sink's monitor. Needs scripts/desktop-env.sh.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "speech/mSpeech.h"
#include "tests/support/process.h"
#include "tests/support/sink_recorder.h"
#include "tests/support/speech_sound.h"
#include "tests/support/testing.h"
#include "tests/support/wave_reader.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::HoldsFor;
using testing_support::PitchHz;
using testing_support::Pump;
using testing_support::Silences;
using testing_support::SinkRecorder;
using testing_support::WaitUntil;

std::string LongText(int sentences) {
  std::string text;
  for (int i = 0; i < sentences; ++i)
    text += "The quick brown fox jumps over the lazy dog number " + std::to_string(i) + ". ";
  return text;
}

class EspeakSound : public testing_support::SpeechSoundTest {
 protected:
  EspeakSound() : SpeechSoundTest("English (America)") {}
};

TEST_F(EspeakSound, SpeechIsHeardRightAfterSpeakAndItsEndIsReportedWhenHeard) {
  const auto spoken = Clock::now();
  Say("Hello world. This is the speech engine speaking.");
  ASSERT_TRUE(WaitUntil([&] { return !stops.empty(); }, 20s));
  ASSERT_TRUE(recorder.WaitUntilRecordedTo(stops[0] + 300ms));

  const auto first = recorder.FirstSoundAfter(spoken, kSilence);
  ASSERT_TRUE(first) << "nothing was heard";
  EXPECT_LT(*first - spoken, 500ms);
  ASSERT_EQ(starts.size(), 1u);
  ASSERT_EQ(stops.size(), 1u);
  // The start is reported around the first sound, the end around the last.
  EXPECT_LT(std::chrono::abs(starts[0] - *first), 250ms);
  const auto last = recorder.LastSoundBefore(stops[0] + 300ms, kSilence);
  ASSERT_TRUE(last);
  EXPECT_GT(*last - *first, 1500ms);  // the whole text, not a blip
  EXPECT_LT(std::chrono::abs(stops[0] - *last), 300ms);
  EXPECT_EQ(speech->WordPosition(), std::string("Hello world. This is the speech engine ").size());
}

TEST_F(EspeakSound, PauseSilencesUntilResumeAndNoWordIsLost) {
  // A reference: the same text straight through.
  const std::string text = LongText(2);
  auto t0 = Clock::now();
  Say(text);
  ASSERT_TRUE(WaitUntil([&] { return stops.size() == 1; }, 30s));
  // What was played by then may still be on its way to the recorder.
  const auto ended = Clock::now();
  ASSERT_TRUE(recorder.WaitUntilRecordedTo(ended));
  const double straight = recorder.SoundSecondsBetween(t0, ended, kSilence);
  const DWORD lastWord = speech->WordPosition();
  ASSERT_GT(straight, 3.0);

  auto t1 = Clock::now();
  Say(text);
  // Paused in the middle of the first sentence (the position still stands at
  // the last reading's end until this one's first word).
  ASSERT_TRUE(WaitUntil(
      [&] {
        const DWORD at = speech->WordPosition();
        return at >= text.find("jumps") && at < text.find("number");
      },
      10s));
  speech->Pause();
  const auto paused = Clock::now();
  // The word heard just before the pause may still be on its way; after it,
  // no word goes by while paused.
  Pump(300ms);
  const DWORD positionWhilePaused = speech->WordPosition();
  EXPECT_TRUE(HoldsFor([&] { return speech->WordPosition() == positionWhilePaused; }, 1700ms))
      << positionWhilePaused << " then " << speech->WordPosition();
  speech->Resume();
  const auto resumed = Clock::now();
  ASSERT_TRUE(WaitUntil([&] { return stops.size() == 2; }, 30s));
  const auto endedAgain = Clock::now();
  ASSERT_TRUE(recorder.WaitUntilRecordedTo(endedAgain));

  ASSERT_NO_FATAL_FAILURE(ExpectPausedUntilResumed(paused, resumed, 400ms));
  // Everything was said: as much sound as straight through, and the last word reached.
  const double withPause = recorder.SoundSecondsBetween(t1, endedAgain, kSilence);
  EXPECT_NEAR(withPause, straight, 0.15 * straight);
  EXPECT_EQ(speech->WordPosition(), lastWord);
}

TEST_F(EspeakSound, StopSilencesAtOnceAndTheNextReadingStartsCleanly) {
  const auto said = Clock::now();
  Say(LongText(20));
  ASSERT_TRUE(recorder.WaitUntilHeard(said, 2s, kSilence));
  ASSERT_TRUE(WaitUntil([&] { return speech->WordPosition() > 0; }, 2s));
  Clock::time_point stopped;
  ASSERT_NO_FATAL_FAILURE(StopAndExpectSilence(stopped));
  // The end of the cut reading is reported inside Stop.
  EXPECT_LT(stops[0] - stopped, 0ms);

  // Stop then Speak: the new text is heard, and only its own end is reported.
  const auto again = Clock::now();
  Say("And now something else.");
  ASSERT_TRUE(WaitUntil([&] { return stops.size() == 2; }, 20s));
  ASSERT_TRUE(recorder.FirstSoundAfter(again, kSilence));
  EXPECT_TRUE(HoldsFor([&] { return stops.size() == 2; }, 300ms)) << stops.size() << " ends";
}

// The silences between sentences, at a paragraph break and after a clause, as
// heard, against what the espeak-ng command makes of the same text in one go.
TEST_F(EspeakSound, PausesAreTheVoicesOwnAsWhenTheWholeTextIsReadAtOnce) {
  struct Case {
    const char* voice;    // mode name
    const char* command;  // espeak-ng's name of the same voice
    std::string text;
  };
  const Case cases[] = {
      {"English (America)", "en-us",
       "The quick brown fox jumps over the lazy dog. The lazy dog sleeps in the sun. Then it wakes up."},
      {"English (America)", "en-us", "First line here.\r\n\r\nSecond paragraph here!\r\nOne, two, three and four."},
      // こんにちは。さようなら、ありがとう。またね
      {"Japanese", "ja",
       "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF\xE3\x80\x82\xE3\x81\x95\xE3\x82\x88"
       "\xE3\x81\x86\xE3\x81\xAA\xE3\x82\x89\xE3\x80\x81\xE3\x81\x82\xE3\x82\x8A\xE3\x81\x8C\xE3\x81\xA8"
       "\xE3\x81\x86\xE3\x80\x82\xE3\x81\xBE\xE3\x81\x9F\xE3\x81\xAD"},
  };
  testing_support::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    testing_support::WriteFile(dir.file("text.txt"), c.text);
    ASSERT_EQ(testing_support::RunShell("espeak-ng -v " + std::string(c.command) + " -f " + dir.file("text.txt") +
                                        " -w " + dir.file("whole.wav")),
              0);
    testing_support::WaveFile whole;
    ASSERT_TRUE(testing_support::ReadWave(dir.file("whole.wav"), whole));
    const std::vector<int> expected = Silences(whole.samples, whole.rate);
    ASSERT_FALSE(expected.empty());

    speech->SelectEngine(c.voice);
    ASSERT_TRUE(speech->EngineSelected());
    auto matches = [&](const std::vector<int>& heard) {
      if (heard.size() != expected.size()) return false;
      for (std::size_t i = 0; i < heard.size(); ++i)
        if (std::abs(heard[i] - expected[i]) > expected[i] / 4) return false;
      return true;
    };
    // What is heard passes through the sound server in real time: where the
    // machine is so loaded that the stream runs dry for a moment, the server
    // plays a gap that is not in the speech. A fault of the pauses is there
    // at every reading, a starved machine's gap is not: a case is heard up to
    // three times.
    std::vector<int> heard;
    for (int attempt = 0; attempt < 3 && (attempt == 0 || !matches(heard)); ++attempt) {
      stops.clear();
      const auto from = Clock::now();
      Say(c.text);
      ASSERT_TRUE(WaitUntil([&] { return !stops.empty(); }, 20s));
      ASSERT_TRUE(recorder.WaitUntilRecordedTo(stops[0]));
      heard = Silences(recorder.SamplesBetween(from, stops[0] + 100ms), SinkRecorder::kRate);
    }
    ASSERT_EQ(heard.size(), expected.size())
        << ::testing::PrintToString(heard) << " against " << ::testing::PrintToString(expected);
    for (std::size_t i = 0; i < heard.size(); ++i) EXPECT_NEAR(heard[i], expected[i], expected[i] / 4) << i;
  }
}

TEST_F(EspeakSound, AVolumeChangeIsHeardInTheSamples) {
  const auto said = Clock::now();
  Say(LongText(20));
  const auto loudFrom = recorder.WaitUntilHeard(said, 2s, kSilence);
  ASSERT_TRUE(loudFrom);
  // A stretch of 1.5 s at each level.
  ASSERT_TRUE(recorder.WaitUntilRecordedTo(*loudFrom + 1500ms));
  const double loud = recorder.RmsBetween(*loudFrom, *loudFrom + 1500ms);
  speech->SetVolume(25);
  const auto changed = Clock::now();
  ASSERT_TRUE(recorder.WaitUntilRecordedTo(changed + 1700ms));
  const double quiet = recorder.RmsBetween(changed + 200ms, changed + 1700ms);
  speech->Stop();
  ASSERT_GT(loud, 200.0);
  // A quarter of the level, give or take what the words themselves vary.
  EXPECT_LT(quiet / loud, 0.45);
  EXPECT_GT(quiet / loud, 0.1);
}

TEST_F(EspeakSound, PitchAndSpeedChangesDuringAReadingLoseNoWord) {
  const std::string text = LongText(4);
  std::vector<DWORD> heard;
  Say(text);
  // Change pitch and speed while the text is heard, as a user dragging the
  // sliders does: at each of twelve words.
  DWORD last = 0;
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(WaitUntil([&] { return speech->WordPosition() != last; }, 5s)) << "stuck after " << last;
    heard.push_back(last = speech->WordPosition());
    if (i % 2)
      speech->SetPitch(static_cast<WORD>(20 + 6 * i));
    else
      speech->SetSpeed(static_cast<DWORD>(150 + 10 * i));
  }
  ASSERT_TRUE(WaitUntil([&] { return stops.size() == 1; }, 40s));
  EXPECT_TRUE(HoldsFor([&] { return stops.size() == 1; }, 300ms)) << stops.size() << " ends";
  EXPECT_EQ(speech->WordPosition(), text.rfind("number") + 7);  // the last word was reached
  // Word positions never jumped ahead by more than a word or two at a time.
  for (std::size_t i = 1; i < heard.size(); ++i) EXPECT_LT(heard[i] - heard[i - 1], 60u) << i;
}

// Stop followed at once by Speak, again and again as fast clipboard changes
// do: every reading ends exactly once, and the last one is heard from its start
// to its end.
TEST_F(EspeakSound, StopAndSpeakInATightLoopNeverLoseAReadingsStartOrEnd) {
  constexpr int kReadings = 40;
  for (int i = 0; i < kReadings; ++i) {
    speech->Stop();
    Say("Reading number " + std::to_string(i) + ".");
    if (i % 4 == 1) Pump(std::chrono::milliseconds(i % 7));
  }
  const auto last = Clock::now();
  ASSERT_TRUE(WaitUntil([&] { return stops.size() == kReadings; }, 20s)) << stops.size() << " ends";
  EXPECT_TRUE(HoldsFor([&] { return stops.size() == kReadings; }, 500ms)) << stops.size() << " ends";
  ASSERT_FALSE(starts.empty());
  EXPECT_GT(starts.back(), last);  // the last reading's start was reported
  EXPECT_GT(stops.back(), starts.back());
  EXPECT_TRUE(recorder.FirstSoundAfter(last, kSilence));
}

// A text of one sentence is made in one piece at once; a pitch change while it
// is heard still changes the rest of that very sentence.
TEST_F(EspeakSound, APitchChangeDuringTheOnlySentenceChangesItsRest) {
  speech->SetPitch(20);
  const auto from = Clock::now();
  Say("The quick brown fox jumps over the lazy dog and runs far away into the deep green forest where nobody "
      "can ever see it again");
  ASSERT_TRUE(WaitUntil([&] { return !starts.empty(); }, 5s));
  // Changed after the first half of the sentence.
  ASSERT_TRUE(WaitUntil([&] { return speech->WordPosition() >= std::string("The quick brown fox jumps over the lazy dog and ").size(); }, 10s));
  ASSERT_TRUE(stops.empty());
  speech->SetPitch(90);
  const auto changed = Clock::now();
  ASSERT_TRUE(WaitUntil([&] { return !stops.empty(); }, 20s));
  const double before = PitchHz(recorder.SamplesBetween(from, changed), 60);
  const double after = PitchHz(recorder.SamplesBetween(changed + 300ms, stops[0]), 60);
  ASSERT_GT(before, 0);
  EXPECT_GT(after, before * 1.3) << before << " Hz before, " << after << " Hz after the change";
}

TEST_F(EspeakSound, ReleasingTheComponentMidReadingSilencesIt) {
  const auto said = Clock::now();
  Say(LongText(20));
  ASSERT_TRUE(recorder.WaitUntilHeard(said, 2s, kSilence));
  speech.reset();
  const auto gone = Clock::now();
  ASSERT_TRUE(recorder.WaitUntilRecordedTo(gone + 600ms));
  EXPECT_LT(recorder.PeakBetween(gone + 100ms, gone + 600ms), kSilence);
  EXPECT_TRUE(stops.empty());
}

}  // namespace
