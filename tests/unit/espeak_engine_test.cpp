// The espeak-ng engine through its COM interfaces, without a sound server:
// the enumerator's modes and their order, attribute ranges and Inject, the
// wave-file destination, word positions and the notification order, pieces
// that keep the voice's pauses, and the failures (no sound server, no voice
// data).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/speech/voice_choice.h"
#include "speech/speech.h"
#include "tests/support/process.h"
#include "tests/support/sink_recorder.h"
#include "tests/support/speech_sinks.h"
#include "tests/support/testing.h"
#include "tests/support/wave_reader.h"

namespace {

using namespace std::chrono_literals;
using testing_support::EngineUnderTest;
using testing_support::ReadWave;
using testing_support::RecordingSinks;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::WaitUntil;
using testing_support::WaveFile;
using namespace speech;

std::vector<TTSMODEINFOA> AllModes() {
  ComPtr<ITTSEnumA> en;
  EXPECT_EQ(CoCreateInstance(CLSID_TTSEnumerator, nullptr, 7, ITTSEnumA::iid, en.put_void()), S_OK);
  std::vector<TTSMODEINFOA> modes;
  if (!en) return modes;
  TTSMODEINFOA m;
  ULONG fetched = 0;
  while (en->Next(1, &m, &fetched) == S_OK && fetched == 1) modes.push_back(m);
  return modes;
}

bool WaitForStop(EngineUnderTest& e, int stops = 1) {
  return WaitUntil([&] { return e.sinks->Count("AudioStop") >= stops; }, 20s);
}

TEST(EspeakEnumerator, EveryModeIsFilledInAndKeepsItsIdAcrossRuns) {
  ScopedEnv lcAll("LC_ALL", nullptr);
  const auto modes = AllModes();
  ASSERT_GT(modes.size(), 50u);
  std::set<std::string> ids, names;
  for (const auto& m : modes) {
    SCOPED_TRACE(m.szModeName);
    EXPECT_NE(m.gModeID, GUID_NULL);
    EXPECT_EQ(m.gEngineID, modes[0].gEngineID);
    EXPECT_NE(m.gEngineID, GUID_NULL);
    EXPECT_GT(std::strlen(m.szMfgName), 0u);
    EXPECT_NE(std::string(m.szProductName).find("eSpeak NG 1."), std::string::npos);
    EXPECT_GT(std::strlen(m.szModeName), 0u);
    EXPECT_NE(m.szModeName[std::strlen(m.szModeName) - 1], ' ');
    EXPECT_GT(std::strlen(m.language.szDialect), 0u);
    EXPECT_GT(std::strlen(m.szSpeaker), 0u);
    EXPECT_GT(std::strlen(m.szStyle), 0u);
    EXPECT_LE(m.wGender, GENDER_MALE);
    EXPECT_GT(m.wAge, 0);
    EXPECT_TRUE(m.dwFeatures & TTSFEATURE_WORDPOSITION);
    EXPECT_TRUE(m.dwFeatures & TTSFEATURE_PITCH);
    EXPECT_EQ(m.dwInterfaces, TTSI_ITTSATTRIBUTES | TTSI_ITTSCENTRAL | TTSI_ITTSDIALOGS);
    ids.insert(StringFromCLSID(m.gModeID));
    names.insert(m.szModeName);
  }
  EXPECT_EQ(ids.size(), modes.size());
  EXPECT_EQ(names.size(), modes.size());  // selection is by name

  // A second enumerator (the next run) gives the same ids for the same voices.
  const auto again = AllModes();
  ASSERT_EQ(again.size(), modes.size());
  for (std::size_t i = 0; i < modes.size(); ++i) EXPECT_EQ(again[i].gModeID, modes[i].gModeID);
}

// One order whatever the language setting, so that a voice kept as its place
// in the list stays the same voice; the language decides only the voice a
// first run starts with.
TEST(EspeakEnumerator, OneOrderUnderEveryLanguageAndTheUsersVoiceToStartWith) {
  struct Case {
    const char* lang;
    const char* lcAll;
    const char* startsWith;
    LANGID language;
  };
  const Case cases[] = {
      {"ja_JP.UTF-8", nullptr, "Japanese", 0x0411},
      {"en_US.UTF-8", nullptr, "English (America)", 0x0409},
      {"en_GB.UTF-8", nullptr, "English (Great Britain)", 0x0809},
      {"C.UTF-8", nullptr, "English (America)", 0x0409},
      {"en_US.UTF-8", "de_DE.UTF-8", "German", 0x0407},  // LC_ALL wins over LANG
  };
  std::vector<TTSMODEINFOA> first;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    ScopedEnv lang("LANG", c.lang), lcAll("LC_ALL", c.lcAll), lcMessages("LC_MESSAGES", nullptr);
    const auto modes = AllModes();
    ASSERT_FALSE(modes.empty());
    // The Japanese voice first, then espeak-ng's own order, under every language.
    EXPECT_STREQ(modes[0].szModeName, "Japanese");
    if (first.empty()) first = modes;
    ASSERT_EQ(modes.size(), first.size());
    for (std::size_t i = 0; i < modes.size(); ++i) EXPECT_EQ(modes[i].gModeID, first[i].gModeID) << i;

    std::vector<std::string> tags;
    for (const auto& m : modes) tags.emplace_back(m.language.szDialect);
    const int start = platform::speech::VoiceForUserLanguage(tags);
    EXPECT_STREQ(modes[start].szModeName, c.startsWith);
    EXPECT_EQ(modes[start].language.LanguageID, c.language);
  }
  // A language without a voice starts with the list's first.
  ScopedEnv lang("LANG", "xx_XX.UTF-8"), lcAll("LC_ALL", nullptr);
  EXPECT_EQ(platform::speech::VoiceForUserLanguage({"en-us", "ja"}), 0);
}

