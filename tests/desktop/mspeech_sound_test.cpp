// TMSpeech on the sound device of the test desktop's sound server: the
// reading controls as the user meets them, pause holding the reading, resume
// finishing it, stop ending it even while paused.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "speech/mSpeech.h"
#include "tests/support/testing.h"

namespace {

using namespace std::chrono_literals;
using testing_support::HoldsFor;
using testing_support::Pump;
using testing_support::WaitUntil;

constexpr char kVoice[] = "English (America)";
// About four seconds of speech.
constexpr char kText[] = "One, two, three, four, five, six, seven, eight, nine, ten.";

class MSpeechSound : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "needs the test desktop's sound server (scripts/desktop-env.sh)";
    s->OnStart = [this](TObject*) { ++starts; };
    s->OnStop = [this](TObject*) { ++stops; };
    s->SelectEngine(kVoice);
    ASSERT_TRUE(s->EngineSelected());
    ASSERT_EQ(s->Output(), soGeneral);
  }

  std::unique_ptr<TMSpeech> s = std::make_unique<TMSpeech>(nullptr);
  int starts = 0;
  int stops = 0;
};

TEST_F(MSpeechSound, PauseHoldsTheReadingAndResumeFinishesIt) {
  s->Text().Add(kText);
  s->Speak();
  ASSERT_TRUE(WaitUntil([&] { return starts == 1; }, 10s));
  ASSERT_TRUE(WaitUntil([&] { return s->WordPosition() > 0; }, 5s)) << "no word was reached";

  s->Pause();
  EXPECT_TRUE(s->Paused());
  // The word heard just before the pause may still be on its way.
  Pump(300ms);
  const DWORD wordAtPause = s->WordPosition();
  // Longer than the whole text takes.
  EXPECT_TRUE(HoldsFor([&] { return stops == 0 && s->WordPosition() == wordAtPause; }, 5s))
      << stops << " ends, word " << s->WordPosition() << " after " << wordAtPause;

  s->Resume();
  EXPECT_FALSE(s->Paused());
  ASSERT_TRUE(WaitUntil([&] { return stops == 1; }, 10s));
  EXPECT_GT(s->WordPosition(), wordAtPause);
}

TEST_F(MSpeechSound, StopEndsAPausedReadingAndTheNextOnePlays) {
  s->Text().Add(kText);
  s->Speak();
  ASSERT_TRUE(WaitUntil([&] { return starts == 1; }, 10s));
  s->Pause();

  s->Stop();
  EXPECT_FALSE(s->Paused());
  ASSERT_TRUE(WaitUntil([&] { return stops == 1; }, 3s));

  s->Text().Clear();
  s->Text().Add("Again.");
  s->Speak();
  ASSERT_TRUE(WaitUntil([&] { return stops == 2; }, 10s));
  EXPECT_EQ(starts, 2);
}

// The reader's buttons right after Stop, while the sound device is still
// setting itself up again: no error, and the next reading plays.
TEST_F(MSpeechSound, PauseAndResumeRightAfterStopRaiseNothing) {
  s->Text().Add(kText);
  s->Speak();
  ASSERT_TRUE(WaitUntil([&] { return starts == 1; }, 10s));
  for (int i = 0; i < 5; ++i) {
    EXPECT_NO_THROW({
      s->Stop();
      s->Pause();
      s->Resume();
      s->Stop();
      s->Pause();
    });
    EXPECT_TRUE(s->Paused());
  }
  EXPECT_EQ(stops, 1);

  s->Stop();
  s->Text().Clear();
  s->Text().Add("Again.");
  s->Speak();
  ASSERT_TRUE(WaitUntil([&] { return stops == 2; }, 10s));
  EXPECT_EQ(starts, 2);
}

}  // namespace
