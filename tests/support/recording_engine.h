#pragma once
// A recording speech engine for tests. While a RecordingEngine lives, it stands
// in the class table for the engine enumerator and both audio destinations, so
// whatever the program creates there talks to it. It answers like an engine
// (modes, attributes clamped to their ranges, control tags, registrations),
// logs every call, keeps the text bytes it is given, fails the calls a test
// asks it to fail, and lets the test send the notifications an engine sends.
//
// GUI thread only. Nothing is spoken: notifications go out only when the test
// fires them.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "speech/speech.h"

namespace testing_support {

// The values one voice accepts, and where it starts. Sets outside a range
// leave the nearest end of it.
struct VoiceRanges {
  WORD minPitch = 50, maxPitch = 200, pitch = 100;
  DWORD minRealTime = 80, maxRealTime = 450, realTime = 175;
  DWORD minSpeed = 80, maxSpeed = 450, speed = 175;
  DWORD minVolume = 0, maxVolume = 0xFFFFFFFF, volume = 0xFFFFFFFF;
};

// One installed mode (voice) and how its engine behaves.
struct RecordingMode {
  std::string name;
  GUID modeId{};  // GUID_NULL: made from the mode's position
  GUID engineId = MakeGUID("{0E0E0E0E-0000-4000-8000-00000000E0E0}");
  std::string mfgName = "Recording Mfg";
  std::string productName = "Recording Engine";
  std::string dialect = "Standard";
  std::string speaker = "Speaker";
  std::string style = "Normal";
  WORD gender = speech::GENDER_FEMALE;
  WORD age = 30;
  DWORD features = speech::TTSFEATURE_PITCH | speech::TTSFEATURE_SPEED | speech::TTSFEATURE_VOLUME;
  DWORD interfaces = speech::TTSI_ITTSCENTRAL | speech::TTSI_ITTSATTRIBUTES | speech::TTSI_ITTSDIALOGS;
  VoiceRanges ranges;
  bool offersAttributes = true;
  bool offersDialogs = true;
};

class RecordingEngine {
 public:
  explicit RecordingEngine(std::vector<RecordingMode> modes);
  ~RecordingEngine();
  RecordingEngine(const RecordingEngine&) = delete;
  RecordingEngine& operator=(const RecordingEngine&) = delete;

  // The modes as the enumerator lists them (mode ids filled in).
  const std::vector<RecordingMode>& Modes() const;
  // Replaces the installed modes (as if voices were installed or removed).
  void SetModes(std::vector<RecordingMode> modes);

  // Makes every call of `call` after the first `after` ones return `hr`, until
  // Heal. Calls: "CreateEnum", "CreateAudioFile", "CreateAudioDevice" (the
  // class factories); "Next", "Skip", "Reset", "Select" (enumerator); "Inject",
  // "TextData", "AudioPause", "AudioResume", "AudioReset", "Register",
  // "UnRegister" (engine); "PitchGet", "PitchSet", "RealTimeGet", ...,
  // "VolumeSet" (attributes); "Set", "Flush" (wave-file destination).
  void Fail(const std::string& call, HRESULT hr, int after = 0);
  void Heal(const std::string& call);

  // Every call in order, as "<object><n>.<method>(<arguments>)": Enum1.Reset(),
  // Enum1.Skip(2), Enum1.Next(1), Enum1.Select(<mode name>, Device1),
  // Engine1.Inject(\Pit=120\), Engine1.PitchSet(65535), Engine1.Register() = 1,
  // File1.Set(<name>, 1), Device1.Create(), ... Objects are numbered per kind
  // from 1. Failing calls are logged too, with " -> failed" appended.
  const std::vector<std::string>& Log() const;
  void ClearLog();
  // The log entries whose method is `method` ("Inject", "PitchGet", ...).
  std::vector<std::string> Calls(const std::string& method) const;
  // The tags handed to Inject, in order.
  std::vector<std::string> Tags() const;
  // The bytes of every text handed to TextData (dwSize bytes each).
  const std::vector<std::string>& Texts() const;

  // The engine made by the last successful Select, or 0 when none was made.
  int LastEngine() const;
  // How many engines made by Select are still held by someone.
  int LiveEngines() const;
  // Current voice values of engine n (from 1).
  VoiceRanges Voice(int engine) const;
  // The sinks currently registered with engine n.
  int Registrations(int engine) const;

  // Notifications of engine n (0: the last one made) to every sink registered
  // with it, and WordPosition to the buffer sink of the last TextData. Each
  // returns what the last sink answered (E_FAIL when there was nobody to tell).
  HRESULT FireAudioStart(int engine = 0);
  HRESULT FireAudioStop(int engine = 0);
  HRESULT FireVisual(DWORD hints, speech::PTTSMouth mouth, int engine = 0);
  HRESULT FireWordPosition(DWORD byteOffset);
  // From now on AudioReset reports the end of the cut reading (AudioStop) to
  // the engine's sinks before it returns, as the installed engine does.
  void ReportEndsOnReset(bool on);
  // Engines keep the sinks they were given until this (or the end of the
  // RecordingEngine), even after they are released, as an engine that is still
  // speaking does.
  void DropSinks();

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::vector<std::unique_ptr<ClassRegistration>> registrations_;
};

// A mode with a name and default everything else.
RecordingMode Mode(std::string name);

}  // namespace testing_support
