// TMSpeech against the recording engine: the exact calls, bytes and tags it
// hands to an engine, and what it makes of the engine's answers and failures.

#include "speech/mSpeech.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "tests/support/recording_engine.h"
#include "tests/support/scoped_reporter.h"
#include "tests/support/testing.h"

namespace {

using testing_support::Mode;
using testing_support::RecordingEngine;
using testing_support::RecordingMode;
using testing_support::ScopedReporter;
using Strings = std::vector<std::string>;

// The high bit is set, so the value counts as a failure HRESULT. The hexadecimal literal is too
// large for a signed 32-bit type, which is why it is cast.
constexpr HRESULT kEngineError = static_cast<HRESULT>(0x80040201);

std::unique_ptr<TMSpeech> NewSpeech() { return std::make_unique<TMSpeech>(nullptr); }

// Turns a raised EMSpeechException into its text, so that one EXPECT_EQ checks both that the call
// raised and what it said. An exception of another type is not caught here and fails the test.
// When nothing is raised the marker text comes back, which then shows up in the mismatch.
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EMSpeechException& e) {
    return e.Message;
  }
  return "(nothing raised)";
}

RecordingMode Voice(std::string name, WORD gender = speech::GENDER_FEMALE) {
  RecordingMode m = Mode(std::move(name));
  m.gender = gender;
  return m;
}

// --- engine list --------------------------------------------------------------

TEST(MSpeechEngines, ListsEveryModeInOrderAndStartsIdle) {
  // The second "Beta" and the lower-case "alpha" would expose a list that drops duplicates or
  // sorts its names.
  RecordingEngine engine({Mode("Beta"), Mode("alpha"), Mode("Beta")});
  auto s = NewSpeech();
  EXPECT_TRUE(s->Initialized());
  EXPECT_FALSE(s->EngineSelected());
  EXPECT_EQ(s->Engines().Items(), (Strings{"Beta", "alpha", "Beta"}));
  EXPECT_EQ(s->Output(), soGeneral);
  EXPECT_FALSE(s->Paused());
  EXPECT_EQ(s->WordPosition(), 0u);
  EXPECT_EQ(s->Owner(), nullptr);
}

TEST(MSpeechEngines, OwnerIsIgnored) {
  RecordingEngine engine({Mode("Alpha")});
  TComponent owner(nullptr);
  auto s = std::make_unique<TMSpeech>(&owner);
  // The owner is passed in but not recorded on either side, so the unique_ptr is the sole owner of
  // the component.
  EXPECT_EQ(s->Owner(), nullptr);
  EXPECT_EQ(owner.ComponentCount(), 0);
}

TEST(MSpeechEngines, AFailedListingLeavesInitializedFalseAndKeepsTheNamesSoFar) {
  struct Row {
    const char* call;
    // How many calls succeed before the failure. With {"Next", 2} the first two calls deliver A
    // and B and the third fails, so those two names stay in the list and C is missing.
    int after;
    Strings names;
  };
  const Row rows[] = {
      {"CreateEnum", 0, {}},
      {"Reset", 0, {}},
      {"Next", 0, {}},
      {"Next", 2, {"A", "B"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.call) + " after " + std::to_string(row.after));
    RecordingEngine engine({Mode("A"), Mode("B"), Mode("C")});
    // The fault has to be set before NewSpeech, because the constructor does the listing.
    engine.Fail(row.call, kEngineError, row.after);
    auto s = NewSpeech();
    EXPECT_FALSE(s->Initialized());
    EXPECT_EQ(s->Engines().Items(), row.names);
    // Not initialized wins over not found, also for a listed name.
    EXPECT_EQ(MessageOf([&] { s->SelectEngine("A"); }), "Speech Engine not initialized");
    EXPECT_EQ(MessageOf([&] { s->SelectEngine("Z"); }), "Speech Engine not initialized");
    EXPECT_EQ(MessageOf([&] { s->Speak(); }), "Speech Engine not initialized");
  }
}

// An empty list is a successful listing, so the errors differ from those of a failed one:
// SelectEngine gets as far as looking for the name, and Speak gets as far as asking for a
// selection.
TEST(MSpeechEngines, NoEngineInstalledIsInitializedButFindsNothing) {
  RecordingEngine engine({});
  auto s = NewSpeech();
  EXPECT_TRUE(s->Initialized());
  EXPECT_EQ(s->Engines().Count(), 0);
  EXPECT_EQ(MessageOf([&] { s->SelectEngine(""); }), "Specified Speech Engine not found");
  EXPECT_EQ(MessageOf([&] { s->Speak(); }), "Speech Engine not selected");
}

// --- selection ----------------------------------------------------------------

