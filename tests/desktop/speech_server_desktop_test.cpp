// The end of what is heard, on each sound server people run: PulseAudio, and
// PipeWire through its pulse server. A reading ends when its last sound is
// heard (in the reader window and on the command line), also after Pause and
// Resume, after Stop, and when the idle sink was suspended before it; its last
// word is the one shown. When the reading is cut from outside (the sound
// server dies mid-reading or is not there at all, the window is shown again,
// another engine is chosen) it ends with one OnStop, the buttons return to
// idle, Pause and Stop do no harm, and the next reading is heard. The sound
// server here is the test's own, so that killing it leaves the shared one of
// the other tests alone.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "platform/files/executable.h"
#include "speech/mSpeech.h"
#include "tests/support/own_sound_server.h"
#include "tests/support/process.h"
#include "tests/support/program_run.h"
#include "tests/support/reader_window.h"
#include "tests/support/sink_recorder.h"
#include "tests/support/testing.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::HoldsFor;
using testing_support::OwnSoundServer;
using testing_support::Pump;
using testing_support::SinkRecorder;
using testing_support::SoundServerKind;
using testing_support::TempDir;
using testing_support::WaitUntil;

constexpr int kSilence = 300;
// Long enough to be paused in the middle.
constexpr char kMediumText[] = "The quick brown fox jumps over the lazy dog. The lazy dog sleeps in the sun.";
constexpr char kLongText[] =
    "The quick brown fox jumps over the lazy dog. The lazy dog sleeps in the sun. Then it wakes up, and the "
    "fox runs far away into the forest, where nobody can see it any more.";

// A short text whose last word is known.
constexpr char kShortText[] = "One more short sentence ends here.";
constexpr std::size_t kShortTextLastWord = sizeof "One more short sentence ends " - 1;

class SpeechOnSoundServer : public ::testing::TestWithParam<SoundServerKind>, public testing_support::ReaderWindowHost {
 public:
  void SetUp() override {
    ASSERT_TRUE(testing_support::HasDisplay()) << "run inside scripts/desktop-env.sh";
    ASSERT_TRUE(server.Running()) << KindName(GetParam()) << " did not start: " << server.Failure();
    OpenWindow(Placement::kAsMade);
    if (!form->Speech()->EngineSelected()) form->FormShow(form.get());
    ASSERT_TRUE(form->Speech()->EngineSelected());
    // Count the ends of readings on the way to the window's own handler.
    TNotifyEvent ended = form->Speech()->OnStop;
    form->Speech()->OnStop = [this, ended](TObject* sender) {
      ++stops;
      stoppedAt = Clock::now();
      ended(sender);
    };
  }
  void TearDown() override { CloseWindow(); }

  void Read(const std::string& text) {
    form->TextPad->Lines().Clear();
    form->TextPad->Lines().Add(text);
    form->Button2Click(form->Button2);
  }
  bool Idle() const { return !form->Button3->Enabled() && !form->Button4->Enabled(); }
  // What the server has: for a failure's message.
  std::string ServerState(Clock::time_point since) {
    testing_support::ChildProcess state(
        {"sh", "-c",
         "for what in clients sink-inputs source-outputs sinks; do echo \"== $what\"; timeout 5 pactl list short "
         "$what 2>&1; done; echo '== our streams'; timeout 5 pactl list sink-inputs 2>&1 | "
         "grep -E 'Sink Input #|Corked|Latency|application.name|media.name'"});
    state.Wait(30s);
    return "ends reported: " + std::to_string(stops) + (Idle() ? ", idle" : ", reading") + "\n" +
           (recorder ? recorder->Describe(since) : "no recorder") + "\n" + state.output() + server.Failure();
  }

  // A recorder on the server's monitor, kept a while so that the null sink
  // runs at low latency before anything is measured.
  void Listen() {
    recorder = std::make_unique<SinkRecorder>();
    ASSERT_TRUE(recorder->WaitUntilRecording());
    Pump(1500ms);
  }

  // Waits until the reading has ended, then checks that it ended with its
  // last sound: not before it, and within a second after it.
  void ExpectEndedWithItsLastSound(Clock::time_point asked) {
    ASSERT_TRUE(WaitUntil([&] { return stops > 0; }, 20s)) << "the reading never ended";
    const auto ended = stoppedAt;
    ASSERT_TRUE(recorder->WaitUntilRecordedTo(ended + 800ms)) << "the recording stopped";
    const auto last = recorder->LastSoundBefore(ended + 300ms, kSilence);
    ASSERT_TRUE(last && *last > asked) << "nothing was heard";
    EXPECT_LT(ended - *last, 1000ms) << "the end came late";
    EXPECT_GT(ended - *last, -300ms) << "the end came before the last sound";
    EXPECT_LT(recorder->PeakBetween(ended + 300ms, ended + 800ms), kSilence) << "sound after the end";
    EXPECT_TRUE(Idle());
    EXPECT_EQ(stops, 1);
  }

