#pragma once
// TMSpeech: the program's speech component. It lists the installed voices
// ("engines") when it is made, binds to one of them by name, hands text to it,
// pauses, resumes and stops it, sets and reads pitch, speed and volume, and
// turns the engine's notifications into its OnStart / OnStop / OnVisual events.
//
// Everything runs on the GUI thread; engines call the sinks there too.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/vcl/classes.h"
#include "platform/vcl/sysutils.h"
#include "speech/speech.h"

// Where the speech goes.
enum TSpeechOutput : std::uint8_t {
  soFile = 0,     // a wave file named by Filename
  soGeneral = 1,  // the sound device
};

// Description and voice ranges of the selected engine. The texts come from the
// engine's mode record; the ranges are probed at selection.
struct TMSpeechEngineInfo {
  std::string ModeName;
  std::string Dialect;
  std::string MfgName;
  std::string ProductName;
  std::string ModeID;    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
  std::string EngineID;  // same form
  std::string Speaker;
  std::string Style;
  std::string Gender;  // "NEUTRAL", "FEMALE", "MALE"
  std::uint32_t Age = 0;
  std::uint32_t Features = 0;
  std::uint32_t Interfaces = 0;
  std::uint16_t MaxPitch = 0;
  std::uint16_t MinPitch = 0;
  std::uint32_t MaxRealTime = 0;
  std::uint32_t MinRealTime = 0;
  std::uint32_t MaxSpeed = 0;
  std::uint32_t MinSpeed = 0;
  std::int32_t MaxVolume = 0;  // always 100: volume is handled in percent
  std::int32_t MinVolume = 0;
};

// One installed engine as the list of engines names it: its mode name (as in
// Engines()), language tag and gender ("NEUTRAL", "FEMALE", "MALE").
struct TMSpeechEngineMode {
  std::string ModeName;
  std::string Dialect;
  std::string Gender;
};

// A broken precondition of a TMSpeech operation.
class EMSpeechException : public Exception {
 public:
  using Exception::Exception;
};

using TMSVisualEvent = std::function<void(TObject* Sender, DWORD Hints, speech::PTTSMouth Mouth)>;

class TMSpeech;

// Receives the engine's audio notifications for a TMSpeech. The engine may
// keep it after the component is gone; it then passes nothing on.
class TTSNotifySink final : public TInterfacedObject<speech::ITTSNotifySinkA>, public TObject {
 public:
  explicit TTSNotifySink(TMSpeech* AOwner) : FSpeechOwner(AOwner) {}

  HRESULT AttribChanged(DWORD dwAttribute) override;
  HRESULT AudioStart(QWORD qTimeStamp) override;
  HRESULT AudioStop(QWORD qTimeStamp) override;
  HRESULT Visual(QWORD qTimeStamp, char cIPAPhoneme, char cEnginePhoneme, DWORD dwHints,
                 speech::PTTSMouth pTTSMouth) override;

 private:
  friend class TMSpeech;
  ~TTSNotifySink() override = default;
  TMSpeech* FSpeechOwner;  // not counted; cleared when the component goes
};

// Receives the word positions of the text handed to the engine.
class TTSBufNotifySink final : public TInterfacedObject<speech::ITTSBufNotifySink>, public TObject {
 public:
  explicit TTSBufNotifySink(TMSpeech* AOwner) : FSpeechOwner(AOwner) {}

  HRESULT TextDataDone(QWORD qTimeStamp, DWORD dwFlags) override;
  HRESULT TextDataStarted(QWORD qTimeStamp) override;
  HRESULT BookMark(QWORD qTimeStamp, DWORD dwMarkNum) override;
  HRESULT WordPosition(QWORD qTimeStamp, DWORD dwByteOffset) override;

 private:
  friend class TMSpeech;
  ~TTSBufNotifySink() override = default;
  TMSpeech* FSpeechOwner;  // not counted; cleared when the component goes
};

class TMSpeech : public TComponent {
 public:
  // Lists the installed engines. Never fails because of the speech engines: a
  // failed listing only leaves Initialized() false. The owner is not used; the
  // caller frees the component.
  explicit TMSpeech(TComponent* AOwner);
  // Cuts the sinks off and lets the engine go; speech in progress is not stopped.
  ~TMSpeech() override;

  // Binds to the first engine whose name equals Name, ignoring case; a reading
  // of the engine it replaces (the same one too) is stopped and ends with its
  // OnStop. Raises
  // EMSpeechException "Speech Engine not initialized" or "Specified Speech
  // Engine not found"; any other failure only leaves EngineSelected() false.
  void SelectEngine(const std::string& Name);

