// TMSpeech over the real espeak-ng engine, speaking into wave files so that no
// sound server is needed: the ranges it probes, the values it sets and reads
// back, and a whole reading with its events, as the reader window sees them.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>

#include "speech/mSpeech.h"
#include "tests/support/testing.h"

namespace {

using namespace std::chrono_literals;
using testing_support::TempDir;
using testing_support::WaitUntil;

constexpr char kVoice[] = "English (America)";

// A component on the wave file `name`, with kVoice selected.
std::unique_ptr<TMSpeech> SpeechToFile(const std::string& name) {
  auto s = std::make_unique<TMSpeech>(nullptr);
  s->SetOutput(soFile);
  s->SetFilename(std::filesystem::path(name).wstring());
  s->SelectEngine(kVoice);
  return s;
}

// The sizes a complete RIFF/WAVE file states in its header agree with the file.
bool CompleteWave(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() <= 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return false;
  auto u32 = [&](std::size_t at) {
    return std::uint32_t(std::uint8_t(bytes[at])) | std::uint32_t(std::uint8_t(bytes[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(bytes[at + 2])) << 16 | std::uint32_t(std::uint8_t(bytes[at + 3])) << 24;
  };
  return u32(4) == bytes.size() - 8;
}

TEST(MSpeechOverEspeak, ListsTheVoicesAndProbesTheirRanges) {
  TempDir dir;
  auto s = SpeechToFile(dir.file("probe.wav"));
  ASSERT_TRUE(s->Initialized());
  ASSERT_GE(s->Engines().IndexOf(kVoice), 0);
  ASSERT_TRUE(s->EngineSelected());

  const TMSpeechEngineInfo& info = s->EngineInfo();
  EXPECT_EQ(info.ModeName, kVoice);
  EXPECT_EQ(info.ModeID.size(), 38u);
  EXPECT_LT(info.MinPitch, info.MaxPitch);
  EXPECT_LT(info.MinSpeed, info.MaxSpeed);
  EXPECT_LE(info.MinRealTime, info.MaxRealTime);
  EXPECT_EQ(info.MaxVolume, 100);
  EXPECT_EQ(info.MinVolume, 0);
  // The probe left the voice inside its range, not at an end of it.
  EXPECT_GT(s->GetPitch(), info.MinPitch);
  EXPECT_LT(s->GetPitch(), info.MaxPitch);
  EXPECT_GT(s->GetSpeed(), info.MinSpeed);
  EXPECT_LT(s->GetSpeed(), info.MaxSpeed);
}

TEST(MSpeechOverEspeak, ValuesSetThroughTagsReadBack) {
  TempDir dir;
  auto s = SpeechToFile(dir.file("tags.wav"));
  ASSERT_TRUE(s->EngineSelected());
  const TMSpeechEngineInfo info = s->EngineInfo();

  const WORD pitch = static_cast<WORD>((info.MinPitch + info.MaxPitch) / 2);
  s->SetPitch(pitch);
  EXPECT_EQ(s->GetPitch(), pitch);
  const DWORD speed = (info.MinSpeed + info.MaxSpeed) / 2;
  s->SetSpeed(speed);
  EXPECT_EQ(s->GetSpeed(), speed);
  // Out of range: the engine keeps the nearest end.
  s->SetPitch(65535);
  EXPECT_EQ(s->GetPitch(), info.MaxPitch);
  s->SetSpeed(0);
  EXPECT_EQ(s->GetSpeed(), info.MinSpeed);

  for (DWORD percent = 0; percent <= 100; ++percent) {
    s->SetVolume(percent);
    EXPECT_EQ(s->GetVolume(), static_cast<int>(percent));
  }
}

TEST(MSpeechOverEspeak, AReadingStartsEndsAndLeavesACompleteFile) {
  TempDir dir;
  const std::string wave = dir.file("hello.wav");
  auto s = SpeechToFile(wave);
  ASSERT_TRUE(s->EngineSelected());
  std::vector<std::string> events;
  bool completeAtStop = false;
  s->OnStart = [&](TObject*) { events.push_back("start"); };
  s->OnStop = [&](TObject*) {
    events.push_back("stop");
    completeAtStop = CompleteWave(wave);  // flushed before the end is reported
  };
  s->Text().Add("Hello world.");

  s->Speak();

  ASSERT_TRUE(WaitUntil([&] { return !events.empty() && events.back() == "stop"; }, 20s));
  EXPECT_EQ(events, (std::vector<std::string>{"start", "stop"}));
  EXPECT_TRUE(completeAtStop);
  EXPECT_EQ(s->WordPosition(), 6u);  // "world"
}

TEST(MSpeechOverEspeak, StopEndsTheReadingAndTheNextOneStillRuns) {
  TempDir dir;
  auto s = SpeechToFile(dir.file("stop.wav"));
  ASSERT_TRUE(s->EngineSelected());
  int starts = 0, stops = 0;
  s->OnStart = [&](TObject*) { ++starts; };
  s->OnStop = [&](TObject*) { ++stops; };
  for (int i = 0; i < 40; ++i) s->Text().Add("This is a long text that would take a good while to read aloud.");

  s->Speak();
  ASSERT_TRUE(WaitUntil([&] { return starts == 1; }, 20s));
  s->Stop();
  ASSERT_TRUE(WaitUntil([&] { return stops == 1; }, 5s));
  EXPECT_FALSE(s->Paused());

  s->Text().Clear();
  s->Text().Add("Again.");
  s->Speak();
  ASSERT_TRUE(WaitUntil([&] { return stops == 2; }, 20s));
  EXPECT_EQ(starts, 2);
}

TEST(MSpeechOverEspeak, TheComponentMayGoWhileTheEngineSpeaks) {
  TempDir dir;
  int calls = 0;
  {
    // The end handler frees the component, as the window does after a
    // command-line reading.
    auto s = SpeechToFile(dir.file("end.wav"));
    ASSERT_TRUE(s->EngineSelected());
    s->OnStop = [&](TObject*) {
      ++calls;
      s.reset();
    };
    s->Text().Add("One.");
    s->Speak();
    ASSERT_TRUE(WaitUntil([&] { return s == nullptr; }, 20s));
  }
  {
    // Freed in the middle of a reading: the engine goes on, and nothing of
    // what it reports reaches the freed component.
    auto s = SpeechToFile(dir.file("middle.wav"));
    ASSERT_TRUE(s->EngineSelected());
    s->OnStart = [&](TObject*) { ++calls; };
    s->OnStop = [&](TObject*) { ++calls; };
    s->Text().Add("Two three four five six seven.");
    s->Speak();
    s.reset();
    // As long as the rest of the reading takes.
    EXPECT_TRUE(testing_support::HoldsFor([&] { return calls == 1; }, 1500ms)) << calls << " calls";
  }
  EXPECT_EQ(calls, 1);

  // The engine still serves a new component.
  auto s = SpeechToFile(dir.file("after.wav"));
  ASSERT_TRUE(s->EngineSelected());
  bool stopped = false;
  s->OnStop = [&](TObject*) { stopped = true; };
  s->Speak();
  EXPECT_TRUE(WaitUntil([&] { return stopped; }, 20s));
}

}  // namespace