  OwnSoundServer server{GetParam()};
  std::unique_ptr<SinkRecorder> recorder;
  int stops = 0;
  Clock::time_point stoppedAt;
};

INSTANTIATE_TEST_SUITE_P(Servers, SpeechOnSoundServer,
                         ::testing::Values(SoundServerKind::kPulseAudio, SoundServerKind::kPipeWire),
                         [](const auto& info) { return std::string(KindName(info.param)); });

TEST_P(SpeechOnSoundServer, AReadingEndsWithItsLastSound) {
  struct Row {
    const char* what;
    std::function<void(SpeechOnSoundServer&)> before;  // before the reading is asked for
    std::function<void(SpeechOnSoundServer&)> during;  // once it is heard
  };
  const Row rows[] = {
      {"a reading heard to its end", nullptr, nullptr},
      {"the idle sink was suspended before the reading",
       [](SpeechOnSoundServer& t) {
         // The recorder keeps the sink awake: without it the server suspends it.
         t.recorder.reset();
         ASSERT_TRUE(WaitUntil([] { return OwnSoundServer::SinkState() == "SUSPENDED"; }, 20s))
             << "the sink is " << OwnSoundServer::SinkState();
       },
       nullptr},
      {"paused and resumed", nullptr,
       [](SpeechOnSoundServer& t) {
         t.form->Button3Click(t.form->Button3);
         const auto paused = Clock::now();
         EXPECT_TRUE(HoldsFor([&] { return t.stops == 0; }, 700ms)) << "a pause is no end";
         ASSERT_TRUE(t.recorder->WaitUntilRecordedTo(paused + 700ms));
         EXPECT_LT(t.recorder->PeakBetween(paused + 200ms, paused + 700ms), kSilence) << "sound while paused";
         t.form->Button3Click(t.form->Button3);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    stops = 0;
    if (!recorder) Listen();
    if (row.before) row.before(*this);
    const auto asked = Clock::now();
    Read(row.during ? kMediumText : kShortText);
    if (!recorder) {
      // Started after the reading, as it wakes the sink: the recorder must not do that.
      recorder = std::make_unique<SinkRecorder>();
      ASSERT_TRUE(recorder->WaitUntilRecording());
    } else if (row.during) {
      ASSERT_TRUE(recorder->WaitUntilHeard(asked, 5s, kSilence));
      // Under way: its first word shown.
      ASSERT_TRUE(WaitUntil([&] { return form->Speech()->WordPosition() > 0; }, 5s));
      row.during(*this);
    }
    ExpectEndedWithItsLastSound(asked);
    if (!row.during) {
      EXPECT_EQ(form->Speech()->WordPosition(), kShortTextLastWord) << "the last word heard is not the one shown";
    }
  }
}

TEST_P(SpeechOnSoundServer, StopEndsTheReadingAtOnceAndTheNextOneEndsWithItsLastSound) {
  Listen();
  Read(kLongText);
  ASSERT_TRUE(recorder->WaitUntilHeard(Clock::now() - 200ms, 5s, kSilence));
  form->Button4Click(form->Button4);
  const auto stopped = Clock::now();
  EXPECT_EQ(stops, 1) << "the end of a stopped reading is reported inside Stop";
  EXPECT_TRUE(Idle());
  ASSERT_TRUE(recorder->WaitUntilRecordedTo(stopped + 600ms));
  EXPECT_LT(recorder->PeakBetween(stopped + 150ms, stopped + 600ms), kSilence) << "sound after Stop";
  stops = 0;
  const auto asked = Clock::now();
  Read(kShortText);
  ExpectEndedWithItsLastSound(asked);
  EXPECT_EQ(form->Speech()->WordPosition(), kShortTextLastWord);
}

TEST_P(SpeechOnSoundServer, ACommandLineReadingEndsWithItsLastSound) {
  TempDir files;
  testing_support::WriteFile(files.file("notes.txt"), std::string(kShortText) + "\r\n");
  // The program alone: a reader window of this process would take the file over.
  CloseWindow();
  Listen();
  const auto started = Clock::now();
  const auto result =
      testing_support::RunProgram({QUILLTALK_BINARY_DIR "/quilltalk", files.file("notes.txt")}, {}, 30s);
  const auto ended = Clock::now();
  EXPECT_EQ(result.status, 0) << result.err;
  ASSERT_TRUE(recorder->WaitUntilRecordedTo(ended));
  const auto last = recorder->LastSoundBefore(ended, kSilence);
  ASSERT_TRUE(last && *last > started) << "nothing was heard";
  EXPECT_GT(recorder->SoundSecondsBetween(started, ended, kSilence), 1.0) << "not the whole text";
  std::printf("ended %lld ms after the last sound\n", (long long)std::chrono::duration_cast<std::chrono::milliseconds>(ended - *last).count());
  EXPECT_LT(ended - *last, 1000ms) << "the program ended late";
  EXPECT_GT(ended - *last, -300ms) << "the program ended before its last sound";
}

TEST_P(SpeechOnSoundServer, TheReadingEndsOnceTheButtonsComeBackAndTheNextReadingIsHeard) {
  struct Row {
    const char* what;
    bool serverAtSpeak;
    std::function<void(SpeechOnSoundServer&)> midReading;  // none: nothing is heard to cut
    // How long the restarted server's socket is there before it takes
    // connections (a connection tried then is refused).
    std::chrono::milliseconds listenDelay{0};
  };
  std::vector<Row> rows = {
      {"the sound server dies mid-reading", true, [](SpeechOnSoundServer& t) { t.server.Kill(); }},
      {"no sound server when the reading is asked for", false, nullptr},
      {"the server comes back slowly", true, [](SpeechOnSoundServer& t) { t.server.Kill(); }, 700ms},
      {"all of the sound server restarts", true, [](SpeechOnSoundServer& t) { t.server.KillAll(); }},
      {"the window is shown again", true, [](SpeechOnSoundServer& t) { t.form->FormShow(t.form.get()); }},
      {"another engine is chosen", true,
       [](SpeechOnSoundServer& t) {
         t.form->lbEngines->SetItemIndex(1);
         t.form->lbEnginesClick(t.form->lbEngines);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    stops = 0;
    if (row.serverAtSpeak) {
      if (!recorder) Listen();
    } else {
      recorder.reset();
      server.Kill();
    }

    const auto asked = Clock::now();
    Read(kLongText);
    if (row.midReading) {
      // Generous: a stream the server does not make in time is made again
      // after 2 s (see the restart rows), and the machine may be loaded.
      ASSERT_TRUE(recorder->WaitUntilHeard(asked, 10s, kSilence)) << ServerState(asked);
      // Heard for a while before it is cut.
      ASSERT_TRUE(HoldsFor([&] { return stops == 0; }, 500ms)) << "ended early";
      ASSERT_FALSE(Idle());
      row.midReading(*this);
    }
    ASSERT_TRUE(WaitUntil([&] { return stops > 0; }, 3s)) << "the reading never ended";
    EXPECT_TRUE(Idle());
    // With or without a server, Pause, Resume and Stop raise nothing.
    EXPECT_NO_THROW({
      form->Button3Click(form->Button3);
      form->Button3Click(form->Button3);
      form->Button4Click(form->Button4);
    });
    // Once, not again when the rest of the text would have been heard.
    EXPECT_TRUE(HoldsFor([&] { return stops == 1; }, 1000ms)) << stops << " ends";

    // The next reading is heard, once the server is back.
    if (!server.Running()) {
      ASSERT_TRUE(server.Start(row.listenDelay)) << server.Failure();
      // The program connects again as the server comes back, before a reading
      // asks for it (within a fraction of a second; the bound is generous for a
      // loaded machine, where a PipeWire server's three processes take their
      // time to come up and each look at the server's clients is slow too).
      EXPECT_TRUE(WaitUntil(
          [] {
            return testing_support::RunShell(
                       "pactl list clients 2>/dev/null | grep -q 'application.name = \"Quilltalk\"'") == 0;
          },
          10s))
          << "the program did not connect again by itself";
      Listen();
    }
    const int before = stops;
    const auto again = Clock::now();
    Read("And now something else.");
    ASSERT_TRUE(WaitUntil([&] { return stops > before; }, 10s));
    EXPECT_TRUE(recorder->FirstSoundAfter(again, kSilence)) << "the next reading was not heard";
    EXPECT_TRUE(Idle());
  }
}

}  // namespace