TEST(MSpeechSelect, NamesEqualButForCaseSelectTheFirst) {
  // Three entries match "voice" when case is ignored, at indexes 1, 2 and 3. Index 1 must win even
  // for "VOICE", which index 2 spells exactly; "Other" in front makes the expected Skip count 1
  // and not 0.
  RecordingEngine engine({Mode("Other"), Mode("Voice"), Mode("VOICE"), Mode("Voice")});
  auto s = NewSpeech();
  for (const char* name : {"voice", "VOICE", "Voice"}) {
    SCOPED_TRACE(name);
    engine.ClearLog();
    s->SelectEngine(name);
    EXPECT_TRUE(s->EngineSelected());
    EXPECT_EQ(engine.Calls("Skip"), (Strings{"Enum1.Skip(1)"}));
    // A selection makes one audio device and one engine, so their numbers run together and the
    // number of the last engine also names the device.
    EXPECT_EQ(engine.Calls("Select"),
              (Strings{"Enum1.Select(Voice, Device" + std::to_string(engine.LastEngine()) + ")"}));
    // The entries at 1 and 3 have the same name, so the mode id is compared with that of the entry
    // at index 1.
    EXPECT_EQ(s->EngineInfo().ModeID, StringFromCLSID(engine.Modes()[1].modeId));
  }
  // A name not listed changes nothing.
  EXPECT_EQ(MessageOf([&] { s->SelectEngine("Voic"); }), "Specified Speech Engine not found");
  EXPECT_TRUE(s->EngineSelected());
}

// The ranges are found by pushing each value past its ends and reading what the engine kept. For
// pitch: 123 is read and remembered, 65535 is cut to 240, 0 is raised to 60, then 123 is set
// again. Real time and speed go the same way with the largest DWORD. Volume is not probed; its
// range is a fixed 0 to 100.
TEST(MSpeechSelect, FirstSelectionMakesTheCallsInOrderAndProbesTheRanges) {
  RecordingMode beta = Mode("Beta");
  // All nine numbers differ, so a limit stored in the wrong field, or a value put back to the
  // wrong attribute, shows up in the checks below.
  beta.ranges.minPitch = 60, beta.ranges.maxPitch = 240, beta.ranges.pitch = 123;
  beta.ranges.minRealTime = 10, beta.ranges.maxRealTime = 900, beta.ranges.realTime = 321;
  beta.ranges.minSpeed = 20, beta.ranges.maxSpeed = 800, beta.ranges.speed = 222;
  RecordingEngine engine({Mode("Alpha"), beta});
  auto s = NewSpeech();
  engine.ClearLog();

  s->SelectEngine("Beta");

  ASSERT_TRUE(s->EngineSelected());
  // The whole log is compared, so an added, missing or moved call fails here. The list index
  // becomes Reset, Skip(index), Next(1): Beta has index 1, so one entry is skipped. The sink is
  // registered before the probing begins.
  EXPECT_EQ(engine.Log(), (Strings{
                              "Device1.Create()",
                              "Enum1.Reset()",
                              "Enum1.Skip(1)",
                              "Enum1.Next(1)",
                              "Enum1.Select(Beta, Device1)",
                              "Engine1.Register() = 1",
                              "Engine1.PitchGet()",
                              "Engine1.PitchSet(65535)",
                              "Engine1.PitchGet()",
                              "Engine1.PitchSet(0)",
                              "Engine1.PitchGet()",
                              "Engine1.PitchSet(123)",
                              "Engine1.RealTimeGet()",
                              "Engine1.RealTimeSet(4294967295)",
                              "Engine1.RealTimeGet()",
                              "Engine1.RealTimeSet(0)",
                              "Engine1.RealTimeGet()",
                              "Engine1.RealTimeSet(321)",
                              "Engine1.SpeedGet()",
                              "Engine1.SpeedSet(4294967295)",
                              "Engine1.SpeedGet()",
                              "Engine1.SpeedSet(0)",
                              "Engine1.SpeedGet()",
                              "Engine1.SpeedSet(222)",
                          }));
  const TMSpeechEngineInfo& info = s->EngineInfo();
  EXPECT_EQ(info.MaxPitch, 240);
  EXPECT_EQ(info.MinPitch, 60);
  EXPECT_EQ(info.MaxRealTime, 900u);
  EXPECT_EQ(info.MinRealTime, 10u);
  EXPECT_EQ(info.MaxSpeed, 800u);
  EXPECT_EQ(info.MinSpeed, 20u);
  EXPECT_EQ(info.MaxVolume, 100);
  EXPECT_EQ(info.MinVolume, 0);
  // The probe put every value back.
  EXPECT_EQ(engine.Voice(1).pitch, 123);
  EXPECT_EQ(engine.Voice(1).realTime, 321u);
  EXPECT_EQ(engine.Voice(1).speed, 222u);
  EXPECT_EQ(s->GetPitch(), 123);
  EXPECT_EQ(s->GetSpeed(), 222u);
}

