#include "speech/mSpeech.h"

#include <cstring>

namespace {

constexpr DWORD kClassContext = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER;

const char kNotInitialized[] = "Speech Engine not initialized";
const char kNotFound[] = "Specified Speech Engine not found";
const char kNotSelected[] = "Speech Engine not selected";
const char kCannotOpenFile[] = "Cannot open file";

// One attribute's range: set its highest and lowest value, read each back
// (the engine keeps the nearest it supports), then put the value back.
template <class T>
void ProbeRange(speech::ITTSAttributesA& a, HRESULT (speech::ITTSAttributesA::*get)(T*),
                HRESULT (speech::ITTSAttributesA::*set)(T), T& max, T& min) {
  T kept = 0;
  (a.*get)(&kept);
  (a.*set)(static_cast<T>(~T{0}));
  (a.*get)(&max);
  (a.*set)(0);
  (a.*get)(&min);
  (a.*set)(kept);
}

// A text field of the mode record, up to its first NUL.
template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

std::string GenderText(WORD gender) {
  switch (gender) {
    case speech::GENDER_NEUTRAL:
      return "NEUTRAL";
    case speech::GENDER_FEMALE:
      return "FEMALE";
    case speech::GENDER_MALE:
      return "MALE";
    default:
      return "";
  }
}

std::string ControlTag(const char* prefix, DWORD number) { return std::string(prefix) + std::to_string(number) + "\\"; }

// Calls an event handler from inside an engine notification. A failing handler
// is reported like any other failing handler; the engine still hears success.
template <class Handler, class... Args>
void CallHandler(const Handler& handler, TObject* sender, Args... args) {
  if (!handler) return;
  try {
    handler(sender, args...);
  } catch (...) {
    HandleApplicationException(sender);
  }
}

}  // namespace

// --- construction and the engine list ------------------------------------------

TMSpeech::TMSpeech(TComponent* /*AOwner*/) : TComponent(nullptr) {
  FVersionText = "Vantor Speech 1.1.0";
  EnumerateEngines();
}

TMSpeech::~TMSpeech() {
  FInitialized = false;
  // An engine may keep our sinks and call them later; from now on they pass
  // nothing on.
  for (auto& sink : FIssuedNotifySinks) sink->FSpeechOwner = nullptr;
  for (auto& sink : FIssuedBufNotifySinks) sink->FSpeechOwner = nullptr;
  FEngines.Clear();
  FEngineModes.clear();
  FText.Clear();
  FModeInfo.reset();
  FAudioFile = nullptr;
  FAudioDevice = nullptr;
  FAttributes = nullptr;
  FCentral = nullptr;
  FDialogs = nullptr;
  FEnum = nullptr;
  FNotifySink = nullptr;
  FBufNotifySink = nullptr;
}

void TMSpeech::EnumerateEngines() {
  FInitialized = true;
  FEngineSelected = false;
  try {
    OleCheck(CoCreateInstance(speech::CLSID_TTSEnumerator, nullptr, kClassContext, speech::ITTSEnumA::iid,
                              FEnum.put_void()));
    if (!FEnum) OleCheck(E_POINTER);
    OleCheck(FEnum->Reset());
    auto mode = std::make_unique<speech::TTSMODEINFOA>();
    ULONG fetched = 0;
    OleCheck(FEnum->Next(1, mode.get(), &fetched));
    while (fetched > 0) {
      FEngines.Add(FieldText(mode->szModeName));
      FEngineModes.push_back(
          {FieldText(mode->szModeName), FieldText(mode->language.szDialect), GenderText(mode->wGender)});
      *mode = speech::TTSMODEINFOA{};
      fetched = 0;
      OleCheck(FEnum->Next(1, mode.get(), &fetched));
    }
  } catch (...) {
    FInitialized = false;
  }
}

// --- selection ---------------------------------------------------------------