TEST(EspeakEnumerator, NextSkipAndResetWalkTheList) {
  ComPtr<ITTSEnumA> en;
  ASSERT_EQ(CoCreateInstance(CLSID_TTSEnumerator, nullptr, 7, ITTSEnumA::iid, en.put_void()), S_OK);
  const auto modes = AllModes();
  TTSMODEINFOA three[3];
  ULONG fetched = 0;
  EXPECT_EQ(en->Next(3, three, &fetched), S_OK);
  EXPECT_EQ(fetched, 3u);
  EXPECT_EQ(three[2].gModeID, modes[2].gModeID);
  EXPECT_EQ(en->Skip(static_cast<ULONG>(modes.size()) - 4), S_OK);
  EXPECT_EQ(en->Next(3, three, &fetched), S_FALSE);  // only the last one was left
  EXPECT_EQ(fetched, 1u);
  EXPECT_EQ(three[0].gModeID, modes.back().gModeID);
  EXPECT_EQ(en->Next(1, three, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(en->Skip(1), S_FALSE);
  EXPECT_EQ(en->Reset(), S_OK);
  EXPECT_EQ(en->Next(1, three, nullptr), S_OK);
  EXPECT_EQ(three[0].gModeID, modes[0].gModeID);

  // An unknown mode id or a missing audio destination cannot be selected.
  ComPtr<ITTSCentralA> central;
  ComPtr<IUnknown> file;
  ASSERT_EQ(CoCreateInstance(CLSID_AudioDestFile, nullptr, 7, IUnknown::iid, file.put_void()), S_OK);
  EXPECT_TRUE(FAILED(en->Select(MakeGUID("{01234567-89AB-CDEF-0123-456789ABCDEF}"), central.put(), file.get())));
  EXPECT_FALSE(central);
  EXPECT_TRUE(FAILED(en->Select(modes[0].gModeID, central.put(), nullptr)));
  EXPECT_FALSE(central);
}

TEST(EspeakEngine, AttributesKeepTheNearestSupportedValue) {
  EngineUnderTest e;
  ASSERT_EQ(e.Select("English (America)", true), S_OK);
  ASSERT_TRUE(e.central.as<ITTSDialogsA>());
  WORD pitch = 0;
  DWORD speed = 0, realTime = 0, volume = 0;
  // Defaults: espeak-ng's own.
  e.attributes->PitchGet(&pitch);
  e.attributes->SpeedGet(&speed);
  e.attributes->VolumeGet(&volume);
  EXPECT_EQ(pitch, 50);
  EXPECT_EQ(speed, 175u);
  EXPECT_EQ(volume, 0xFFFFFFFFu);

  struct PitchCase {
    WORD set, get;
  } pitches[] = {{65535, 100}, {0, 0}, {101, 100}, {37, 37}};
  for (auto c : pitches) {
    EXPECT_EQ(e.attributes->PitchSet(c.set), S_OK);
    e.attributes->PitchGet(&pitch);
    EXPECT_EQ(pitch, c.get) << c.set;
  }
  struct DwordCase {
    DWORD set, get;
  } speeds[] = {{0xFFFFFFFF, 450}, {0, 80}, {79, 80}, {300, 300}}, realTimes[] = {{0xFFFFFFFF, 100}, {0, 10}, {50, 50}};
  for (auto c : speeds) {
    e.attributes->SpeedSet(c.set);
    e.attributes->SpeedGet(&speed);
    EXPECT_EQ(speed, c.get) << c.set;
  }
  for (auto c : realTimes) {
    e.attributes->RealTimeSet(c.set);
    e.attributes->RealTimeGet(&realTime);
    EXPECT_EQ(realTime, c.get) << c.set;
  }
  // The volume is kept exactly as given, both halves.
  for (DWORD v : {0u, 0x7FFF7FFFu, 0x0000FFFFu, 0x12345678u, 0xFFFFFFFFu}) {
    e.attributes->VolumeSet(v);
    e.attributes->VolumeGet(&volume);
    EXPECT_EQ(volume, v);
  }
}

TEST(EspeakEngine, InjectAppliesControlTagsAtOnce) {
  EngineUnderTest e;
  ASSERT_EQ(e.Select("English (America)", true), S_OK);
  struct Case {
    const char* tag;
    HRESULT result;
    WORD pitch;
    DWORD speed;
    DWORD volume;
  };
  // Each row starts from pitch 50, speed 175, volume 0xFFFFFFFF.
  const Case cases[] = {
      {"\\Pit=70\\", S_OK, 70, 175, 0xFFFFFFFF},
      {"\\Pit=65535\\", S_OK, 100, 175, 0xFFFFFFFF},
      {"\\Spd=4294967295\\", S_OK, 50, 450, 0xFFFFFFFF},
      {"\\Spd=0\\", S_OK, 50, 80, 0xFFFFFFFF},
      {"\\Vol=2147450879\\", S_OK, 50, 175, 2147450879},
      {"\\Vol=0\\", S_OK, 50, 175, 0},
      {"\\pit=20\\\\SPD=200\\", S_OK, 20, 200, 0xFFFFFFFF},
      {"", S_OK, 50, 175, 0xFFFFFFFF},
      // Malformed tags change nothing, even after a good one.
      {"\\Pit=\\", E_INVALIDARG, 50, 175, 0xFFFFFFFF},
      {"\\Pit=12", E_INVALIDARG, 50, 175, 0xFFFFFFFF},
      {"\\Pit=-1\\", E_INVALIDARG, 50, 175, 0xFFFFFFFF},
      {"\\Vol=4294967296\\", E_INVALIDARG, 50, 175, 0xFFFFFFFF},
      {"\\Spd=200\\\\Foo=1\\", E_INVALIDARG, 50, 175, 0xFFFFFFFF},
      {"hello", E_INVALIDARG, 50, 175, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    e.attributes->PitchSet(50);
    e.attributes->SpeedSet(175);
    e.attributes->VolumeSet(0xFFFFFFFF);
    EXPECT_EQ(e.central->Inject(c.tag), c.result);
    WORD pitch = 0;
    DWORD speed = 0, volume = 0;
    e.attributes->PitchGet(&pitch);
    e.attributes->SpeedGet(&speed);
    e.attributes->VolumeGet(&volume);
    EXPECT_EQ(pitch, c.pitch);
    EXPECT_EQ(speed, c.speed);
    EXPECT_EQ(volume, c.volume);
  }
  EXPECT_EQ(e.central->Inject(nullptr), E_POINTER);
}

TEST(EspeakEngine, WritesAWaveFileOfRealSpeechThatFitsTheText) {
  TempDir dir;
  EngineUnderTest e;
  ASSERT_EQ(e.Select("English (America)", true), S_OK);
  auto file = e.destination.as<IAudioFile>();
  ASSERT_TRUE(file);

  auto speakToFile = [&](const std::string& name, const std::string& text, WaveFile& wave) {
    const std::wstring path(name.begin(), name.end());
    ASSERT_EQ(file->Set(path.c_str(), AUDIOFILE_SETFLAG_CREATE), S_OK);
    const int stops = e.sinks->Count("AudioStop");
    ASSERT_EQ(e.Speak(text), S_OK);
    ASSERT_TRUE(WaitForStop(e, stops + 1));
    ASSERT_EQ(file->Flush(), S_OK);
    ASSERT_TRUE(ReadWave(name, wave));
  };
  WaveFile shortWave, longWave;
  speakToFile(dir.file("short.wav"), "Hello world.", shortWave);
  speakToFile(dir.file("long.wav"),
              "Hello world. The quick brown fox jumps over the lazy dog, and then it runs far away into the "
              "forest, where nobody can see it any more.",
              longWave);
  EXPECT_EQ(shortWave.channels, 1);
  EXPECT_EQ(shortWave.rate, 22050);
  EXPECT_EQ(shortWave.bits, 16);
  EXPECT_EQ(testing_support::ReadByPythonWave(dir.file("short.wav")),
            "1 2 22050 " + std::to_string(shortWave.samples.size()));
  // About 175 words a minute: two words take about a second, twenty-seven about ten.
  EXPECT_GT(shortWave.Seconds(), 0.4);
  EXPECT_LT(shortWave.Seconds(), 2.5);
  EXPECT_GT(longWave.Seconds(), 6.0);
  EXPECT_LT(longWave.Seconds(), 16.0);
  EXPECT_GT(shortWave.Rms(), 500.0);  // speech, not silence

  // The volume scales the samples: a quarter level gives a quarter of the loudness.
  WaveFile quiet;
  e.attributes->VolumeSet(0x3FFF3FFF);
  speakToFile(dir.file("quiet.wav"), "Hello world.", quiet);
  EXPECT_NEAR(quiet.Rms() / shortWave.Rms(), 0.25, 0.02);

  // A file that cannot be created is a failure of Set.
  const std::wstring bad = L"/nonexistent-folder/x.wav";
  EXPECT_TRUE(FAILED(file->Set(bad.c_str(), AUDIOFILE_SETFLAG_CREATE)));
}

// The engine makes a text in pieces; each piece must keep the pause the voice
// makes there when it reads the whole text at once (the espeak-ng command).
TEST(EspeakEngine, PiecesKeepThePausesOfTheWholeText) {
  std::string longClauses;  // one sentence far longer than a piece: it is cut at a comma
  for (int i = 0; i < 14; ++i) longClauses += "and then the fox ran on and on through the forest, ";
  longClauses += "until it was home.";
  const std::string texts[] = {
      "The quick brown fox jumps over the lazy dog. The lazy dog sleeps in the sun. Then it wakes up.",
      "First line here.\r\n\r\nSecond paragraph here?\r\nYes!",
      longClauses,
  };
  TempDir dir;
  EngineUnderTest e;
  ASSERT_EQ(e.Select("English (America)", true), S_OK);
  auto file = e.destination.as<IAudioFile>();
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    testing_support::WriteFile(dir.file("text.txt"), text);
    ASSERT_EQ(
        testing_support::RunShell("espeak-ng -v en-us -f " + dir.file("text.txt") + " -w " + dir.file("whole.wav")), 0);
    WaveFile whole, pieces;
    ASSERT_TRUE(ReadWave(dir.file("whole.wav"), whole));
    const std::string name = dir.file("pieces.wav");
    const std::wstring path(name.begin(), name.end());
    ASSERT_EQ(file->Set(path.c_str(), AUDIOFILE_SETFLAG_CREATE), S_OK);
    const int stops = e.sinks->Count("AudioStop");
    ASSERT_EQ(e.Speak(text), S_OK);
    ASSERT_TRUE(WaitForStop(e, stops + 1));
    file->Flush();
    ASSERT_TRUE(ReadWave(name, pieces));
    const auto expected = testing_support::Silences(whole.samples, whole.rate);
    const auto made = testing_support::Silences(pieces.samples, pieces.rate);
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(made.size(), expected.size())
        << ::testing::PrintToString(made) << " against " << ::testing::PrintToString(expected);
    for (std::size_t i = 0; i < made.size(); ++i) EXPECT_NEAR(made[i], expected[i], expected[i] / 4) << i;
  }
}

TEST(EspeakEngine, ReportsStartWordsAndStopInOrderOnTheGuiThread) {
  EngineUnderTest e;
  ASSERT_EQ(e.Select("English (America)", true), S_OK);
  // Two texts queued back to back make one stretch of audio.
  ASSERT_EQ(e.Speak("One two."), S_OK);
  ASSERT_EQ(e.Speak("Three."), S_OK);
  ASSERT_TRUE(WaitForStop(e));
  const std::vector<std::string> expected = {"AudioStart",  "TextStarted", "Word",     "Word",     "TextDone",
                                             "TextStarted", "Word",        "TextDone", "AudioStop"};
  // Nothing comes after the end.
  EXPECT_TRUE(testing_support::HoldsFor([&] { return e.sinks->Kinds() == expected; }, 200ms))
      << ::testing::PrintToString(e.sinks->Kinds());
  for (const auto& ev : e.sinks->events) EXPECT_EQ(ev.thread, std::this_thread::get_id());

  // An empty text still starts and ends (the reader's buttons depend on it).
  e.sinks->events.clear();
  ASSERT_EQ(e.Speak(""), S_OK);
  ASSERT_TRUE(WaitForStop(e));
  EXPECT_EQ(e.sinks->Kinds(), (std::vector<std::string>{"AudioStart", "TextStarted", "TextDone", "AudioStop"}));
}

TEST(EspeakEngine, WordPositionsAreByteOffsetsOfTheWords) {
  struct Case {
    const char* mode;
    std::string text;
    std::vector<std::string> words;  // each reported position starts one of these, in order
  };
  const Case cases[] = {
      {"English (America)",
       "Hello brave new world.\r\nSecond line here.\r\n",
       {"Hello", "brave", "new", "world", "Second", "line", "here"}},
      // Two- and three-byte characters before the words move the byte offsets away from the character count.
      {"English (America)",
       "Caf\xC3\xA9 na\xC3\xAFve r\xC3\xA9sum\xC3\xA9, \xE2\x80\x9Cquoted\xE2\x80\x9D done.",
       {"Caf\xC3\xA9", "na\xC3\xAFve", "r\xC3\xA9sum\xC3\xA9", "quoted", "done"}},
      {"Japanese",
       "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF \xE3\x81\x95\xE3\x82\x88\xE3\x81\x86"
       "\xE3\x81\xAA\xE3\x82\x89\xE3\x80\x82 \xE3\x81\x82\xE3\x82\x8A\xE3\x81\x8C\xE3\x81\xA8\xE3\x81\x86",
       {"\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF",
        "\xE3\x81\x95\xE3\x82\x88\xE3\x81\x86\xE3\x81\xAA\xE3\x82\x89",
        "\xE3\x81\x82\xE3\x82\x8A\xE3\x81\x8C\xE3\x81\xA8\xE3\x81\x86"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EngineUnderTest e;
    ASSERT_EQ(e.Select(c.mode, true), S_OK);
    ASSERT_EQ(e.Speak(c.text), S_OK);
    ASSERT_TRUE(WaitForStop(e));
    const auto positions = e.sinks->Words();
    ASSERT_EQ(positions.size(), c.words.size());
    std::size_t expectedAt = 0;
    for (std::size_t i = 0; i < positions.size(); ++i) {
      expectedAt = c.text.find(c.words[i], expectedAt);
      EXPECT_EQ(positions[i], expectedAt) << c.words[i];
      expectedAt += c.words[i].size();
    }
  }
}

TEST(EspeakEngine, AudioResetReportsTheCutReadingsEndBeforeItReturns) {
  EngineUnderTest e;
  ASSERT_EQ(e.Select("English (America)", true), S_OK);
  ASSERT_EQ(e.Speak(std::string(2000, 'a') + " long text."), S_OK);
  ASSERT_EQ(e.Speak("queued behind it."), S_OK);
  ASSERT_EQ(e.central->AudioReset(), S_OK);
  EXPECT_EQ(e.sinks->Count("AudioStop"), 1);  // already, inside AudioReset

  // Nothing of the dropped texts arrives later; the next text starts afresh.
  ASSERT_EQ(e.Speak("After."), S_OK);
  ASSERT_TRUE(WaitForStop(e, 2));
  const std::size_t count = e.sinks->events.size();
  EXPECT_TRUE(testing_support::HoldsFor([&] { return e.sinks->events.size() == count; }, 200ms)) << "more after the end";
  const auto kinds = e.sinks->Kinds();
  ASSERT_GE(kinds.size(), 3u);
  const std::vector<std::string> after(std::find(kinds.begin(), kinds.end(), "AudioStop") + 1, kinds.end());
  EXPECT_EQ(after, (std::vector<std::string>{"AudioStart", "TextStarted", "Word", "TextDone", "AudioStop"}));

  // A reset with nothing queued reports nothing.
  e.sinks->events.clear();
  ASSERT_EQ(e.central->AudioReset(), S_OK);
  EXPECT_TRUE(testing_support::HoldsFor([&] { return e.sinks->events.empty(); }, 100ms));
}

TEST(EspeakEngine, NoNotificationAfterUnregisterOrRelease) {
  {
    EngineUnderTest e;
    ASSERT_EQ(e.Select("English (America)", true), S_OK);
    ASSERT_EQ(e.Speak("Nobody listens to this."), S_OK);
    ASSERT_EQ(e.central->UnRegister(e.key), S_OK);
    EXPECT_EQ(e.central->UnRegister(e.key), E_INVALIDARG);
    ComPtr<RecordingSinks> other = MakeComObject<testing_support::RecordingSinks>();
    DWORD key = 0;
    ASSERT_EQ(e.central->Register(static_cast<ITTSNotifySinkA*>(other.get()), ITTSNotifySinkA::iid, &key), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return other->Count("AudioStop") == 1; }, 20s));
    EXPECT_EQ(e.sinks->Count("AudioStart") + e.sinks->Count("AudioStop"), 0);
  }
  // The last reference goes while a long text is queued: the worker lets go
  // of it, and nothing reaches the sinks afterwards.
  ComPtr<RecordingSinks> sinks;
  {
    EngineUnderTest e;
    ASSERT_EQ(e.Select("English (America)", true), S_OK);
    sinks = e.sinks;
    std::string text;
    for (int i = 0; i < 200; ++i) text += "This sentence is spoken again and again. ";
    ASSERT_EQ(e.Speak(text), S_OK);
    testing_support::Pump(30ms);
  }
  const std::size_t seen = sinks->events.size();
  EXPECT_TRUE(testing_support::HoldsFor([&] { return sinks->events.size() == seen; }, 500ms));
  EXPECT_EQ(sinks->RefCount(), 1u);  // the engine let go of both sinks
}

TEST(EspeakEngine, WithoutASoundServerEveryReadingEndsAtOnceWithItsEndOfAudio) {
  TempDir dir;
  ScopedEnv server("PULSE_SERVER", ("unix:" + dir.file("no-such-socket")).c_str());
  EngineUnderTest e;
  ASSERT_EQ(e.Select("English (America)", false), S_OK);  // the server may come later
  // Pause and Resume are the user's buttons: no error while there is no server.
  EXPECT_EQ(e.central->AudioPause(), S_OK);
  EXPECT_EQ(e.central->AudioResume(), S_OK);

  // Nothing is heard, so nothing is reported as heard: no start, no word.
  const std::string texts[] = {"A whole sentence that nobody hears. And a second one.", "", "?!... ,",
                               std::string("a\0b", 3)};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    e.sinks->events.clear();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(e.Speak(text), S_OK);
    ASSERT_TRUE(WaitForStop(e));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);  // not made in silence at full speed
    EXPECT_TRUE(testing_support::HoldsFor(
        [&] { return e.sinks->Kinds() == std::vector<std::string>{"TextDone", "AudioStop"}; }, 100ms))
        << ::testing::PrintToString(e.sinks->Kinds());
  }
  EXPECT_EQ(e.central->AudioReset(), S_OK);
  EXPECT_TRUE(testing_support::HoldsFor([&] { return e.sinks->Count("AudioStop") == 1; }, 50ms));  // a reset after the end reports nothing more
}