TEST(MSpeechSelect, EngineInfoComesFromTheModeRecord) {
  RecordingMode m = Mode("Kyoko");
  m.modeId = MakeGUID("{a1b2c3d4-0001-0002-0304-05060708090a}");
  m.engineId = MakeGUID("{00000001-abcd-ef01-2345-6789abcdef01}");
  m.mfgName = "Maker";
  m.productName = "Product";
  m.dialect = "Tokyo";
  m.speaker = "Kyoko";
  m.style = "Casual";
  m.age = 41;
  m.features = 0x1234;
  m.interfaces = 0xE;
  RecordingEngine engine({m});
  auto s = NewSpeech();
  // The name is given in lower case, yet ModeName below must be "Kyoko": the info is filled from
  // the engine's record and not from the argument. The ids are likewise written out in upper case
  // although they were given in lower case.
  s->SelectEngine("kyoko");
  const TMSpeechEngineInfo& info = s->EngineInfo();
  EXPECT_EQ(info.ModeName, "Kyoko");
  EXPECT_EQ(info.Dialect, "Tokyo");
  EXPECT_EQ(info.MfgName, "Maker");
  EXPECT_EQ(info.ProductName, "Product");
  EXPECT_EQ(info.ModeID, "{A1B2C3D4-0001-0002-0304-05060708090A}");
  EXPECT_EQ(info.EngineID, "{00000001-ABCD-EF01-2345-6789ABCDEF01}");
  EXPECT_EQ(info.Speaker, "Kyoko");
  EXPECT_EQ(info.Style, "Casual");
  EXPECT_EQ(info.Gender, "FEMALE");
  EXPECT_EQ(info.Age, 41u);
  EXPECT_EQ(info.Features, 0x1234u);
  EXPECT_EQ(info.Interfaces, 0xEu);
}

TEST(MSpeechSelect, GenderTextsAndAnUnknownGenderKeepsThePreviousOne) {
  RecordingEngine engine({Voice("N", 0), Voice("F", 1), Voice("M", 2), Voice("X", 3)});
  auto fresh = NewSpeech();
  // A gender of 3 has no text. With no earlier selection there is nothing to keep, so the field
  // stays empty.
  fresh->SelectEngine("X");
  EXPECT_EQ(fresh->EngineInfo().Gender, "");

  auto s = NewSpeech();
  // The order of the pairs matters: X comes straight after M and so must still read "MALE", while
  // its ModeName does change.
  for (auto [name, gender] : {std::pair{"N", "NEUTRAL"}, {"F", "FEMALE"}, {"M", "MALE"}, {"X", "MALE"}}) {
    s->SelectEngine(name);
    EXPECT_EQ(s->EngineInfo().Gender, gender) << name;
    EXPECT_EQ(s->EngineInfo().ModeName, name);
  }
}

// Choosing the name that is already selected is not a shortcut: a new device and a new engine are
// made. The device comes first, before the old engine is touched; then the old engine is silenced
// and unregistered, and after that the mode is looked up again.
TEST(MSpeechSelect, SelectingAgainRebuildsEverythingAndMovesTheRegistration) {
  RecordingEngine engine({Mode("Alpha"), Mode("Beta")});
  auto s = NewSpeech();
  s->SelectEngine("Alpha");
  s->SetPitch(80);  // the new engine does not inherit it
  engine.ClearLog();

  s->SelectEngine("Alpha");

  ASSERT_TRUE(s->EngineSelected());
  const Strings& log = engine.Log();
  // Guards the iterators below, which take the first eight entries; the probing of the ranges must
  // follow them, so there is at least a ninth.
  ASSERT_GE(log.size(), 9u);
  EXPECT_EQ(Strings(log.begin(), log.begin() + 8), (Strings{
                                                       "Device2.Create()",
                                                       "Engine1.AudioReset()",
                                                       "Engine1.UnRegister(1)",
                                                       "Enum1.Reset()",
                                                       "Enum1.Skip(0)",
                                                       "Enum1.Next(1)",
                                                       "Enum1.Select(Alpha, Device2)",
                                                       "Engine2.Register() = 1",
                                                   }));
  EXPECT_EQ(engine.Registrations(1), 0);
  EXPECT_EQ(engine.Registrations(2), 1);
  EXPECT_EQ(engine.LiveEngines(), 1);  // nothing holds the old engine any more
  // 100 is the pitch a fresh engine of this mode starts with; 80 would mean the old setting had
  // been carried over.
  EXPECT_EQ(s->GetPitch(), 100);
}