  // Hands Text() to the engine and returns at once. Raises EMSpeechException
  // "Speech Engine not initialized" or "Speech Engine not selected"; a failure
  // after those (file cannot be opened, the engine refuses the text) only
  // means nothing is queued.
  void Speak();
  // Pause, Resume and Stop raise EOleSysError when the engine refuses. Without
  // an engine they do nothing (Stop still clears Paused()).
  void Pause();
  void Resume();
  void Stop();

  // Voice attributes: setters hand a control tag to the engine, getters read
  // its value. Without an engine, or when the engine cannot answer, a getter
  // returns 0 and a setter does nothing.
  WORD GetPitch();
  void SetPitch(WORD Value);
  DWORD GetSpeed();
  void SetSpeed(DWORD Value);
  int GetVolume();  // percent, 0 to 100
  void SetVolume(DWORD Percent);

  const TStringList& Engines() const { return FEngines; }
  // The same engines, in the same order, with their language and gender.
  const std::vector<TMSpeechEngineMode>& EngineModes() const { return FEngineModes; }
  bool EngineSelected() const { return FEngineSelected; }
  const TMSpeechEngineInfo& EngineInfo() const { return FEngineInfo; }
  bool Initialized() const { return FInitialized; }
  bool Paused() const { return FPaused; }
  // Whether a reading runs: from a Speak whose text the engine took until an
  // end of audio (OnStop) that comes while the component is not paused. A
  // paused reading runs, and so does one whose end came while it was paused
  // (it can still be resumed or stopped); a Stop ends it with its end of audio.
  bool Speaking() const { return FSpeaking; }
  DWORD WordPosition() const { return FWordPosition; }
  // Output = soFile: S_OK while the file of the last Speak is being written
  // whole; otherwise the failure of creating, writing or completing it (a full
  // disk carries the system's error number, see ErrnoFromHResult). The file is
  // complete when OnStop is called.
  HRESULT FileError() const { return FFileError; }

  // Published properties.
  const std::wstring& Filename() const { return FFilename; }
  void SetFilename(const std::wstring& Value) { FFilename = Value; }
  TSpeechOutput Output() const { return FOutput; }
  void SetOutput(TSpeechOutput Value) { FOutput = Value; }
  // The component's own list; callers may change it in place.
  TStringList& Text() { return FText; }
  void SetText(const TStrings& Value) { FText.Assign(Value); }
  const std::string& Version() const { return FVersionText; }
  void SetVersion(const std::string& Value) { FVersionWritten = Value; }

 private:
  friend class TTSNotifySink;
  friend class TTSBufNotifySink;

  void EnumerateEngines();
  void ReadEngineInfo(const speech::TTSMODEINFOA& Mode);

  TStringList FEngines;
  std::vector<TMSpeechEngineMode> FEngineModes;
  HRESULT FFileError = S_OK;
  bool FEngineSelected = false;
  std::wstring FFilename;
  ComPtr<speech::IAudioFile> FAudioFile;
  ComPtr<speech::IAudioMultiMediaDevice> FAudioDevice;
  TMSpeechEngineInfo FEngineInfo;
  bool FInitialized = false;
  ComPtr<speech::ITTSAttributesA> FAttributes;
  ComPtr<speech::ITTSCentralA> FCentral;
  ComPtr<speech::ITTSDialogsA> FDialogs;
  ComPtr<speech::ITTSEnumA> FEnum;
  DWORD FNotifyKey = 0;
  TSpeechOutput FOutput = soGeneral;
  bool FPaused = false;
  bool FSpeaking = false;
  TStringList FText;
  ComPtr<speech::ITTSNotifySinkA> FNotifySink;
  ComPtr<speech::ITTSBufNotifySink> FBufNotifySink;
  std::string FVersionText;
  std::string FVersionWritten;
  std::unique_ptr<speech::TTSMODEINFOA> FModeInfo;

 public:
  TNotifyEvent OnStart;
  TNotifyEvent OnStop;
  TMSVisualEvent OnVisual;

 private:
  DWORD FWordPosition = 0;

  // Every sink this component has made that someone else may still hold (an
  // engine keeps the sinks it was given, even one the component has replaced),
  // so that the destructor can cut them all off.
  std::vector<ComPtr<TTSNotifySink>> FIssuedNotifySinks;
  std::vector<ComPtr<TTSBufNotifySink>> FIssuedBufNotifySinks;
};