TEST(EspeakEngine, NoVoiceDataMakesTheEnumeratorFail) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // espeak-ng is set up once per process: look in a fresh one. The empty
  // folder is made there, and removed before it exits.
  EXPECT_EXIT(
      {
        HRESULT hr = S_OK;
        bool made = false;
        {
          TempDir dir;
          ScopedEnv data("ESPEAK_DATA_PATH", dir.path().c_str());
          ScopedEnv home("HOME", dir.path().c_str());
          ComPtr<ITTSEnumA> en;
          hr = CoCreateInstance(CLSID_TTSEnumerator, nullptr, 7, ITTSEnumA::iid, en.put_void());
          made = en.get() != nullptr;
        }
        std::fprintf(stderr, "result %08X\n", static_cast<unsigned>(hr));
        std::_Exit(FAILED(hr) && !made ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "result 8");
}

}  // namespace

namespace {

TEST(EspeakEngine, JapaneseKanjiAreReadNotSpelledAndMapBackToTheirWords) {
  TempDir dir;
  EngineUnderTest e;
  ASSERT_EQ(e.Select("Japanese", true), S_OK);
  auto file = e.destination.as<IAudioFile>();
  const std::string name = dir.file("ja.wav");
  const std::wstring path(name.begin(), name.end());
  ASSERT_EQ(file->Set(path.c_str(), AUDIOFILE_SETFLAG_CREATE), S_OK);
  // 今日は良い天気です。東京へ行きます。
  const std::string text =
      "\xE4\xBB\x8A\xE6\x97\xA5\xE3\x81\xAF\xE8\x89\xAF\xE3\x81\x84\xE5\xA4\xA9\xE6\xB0\x97\xE3\x81\xA7\xE3\x81\x99"
      "\xE3\x80\x82\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x81\xB8\xE8\xA1\x8C\xE3\x81\x8D\xE3\x81\xBE\xE3\x81\x99\xE3\x80\x82";
  ASSERT_EQ(e.Speak(text), S_OK);
  ASSERT_TRUE(WaitForStop(e));
  file->Flush();
  WaveFile wave;
  ASSERT_TRUE(ReadWave(name, wave));
  // Eleven kanji spelled as "Chinese letter" would take well over ten seconds.
  EXPECT_LT(wave.Seconds(), 5.0);
  const auto positions = e.sinks->Words();
  ASSERT_GE(positions.size(), 4u);
  EXPECT_EQ(positions.front(), 0u);
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  for (DWORD p : positions) {
    ASSERT_LT(p, text.size());
    EXPECT_NE(static_cast<unsigned char>(text[p]) & 0xC0, 0x80u) << p;  // on a character's first byte
  }
  // 東京 starts a word of its own.
  EXPECT_NE(std::find(positions.begin(), positions.end(), text.find("\xE6\x9D\xB1")), positions.end());
}

}  // namespace