// What stays done when a guarded step of a re-selection fails. Alpha was
// selected first (Engine1); the failing selection is of Beta.
TEST(MSpeechSelect, AFailedStepLeavesTheStepsBeforeItDone) {
  // Each row breaks one step of the selection. The three numbers then tell how far it got: which
  // engine receives Pause, which one answers GetPitch, and whether Alpha's sink is still
  // registered.
  struct Row {
    const char* what;
    std::function<void(RecordingEngine&)> breakIt;
    int pauseGoesTo;  // the engine in FCentral: 0 none
    int pitchFrom;    // the engine in FAttributes: 0 none
    int alphaRegistrations;
  };
  auto fail = [](const char* call) { return [call](RecordingEngine& e) { e.Fail(call, kEngineError); }; };
  auto withoutInterface = [](bool attributes) {
    return [attributes](RecordingEngine& e) {
      // Works on a copy of the modes, changes Beta at index 1 and hands the list back, so Alpha
      // keeps both interfaces.
      auto modes = e.Modes();
      (attributes ? modes[1].offersAttributes : modes[1].offersDialogs) = false;
      e.SetModes(modes);
    };
  };
  // Read downwards, the rows follow the order of the steps. A failed device leaves Alpha
  // registered. From the enumerator on, Alpha is unregistered but still gets Pause and GetPitch. A
  // failed Select has already dropped the central engine, though not the attributes. Without
  // attributes, Pause reaches engine 2 and GetPitch reaches none; when the dialogs or the
  // registration fail, both calls go to engine 2.
  const Row rows[] = {
      {"audio device", fail("CreateAudioDevice"), 1, 1, 1},
      {"enumerator reset", fail("Reset"), 1, 1, 0},
      {"enumerator skip", fail("Skip"), 1, 1, 0},
      {"enumerator next", fail("Next"), 1, 1, 0},
      {"mode gone since the listing", [](RecordingEngine& e) { e.SetModes({e.Modes()[0]}); }, 1, 1, 0},
      {"engine select", fail("Select"), 0, 1, 0},
      {"no attributes", withoutInterface(true), 2, 0, 0},
      {"no dialogs", withoutInterface(false), 2, 2, 0},
      {"register", fail("Register"), 2, 2, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    RecordingEngine engine({Voice("Alpha", speech::GENDER_MALE), Voice("Beta", speech::GENDER_FEMALE)});
    auto s = NewSpeech();
    s->SelectEngine("Alpha");
    ASSERT_TRUE(s->EngineSelected());
    // The break comes after Alpha's selection has succeeded, so it hits the second selection
    // alone.
    row.breakIt(engine);
    engine.ClearLog();

    s->SelectEngine("Beta");  // raises nothing

    // The selection counts as lost after any of these failures, even in the first row, where Alpha
    // is still registered. The engine info is the opposite case: it goes on describing Alpha, even
    // when Beta got as far as its registration.
    EXPECT_FALSE(s->EngineSelected());
    EXPECT_EQ(s->EngineInfo().ModeName, "Alpha");
    EXPECT_EQ(s->EngineInfo().Gender, "MALE");
    EXPECT_EQ(engine.Registrations(1), row.alphaRegistrations);
    // Rows that fail before or at Select never create a second engine, so there is no registration
    // count to ask for.
    if (engine.LastEngine() == 2) {
      EXPECT_EQ(engine.Registrations(2), 0);
    }

    engine.ClearLog();
    // Pause and GetPitch serve as probes here: the engine number in the logged call tells which
    // engine the component still holds for each of the two.
    s->Pause();
    s->GetPitch();
    const Strings noCall;
    EXPECT_EQ(engine.Calls("AudioPause"),
              row.pauseGoesTo ? Strings{"Engine" + std::to_string(row.pauseGoesTo) + ".AudioPause()"} : noCall);
    EXPECT_EQ(engine.Calls("PitchGet"),
              row.pitchFrom ? Strings{"Engine" + std::to_string(row.pitchFrom) + ".PitchGet()"} : noCall);
    EXPECT_EQ(MessageOf([&] { s->Speak(); }), "Speech Engine not selected");
    EXPECT_TRUE(engine.Texts().empty());
  }
}

// --- speaking -----------------------------------------------------------------

class MSpeechSpeak : public ::testing::Test {
 protected:
  // Selects the engine and then empties the log, so that a test sees just the calls it causes
  // itself and not those of the listing and the probing.
  void SetUp() override {
    s->SelectEngine("Alpha");
    ASSERT_TRUE(s->EngineSelected());
    engine.ClearLog();
  }
  // The order of these two members matters. The constructor of the component already lists the
  // modes of the engine, so the engine must be built first; being declared first, it is also
  // destroyed last.
  RecordingEngine engine{{Mode("Alpha")}};
  std::unique_ptr<TMSpeech> s = NewSpeech();
};

TEST_F(MSpeechSpeak, HandsTheJoinedLinesWithTheirNulToTheEngine) {
  struct Row {
    Strings lines;
    // The expected strings are built with an explicit length because they end in a NUL, which a
    // plain literal would lose. For {"a", "b"} that is 1 + 2 + 1 + 2 bytes of lines and line ends
    // plus the NUL, 7 in all, the same 7 that TextData receives as its size. An empty list still
    // sends the NUL alone.
    std::string bytes;
  };
  const Row rows[] = {
      {{}, std::string("\0", 1)},
      {{"a", "b"}, std::string("a\r\nb\r\n\0", 7)},
      {{""}, std::string("\r\n\0", 3)},
      {{"\xE3\x81\x82"}, std::string("\xE3\x81\x82\r\n\0", 6)},
  };
  for (const Row& row : rows) {
    TStringList text;
    for (const auto& line : row.lines) text.Add(line);
    s->SetText(text);
    s->Speak();
  }
  ASSERT_EQ(engine.Texts().size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(engine.Texts()[i], rows[i].bytes) << i;
  EXPECT_EQ(engine.Calls("TextData")[1], "Engine1.TextData(0, 0, 7)");
}

TEST_F(MSpeechSpeak, TextIsTheComponentsOwnList) {
  s->Text().Add("first");
  TStringList other;
  other.Add("copied");
  // SetText replaces the list, so "first" is gone. What is left is 6 + 2 + 6 + 2 bytes and the
  // NUL, which makes the 17 below.
  s->SetText(other);
  other.Add("later");  // the component took a copy
  s->Text().Add("second");
  s->Speak();
  EXPECT_EQ(engine.Texts().at(0), std::string("copied\r\nsecond\r\n\0", 17));
}

// Speak treats an engine failure differently from Pause, Resume and Stop, which raise it: the
// caller gets no exception, and the text is simply not taken.
TEST_F(MSpeechSpeak, ARefusedTextIsSwallowedAndStillClearsPaused) {
  s->Pause();
  engine.Fail("TextData", kEngineError);
  s->Text().Add("a");
  EXPECT_NO_THROW(s->Speak());
  EXPECT_FALSE(s->Paused());
  EXPECT_TRUE(engine.Texts().empty());
}

TEST_F(MSpeechSpeak, PausedFollowsPauseResumeStopAndSpeakOnly) {
  s->Pause();
  EXPECT_TRUE(s->Paused());
  EXPECT_EQ(engine.FireAudioStop(), S_OK);  // the end of audio does not touch it
  EXPECT_TRUE(s->Paused());
  s->Resume();
  EXPECT_FALSE(s->Paused());
  s->Pause();
  s->Stop();
  EXPECT_FALSE(s->Paused());
  s->Pause();
  s->Speak();
  EXPECT_FALSE(s->Paused());
  // There is one reset, and it comes from Stop. Speak clears the paused flag without resetting the
  // audio.
  EXPECT_EQ(engine.Calls("AudioReset"), (Strings{"Engine1.AudioReset()"}));
}

// A reading runs from a Speak the engine took until an end of audio that
// comes while not paused; the reader's tray and its pause key go by it.
TEST_F(MSpeechSpeak, SpeakingFromATakenTextToAnEndOfAudioNotPaused) {
  EXPECT_FALSE(s->Speaking());
  s->Text().Add("a");
  s->Speak();
  EXPECT_TRUE(s->Speaking());
  s->Pause();
  EXPECT_TRUE(s->Speaking());
  engine.FireAudioStop();  // while paused: it can still be resumed or stopped
  EXPECT_TRUE(s->Speaking());
  s->Resume();
  EXPECT_TRUE(s->Speaking());
  s->Stop();  // ends with its end of audio, not before
  EXPECT_TRUE(s->Speaking());
  // Starts as true so that the check below also fails when the handler never runs.
  bool speakingInTheHandler = true;
  s->OnStop = [&](TObject*) { speakingInTheHandler = s->Speaking(); };
  engine.FireAudioStop();
  EXPECT_FALSE(speakingInTheHandler) << "the end handler sees the reading over";
  EXPECT_FALSE(s->Speaking());

  // A text the engine refused starts no reading; nor does a Speak that raises.
  engine.Fail("TextData", kEngineError);
  s->Speak();
  EXPECT_FALSE(s->Speaking());
  engine.Heal("TextData");
  const auto unselected = NewSpeech();
  EXPECT_THROW(unselected->Speak(), EMSpeechException);
  EXPECT_FALSE(unselected->Speaking());

  // A reading cut by the selection of another engine ends with its end.
  engine.ReportEndsOnReset(true);
  // The selection resets the old engine before it unregisters the sink. With ends reported on
  // reset, the end of this reading therefore still reaches the component and clears Speaking. No
  // end has to be fired by hand.
  s->Speak();
  EXPECT_TRUE(s->Speaking());
  s->SelectEngine("Alpha");
  EXPECT_FALSE(s->Speaking());
}

// Pause and Resume change the flag after the engine has agreed, so a refusal leaves it as it was.
// Stop is different: the flag is cleared even though the reset fails and the error is raised.
TEST_F(MSpeechSpeak, RefusedPauseResumeStopRaiseTheOleError) {
  struct Row {
    const char* call;
    std::function<void(TMSpeech&)> op;
    bool pausedBefore;
    bool pausedAfter;
  };
  const Row rows[] = {
      {"AudioPause", [](TMSpeech& m) { m.Pause(); }, false, false},
      {"AudioResume", [](TMSpeech& m) { m.Resume(); }, true, true},
      {"AudioReset", [](TMSpeech& m) { m.Stop(); }, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.call);
    // The flag is brought to its starting state while the engine still obeys. The failure is set
    // after that, or the preparation itself would raise, and it is healed at the end of the row so
    // that the next one can prepare too.
    if (row.pausedBefore)
      s->Pause();
    else
      s->Resume();
    ASSERT_EQ(s->Paused(), row.pausedBefore);
    engine.Fail(row.call, kEngineError);
    try {
      row.op(*s);
      ADD_FAILURE() << "nothing raised";
    } catch (const EOleSysError& e) {
      EXPECT_EQ(e.ErrorCode, kEngineError);
    }
    EXPECT_EQ(s->Paused(), row.pausedAfter);
    engine.Heal(row.call);
  }
}

// --- voice attributes ---------------------------------------------------------

TEST_F(MSpeechSpeak, SettersInjectExactTags) {
  // A percentage becomes percent * 65535 / 100, written into both 16-bit halves. For 50 that is
  // 32767, and 32767 * 65536 + 32767 = 2147450879. Speed and pitch go into their tags unchanged;
  // keeping them within range is left to the engine.
  s->SetVolume(100);
  s->SetVolume(50);
  s->SetVolume(0);
  s->SetVolume(101);  // 66190: only its low 16 bits, 654, in both halves
  s->SetSpeed(4294967295u);
  s->SetSpeed(0);
  s->SetPitch(65535);
  s->SetPitch(0);
  EXPECT_EQ(engine.Tags(), (Strings{
                               "\\Vol=4294967295\\",
                               "\\Vol=2147450879\\",
                               "\\Vol=0\\",
                               "\\Vol=" + std::to_string(654u << 16 | 654u) + "\\",
                               "\\Spd=4294967295\\",
                               "\\Spd=0\\",
                               "\\Pit=65535\\",
                               "\\Pit=0\\",
                           }));
  // Set only through tags.
  EXPECT_TRUE(engine.Calls("VolumeSet").empty());
  EXPECT_TRUE(engine.Calls("PitchSet").empty());
  EXPECT_TRUE(engine.Calls("SpeedSet").empty());
}

// Reading back has to round. 50 percent is stored as 32767, and 32767 * 100 / 65535 is a little
// under 50, so cutting off the fraction would give 49.
TEST_F(MSpeechSpeak, EveryVolumePercentReadsBackAsSet) {
  for (DWORD percent = 0; percent <= 100; ++percent) {
    s->SetVolume(percent);
    EXPECT_EQ(s->GetVolume(), static_cast<int>(percent));
  }
  // Showing the settings and saving them again does not wear the volume down.
  s->SetVolume(73);
  // A loss of one percent per round would end at 68 after five rounds.
  for (int i = 0; i < 5; ++i) s->SetVolume(static_cast<DWORD>(s->GetVolume()));
  EXPECT_EQ(s->GetVolume(), 73);
}

TEST(MSpeechVolume, OnlyTheLowHalfCounts) {
  struct Row {
    DWORD level;
    int percent;
  };
  // The first two rows set one half to full and the other to zero, which shows the half that is
  // read. The third has 0x7FFF, or 32767, in the low half and so gives 50, whatever the high half
  // holds.
  const Row rows[] = {{0xFFFF0000u, 0}, {0x0000FFFFu, 100}, {0xFFFF7FFFu, 50}, {0x00000000u, 0}};
  for (const Row& row : rows) {
    RecordingMode m = Mode("V");
    m.ranges.volume = row.level;
    RecordingEngine engine({m});
    auto s = NewSpeech();
    s->SelectEngine("V");
    EXPECT_EQ(s->GetVolume(), row.percent) << std::hex << row.level;
  }
}

TEST_F(MSpeechSpeak, GettersGiveZeroWhenTheEngineCannotAnswer) {
  // Values other than zero are set first, so that the zeros below can come from nothing but the
  // failed calls.
  s->SetPitch(150);
  s->SetSpeed(300);
  s->SetVolume(40);
  ASSERT_EQ(s->GetPitch(), 150);
  for (const char* call : {"PitchGet", "SpeedGet", "VolumeGet"}) engine.Fail(call, kEngineError);
  EXPECT_EQ(s->GetPitch(), 0);
  EXPECT_EQ(s->GetSpeed(), 0u);
  EXPECT_EQ(s->GetVolume(), 0);
}

TEST(MSpeechNoEngine, OperationsWithoutAnEngineDoNothing) {
  RecordingEngine engine({Mode("Alpha")});
  auto s = NewSpeech();
  // The listing done by the constructor is in the log as well; it is cleared so that the empty log
  // at the end speaks for the calls below.
  engine.ClearLog();
  EXPECT_NO_THROW({
    s->Pause();
    s->Resume();
    s->Stop();
    s->SetPitch(100);
    s->SetSpeed(100);
    s->SetVolume(100);
  });
  // Pause without an engine must not set the flag either, or the component would look paused with
  // nothing to resume.
  EXPECT_FALSE(s->Paused());
  EXPECT_EQ(s->GetPitch(), 0);
  EXPECT_EQ(s->GetSpeed(), 0u);
  EXPECT_EQ(s->GetVolume(), 0);
  EXPECT_TRUE(engine.Log().empty());
}

TEST(MSpeechVersion, ReadsTheSameWhateverIsWritten) {
  RecordingEngine engine({});
  auto s = NewSpeech();
  EXPECT_EQ(s->Version(), "Vantor Speech 1.1.0");
  s->SetVersion("2.0");
  EXPECT_EQ(s->Version(), "Vantor Speech 1.1.0");
}

// --- notifications ------------------------------------------------------------

TEST_F(MSpeechSpeak, NotificationsBecomeEventsWithTheSinkAsSender) {
  Strings events;
  TObject* starter = nullptr;
  TObject* stopper = nullptr;
  TObject* visualSender = nullptr;
  DWORD hints = 0;
  speech::PTTSMouth mouth = nullptr;
  s->OnStart = [&](TObject* sender) {
    events.push_back("start");
    starter = sender;
  };
  s->OnStop = [&](TObject* sender) {
    events.push_back("stop");
    stopper = sender;
  };
  s->OnVisual = [&](TObject* sender, DWORD h, speech::PTTSMouth m) {
    events.push_back("visual");
    visualSender = sender;
    hints = h;
    mouth = m;
  };
  s->Text().Add("one two");
  s->Speak();

  speech::TTSMOUTH shape;
  // The handlers run inside these calls, so the results can be checked straight away without
  // waiting. The word position raises no event of its own; it just updates WordPosition.
  EXPECT_EQ(engine.FireAudioStart(), S_OK);
  EXPECT_EQ(engine.FireVisual(0x42, &shape), S_OK);
  EXPECT_EQ(engine.FireWordPosition(4), S_OK);
  EXPECT_EQ(engine.FireAudioStop(), S_OK);

  EXPECT_EQ(events, (Strings{"start", "visual", "stop"}));
  EXPECT_EQ(s->WordPosition(), 4u);
  EXPECT_EQ(hints, 0x42u);
  // The address is compared: the handler gets the engine's own mouth record and not a copy of it.
  EXPECT_EQ(mouth, &shape);
  ASSERT_NE(starter, nullptr);
  // Handlers must not cast the sender to TMSpeech: it is the notification sink, the same object
  // for all three events.
  EXPECT_NE(starter, static_cast<TObject*>(s.get()));
  EXPECT_NE(dynamic_cast<TTSNotifySink*>(starter), nullptr);
  EXPECT_EQ(stopper, starter);
  EXPECT_EQ(visualSender, starter);
  // No Flush for the sound device.
  EXPECT_TRUE(engine.Calls("Flush").empty());
}

TEST_F(MSpeechSpeak, WithoutHandlersTheSinksStillAnswerAndTrackWords) {
  s->Speak();
  EXPECT_EQ(engine.FireAudioStart(), S_OK);
  EXPECT_EQ(engine.FireVisual(1, nullptr), S_OK);
  EXPECT_EQ(engine.FireWordPosition(9), S_OK);
  EXPECT_EQ(engine.FireAudioStop(), S_OK);
  EXPECT_EQ(s->WordPosition(), 9u);
  s->Speak();  // kept between readings
  EXPECT_EQ(s->WordPosition(), 9u);
}

// Exceptions must not travel back into the engine. Each of the three handlers throws a different
// kind: the library's own Exception, a standard exception and a plain int. The int carries no
// message, so it is reported as "Unknown error". The engine gets S_OK in all three cases.
TEST_F(MSpeechSpeak, AFailingHandlerIsReportedAndTheEngineHearsSuccess) {
  std::vector<std::pair<TObject*, std::string>> reports;
  ScopedReporter reporter([&](TObject* sender, const std::exception& e) { reports.emplace_back(sender, e.what()); });
  TObject* sender = nullptr;
  s->OnStart = [&](TObject* from) {
    sender = from;
    throw Exception("start failed");
  };
  s->OnStop = [](TObject*) { throw std::runtime_error("stop failed"); };
  s->OnVisual = [](TObject*, DWORD, speech::PTTSMouth) { throw 7; };

  EXPECT_EQ(engine.FireAudioStart(), S_OK);
  EXPECT_EQ(engine.FireAudioStop(), S_OK);
  EXPECT_EQ(engine.FireVisual(0, nullptr), S_OK);

  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0], std::make_pair(sender, std::string("start failed")));
  EXPECT_EQ(reports[1].second, "stop failed");
  EXPECT_EQ(reports[2].second, "Unknown error");
}