void TMSpeech::SelectEngine(const std::string& Name) {
  if (!FInitialized) throw EMSpeechException(kNotInitialized);
  int index = -1;
  for (int i = 0; i < FEngines.Count(); ++i) {
    if (AnsiCompareText(FEngines[i], Name) == 0) {
      index = i;
      break;
    }
  }
  if (index < 0) throw EMSpeechException(kNotFound);

  FEngineSelected = true;
  try {
    IUnknown* audio = nullptr;
    if (FOutput == soFile) {
      FAudioFile = nullptr;
      OleCheck(CoCreateInstance(speech::CLSID_AudioDestFile, nullptr, kClassContext, speech::IAudioFile::iid,
                                FAudioFile.put_void()));
      audio = FAudioFile.get();
    } else {
      FAudioDevice = nullptr;
      OleCheck(CoCreateInstance(speech::CLSID_MMAudioDest, nullptr, kClassContext, speech::IAudioMultiMediaDevice::iid,
                                FAudioDevice.put_void()));
      audio = FAudioDevice.get();
    }
    if (!audio) OleCheck(E_POINTER);

    if (FNotifyKey != 0) {
      if (FCentral) {
        // The engine being replaced takes its reading with it: that reading
        // ends here, with its end of audio, so that the reader's buttons come
        // back and a command-line reading still ends the program.
        FPaused = false;
        FCentral->AudioReset();
        FCentral->UnRegister(FNotifyKey);
      }
      FNotifyKey = 0;
    }

    auto bufSink = MakeComObject<TTSBufNotifySink>(this);
    auto notifySink = MakeComObject<TTSNotifySink>(this);
    // Sinks that only we still hold can never be called again.
    std::erase_if(FIssuedBufNotifySinks, [](const auto& s) { return s->RefCount() == 1; });
    std::erase_if(FIssuedNotifySinks, [](const auto& s) { return s->RefCount() == 1; });
    FIssuedBufNotifySinks.push_back(bufSink);
    FIssuedNotifySinks.push_back(notifySink);
    FBufNotifySink = bufSink;
    FNotifySink = notifySink;

    auto mode = std::make_unique<speech::TTSMODEINFOA>();
    ULONG fetched = 0;
    OleCheck(FEnum->Reset());
    OleCheck(FEnum->Skip(static_cast<ULONG>(index)));
    OleCheck(FEnum->Next(1, mode.get(), &fetched));
    // The installed engines changed since the list was made: no mode there.
    if (fetched != 1) throw EMSpeechException(kNotFound);

    FModeInfo = std::move(mode);

    FCentral = nullptr;
    OleCheck(FEnum->Select(FModeInfo->gModeID, FCentral.put(), audio));

    OleCheck(FCentral.As(FAttributes));
    OleCheck(FCentral.As(FDialogs));

    DWORD key = 0;
    OleCheck(FCentral->Register(static_cast<IUnknown*>(FNotifySink.get()), speech::ITTSNotifySinkA::iid, &key));
    FNotifyKey = key;

    ReadEngineInfo(*FModeInfo);
  } catch (...) {
    FEngineSelected = false;
  }
}

void TMSpeech::ReadEngineInfo(const speech::TTSMODEINFOA& Mode) {
  FEngineInfo.ModeName = FieldText(Mode.szModeName);
  FEngineInfo.Dialect = FieldText(Mode.language.szDialect);
  FEngineInfo.MfgName = FieldText(Mode.szMfgName);
  FEngineInfo.ProductName = FieldText(Mode.szProductName);
  FEngineInfo.ModeID = StringFromCLSID(Mode.gModeID);
  FEngineInfo.EngineID = StringFromCLSID(Mode.gEngineID);
  FEngineInfo.Speaker = FieldText(Mode.szSpeaker);
  FEngineInfo.Style = FieldText(Mode.szStyle);
  // An unknown gender keeps the text of the engine before.
  if (const std::string gender = GenderText(Mode.wGender); !gender.empty()) FEngineInfo.Gender = gender;
  FEngineInfo.Age = Mode.wAge;
  FEngineInfo.Features = Mode.dwFeatures;
  FEngineInfo.Interfaces = Mode.dwInterfaces;

  // The engine keeps the nearest value it supports, so setting each extreme and
  // reading it back gives the range; then the value the user had goes back.
  speech::ITTSAttributesA& a = *FAttributes.get();
  using A = speech::ITTSAttributesA;
  ProbeRange(a, &A::PitchGet, &A::PitchSet, FEngineInfo.MaxPitch, FEngineInfo.MinPitch);
  ProbeRange(a, &A::RealTimeGet, &A::RealTimeSet, FEngineInfo.MaxRealTime, FEngineInfo.MinRealTime);
  ProbeRange(a, &A::SpeedGet, &A::SpeedSet, FEngineInfo.MaxSpeed, FEngineInfo.MinSpeed);

  FEngineInfo.MaxVolume = 100;
  FEngineInfo.MinVolume = 0;
}

// --- speaking ----------------------------------------------------------------

