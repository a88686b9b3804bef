// The reader window's speech when its reading is cut from outside: the sound
// server dies mid-reading or is not there at all, the window is shown again
// (which selects the engine anew), another engine is chosen. Each time the
// reading ends with one OnStop, the buttons return to idle, Pause and Stop do
// no harm, and the next reading is heard. The sound server here is the test's
// own, so that killing it leaves the shared one of the other tests alone.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/Unit1.h"
#include "platform/files/executable.h"
#include "platform/testing/process.h"
#include "platform/testing/testing.h"
#include "speech/mSpeech.h"
#include "tests/support/own_sound_server.h"
#include "tests/support/sink_recorder.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::testing::Pump;
using platform::testing::TempDir;
using platform::testing::WaitUntil;
using speech_testing::OwnSoundServer;
using speech_testing::SinkRecorder;

constexpr int kSilence = 300;
constexpr char kLongText[] =
    "The quick brown fox jumps over the lazy dog. The lazy dog sleeps in the sun. Then it wakes up, and the "
    "fox runs far away into the forest, where nobody can see it any more.";

class SpeechCutFromOutside : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(platform::testing::HasDisplay()) << "run inside scripts/desktop-env.sh";
    ASSERT_TRUE(server.Running()) << "pulseaudio did not start";
    ReaderSettings = {};
    form.reset(new TForm1(Application));
    Form1 = form.get();
    Pump(300ms);
    if (!form->Speech()->EngineSelected()) form->FormShow(form.get());
    ASSERT_TRUE(form->Speech()->EngineSelected());
    // Count the ends of readings on the way to the window's own handler.
    TNotifyEvent ended = form->Speech()->OnStop;
    form->Speech()->OnStop = [this, ended](TObject* sender) {
      ++stops;
      ended(sender);
    };
  }
  void TearDown() override {
    form.reset();
    Form1 = nullptr;
  }

  void Read(const std::string& text) {
    form->TextPad->Lines().Clear();
    form->TextPad->Lines().Add(text);
    form->Button2Click(form->Button2);
  }
  bool Idle() const { return !form->Button3->Enabled() && !form->Button4->Enabled(); }
  // A recorder on the server's monitor, kept a while so that the null sink
  // runs at low latency before anything is measured.
  void Listen() {
    recorder = std::make_unique<SinkRecorder>();
    ASSERT_TRUE(recorder->WaitUntilRecording());
    Pump(1500ms);
  }

  TempDir dir;
  platform::ScopedExecutablePath exe{dir.file("quilltalk")};
  OwnSoundServer server;
  std::unique_ptr<SinkRecorder> recorder;
  std::unique_ptr<TForm1> form;
  int stops = 0;
};

TEST_F(SpeechCutFromOutside, TheReadingEndsOnceTheButtonsComeBackAndTheNextReadingIsHeard) {
  struct Row {
    const char* what;
    bool serverAtSpeak;
    std::function<void(SpeechCutFromOutside&)> midReading;  // none: nothing is heard to cut
  };
  const Row rows[] = {
      {"the sound server dies mid-reading", true, [](SpeechCutFromOutside& t) { t.server.Kill(); }},
      {"no sound server when the reading is asked for", false, nullptr},
      {"the window is shown again", true, [](SpeechCutFromOutside& t) { t.form->FormShow(t.form.get()); }},
      {"another engine is chosen", true,
       [](SpeechCutFromOutside& t) {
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
      ASSERT_TRUE(WaitUntil([&] { return recorder->FirstSoundAfter(asked, kSilence).has_value(); }, 5s));
      Pump(500ms);
      ASSERT_EQ(stops, 0);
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
    Pump(1000ms);
    EXPECT_EQ(stops, 1);  // once, not again when the rest of the text would have been heard

    // The next reading is heard, once the server is back.
    if (!server.Running()) {
      ASSERT_TRUE(server.Start());
      // The program connects again as the server comes back, before a reading
      // asks for it (within a fraction of a second; the bound is generous for a
      // loaded machine, where each look at the server's clients is slow too).
      EXPECT_TRUE(WaitUntil(
          [] {
            return platform::testing::RunShell(
                       "pactl list clients 2>/dev/null | grep -q 'application.name = \"Quilltalk\"'") == 0;
          },
          3s));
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