TEST_F(MSpeechSpeak, AnEndHandlerMayFreeTheComponent) {
  int stops = 0;
  s->OnStop = [&](TObject*) {
    s.reset();  // the window closes after a command-line reading
    ++stops;    // the handler itself lives on until it returns
  };
  // The handler frees the component in the middle of a notification, so the code that called it
  // must not touch the component afterwards. The later notifications are still answered with S_OK,
  // but the handler does not run again and the count stays at 1.
  s->Speak();
  EXPECT_EQ(engine.FireAudioStop(), S_OK);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(engine.FireAudioStop(), S_OK);
  EXPECT_EQ(engine.FireWordPosition(3), S_OK);
  EXPECT_EQ(stops, 1);
}

TEST(MSpeechLifetime, NotificationsAfterTheComponentIsGoneReachNothing) {
  RecordingEngine engine({Mode("Alpha"), Mode("Beta")});
  int calls = 0;
  auto s = NewSpeech();
  s->OnStart = [&](TObject*) { ++calls; };
  s->OnStop = [&](TObject*) { ++calls; };
  s->OnVisual = [&](TObject*, DWORD, speech::PTTSMouth) { ++calls; };
  s->SelectEngine("Alpha");
  s->Speak();  // the engine keeps this selection's buffer sink
  // An engine that keeps the replaced sink (its unregistration failed) and
  // still calls it.
  engine.Fail("UnRegister", kEngineError);
  // The selection succeeds although the old sink could not be unregistered, so both sinks are live
  // and the two starts fired below are both counted.
  s->SelectEngine("Beta");
  ASSERT_TRUE(s->EngineSelected());
  ASSERT_EQ(engine.FireAudioStart(1), S_OK);
  ASSERT_EQ(engine.FireAudioStart(2), S_OK);
  ASSERT_EQ(calls, 2);

  // The engine still holds the sinks, so they outlive the component. They must have let go of it
  // by now: what follows is answered with S_OK and leaves the count at 2.
  s.reset();

  for (int n : {1, 2}) {
    EXPECT_EQ(engine.FireAudioStart(n), S_OK);
    EXPECT_EQ(engine.FireVisual(0, nullptr, n), S_OK);
    EXPECT_EQ(engine.FireAudioStop(n), S_OK);
  }
  EXPECT_EQ(engine.FireWordPosition(5), S_OK);  // the first selection's buffer sink
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(engine.Registrations(2), 1);  // never unregistered: the engine still holds it
}