void TMSpeech::Speak() {
  if (!FInitialized) throw EMSpeechException(kNotInitialized);
  if (!FEngineSelected) throw EMSpeechException(kNotSelected);
  FPaused = false;
  try {
    if (FOutput == soFile) {
      // Output switched to a file after the selection: there is no file
      // destination to name, which is the same as a file that cannot be opened.
      FFileError = FAudioFile ? FAudioFile->Set(FFilename.c_str(), speech::AUDIOFILE_SETFLAG_CREATE) : E_POINTER;
      if (FAILED(FFileError)) throw EMSpeechException(kCannotOpenFile);
    }
    // The text page's text as it holds it: the engine keeps a reference to a
    // shared text instead of a copy of it.
    const SharedText text = FText.Joined();
    speech::SDATA data;
    data.pData = const_cast<char*>(text->c_str());
    data.dwSize = static_cast<DWORD>(text->size() + 1);
    if (!FCentral) OleCheck(E_POINTER);
    OleCheck(FCentral->TextData(speech::CHARSET_TEXT, 0, data, static_cast<IUnknown*>(FBufNotifySink.get()),
                                speech::ITTSBufNotifySink::iid));
    FSpeaking = true;
  } catch (...) {
    // Nothing was queued; the reading simply does not start.
  }
}

void TMSpeech::Pause() {
  if (!FCentral) return;
  OleCheck(FCentral->AudioPause());
  FPaused = true;
}

void TMSpeech::Resume() {
  if (!FCentral) return;
  OleCheck(FCentral->AudioResume());
  FPaused = false;
}

void TMSpeech::Stop() {
  FPaused = false;
  if (!FCentral) return;
  OleCheck(FCentral->AudioReset());
}

// --- voice attributes --------------------------------------------------------

WORD TMSpeech::GetPitch() {
  WORD value = 0;
  if (!FAttributes || FAILED(FAttributes->PitchGet(&value))) return 0;
  return value;
}

void TMSpeech::SetPitch(WORD Value) {
  if (FCentral) FCentral->Inject(ControlTag("\\Pit=", Value).c_str());
}

DWORD TMSpeech::GetSpeed() {
  DWORD value = 0;
  if (!FAttributes || FAILED(FAttributes->SpeedGet(&value))) return 0;
  return value;
}

void TMSpeech::SetSpeed(DWORD Value) {
  if (FCentral) FCentral->Inject(ControlTag("\\Spd=", Value).c_str());
}

int TMSpeech::GetVolume() {
  DWORD value = 0;
  if (!FAttributes || FAILED(FAttributes->VolumeGet(&value))) return 0;
  // Nearest percent, so that every percent SetVolume gives comes back as it
  // was; truncating would lose one each time the settings are shown and saved.
  const DWORD level = value & 0xFFFF;
  return static_cast<int>((level * 100 + 65535 / 2) / 65535);
}

void TMSpeech::SetVolume(DWORD Percent) {
  // Both channels at the same level.
  const DWORD level = (Percent * 65535u / 100) & 0xFFFF;
  if (FCentral) FCentral->Inject(ControlTag("\\Vol=", level | (level << 16)).c_str());
}

// --- notification sinks ------------------------------------------------------

HRESULT TTSNotifySink::AttribChanged(DWORD) { return S_OK; }

HRESULT TTSNotifySink::AudioStart(QWORD) {
  ComPtr<TTSNotifySink> keepAlive(this);
  if (!FSpeechOwner) return S_OK;
  // A copy: the handler may free the component.
  const TNotifyEvent handler = FSpeechOwner->OnStart;
  CallHandler(handler, this);
  return S_OK;
}

HRESULT TTSNotifySink::AudioStop(QWORD) {
  ComPtr<TTSNotifySink> keepAlive(this);
  if (!FSpeechOwner) return S_OK;
  if (FSpeechOwner->FOutput == soFile && FSpeechOwner->FAudioFile) {
    const HRESULT written = FSpeechOwner->FAudioFile->Flush();
    if (FAILED(written) && SUCCEEDED(FSpeechOwner->FFileError)) FSpeechOwner->FFileError = written;
  }
  if (!FSpeechOwner->FPaused) FSpeechOwner->FSpeaking = false;
  // A copy: the end-of-reading handler may free the component (the window
  // closes after a command-line reading).
  const TNotifyEvent handler = FSpeechOwner->OnStop;
  CallHandler(handler, this);
  return S_OK;
}

HRESULT TTSNotifySink::Visual(QWORD, char, char, DWORD dwHints, speech::PTTSMouth pTTSMouth) {
  ComPtr<TTSNotifySink> keepAlive(this);
  if (!FSpeechOwner) return S_OK;
  const TMSVisualEvent handler = FSpeechOwner->OnVisual;
  CallHandler(handler, this, dwHints, pTTSMouth);
  return S_OK;
}

HRESULT TTSBufNotifySink::TextDataDone(QWORD, DWORD) { return S_OK; }
HRESULT TTSBufNotifySink::TextDataStarted(QWORD) { return S_OK; }
HRESULT TTSBufNotifySink::BookMark(QWORD, DWORD) { return S_OK; }

HRESULT TTSBufNotifySink::WordPosition(QWORD, DWORD dwByteOffset) {
  if (FSpeechOwner) FSpeechOwner->FWordPosition = dwByteOffset;
  return S_OK;
}