// --- file output --------------------------------------------------------------

TEST(MSpeechFile, NamesTheFileBeforeEveryTextAndFlushesAtTheEnd) {
  testing_support::TempDir dir;
  RecordingEngine engine({Mode("Alpha")});
  auto s = NewSpeech();
  // The output kind has to be set before the selection, because the selection creates the
  // destination: Select is given File1 here instead of a sound device.
  s->SetOutput(soFile);
  s->SetFilename(std::filesystem::path(dir.file("out.wav")).wstring());
  s->SelectEngine("Alpha");
  ASSERT_TRUE(s->EngineSelected());
  EXPECT_EQ(engine.Calls("Select"), (Strings{"Enum1.Select(Alpha, File1)"}));
  // -1 means that the handler never ran and 0 that it ran before the flush. The 1 expected below
  // proves that the file is complete when the end is reported.
  int flushesAtStop = -1;
  s->OnStop = [&](TObject*) { flushesAtStop = static_cast<int>(engine.Calls("Flush").size()); };
  engine.ClearLog();

  s->Text().Add("a");
  s->Speak();
  s->Speak();
  engine.FireAudioStop();

  // The file is named again before each text, also when the name is unchanged. The size 4 is "a",
  // the two bytes of the line end and the NUL. Two texts but one end of audio give a single flush.
  EXPECT_EQ(engine.Log(), (Strings{
                              "File1.Set(" + dir.file("out.wav") + ", 1)",
                              "Engine1.TextData(0, 0, 4)",
                              "File1.Set(" + dir.file("out.wav") + ", 1)",
                              "Engine1.TextData(0, 0, 4)",
                              "File1.Flush()",
                          }));
  EXPECT_EQ(flushesAtStop, 1);
}

TEST(MSpeechFile, AFileThatCannotBeOpenedQueuesNothing) {
  testing_support::TempDir dir;
  // The folder "missing" is never created, so opening the file in it fails.
  const std::string name = dir.file("missing/out.wav");
  RecordingEngine engine({Mode("Alpha")});
  auto s = NewSpeech();
  s->SetOutput(soFile);
  s->SetFilename(std::filesystem::path(name).wstring());
  s->SelectEngine("Alpha");
  // Paused beforehand, to show that Speak clears the flag even when it gives up at the file.
  s->Pause();
  s->Text().Add("a");

  EXPECT_NO_THROW(s->Speak());

  EXPECT_FALSE(s->Paused());
  EXPECT_EQ(engine.Calls("Set"), (Strings{"File1.Set(" + name + ", 1) -> failed"}));
  EXPECT_TRUE(engine.Texts().empty());
  EXPECT_FALSE(std::filesystem::exists(name));
}

TEST(MSpeechFile, FileOutputChosenAfterTheSelectionHasNoFileToName) {
  RecordingEngine engine({Mode("Alpha")});
  auto s = NewSpeech();
  s->SelectEngine("Alpha");
  // The destination was made at the selection, as a sound device, and changing the output kind
  // does not replace it. Speak then finds no file to name and sends no text, without raising. An
  // end of audio still reaches OnStop, with no flush.
  s->SetOutput(soFile);
  int stops = 0;
  s->OnStop = [&](TObject*) { ++stops; };
  s->Text().Add("a");

  EXPECT_NO_THROW(s->Speak());
  EXPECT_TRUE(engine.Texts().empty());
  EXPECT_EQ(engine.FireAudioStop(), S_OK);
  EXPECT_EQ(stops, 1);
  EXPECT_TRUE(engine.Calls("Flush").empty());
}

}  // namespace
