/*
 * Stands in for a speech engine: while a RecordingEngine lives, the COM classes for the
 * enumerator, the audio file and the audio device are made by its factories. An enumerator lists
 * the modes and its Select makes a central object, which takes tags, texts and sinks. All of these
 * objects share one State, where calls are logged, scripted failures are looked up and the voice
 * values are kept. A test sets modes and failures, runs the code under test, reads the log, and
 * plays the engine's part by firing notifications at the stored sinks.
 */
#include "tests/support/recording_engine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/vcl/sysutils.h"

namespace testing_support {

namespace {
// The wave file's folder does not exist or cannot be written.
constexpr HRESULT kPathNotFound = static_cast<HRESULT>(0x80070003);

// Cuts text that does not fit and always ends the field with a zero: "abcdef" in a field of 5
// becomes "abcd". The cut counts bytes, so it can split a multibyte character.
template <std::size_t N>
void CopyText(char (&field)[N], const std::string& text) {
  const std::size_t n = std::min(text.size(), N - 1);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

// The value is compared in 64 bits and narrowed only once it is known to lie in the range: 70000
// with a WORD limit of 200 gives 200, not the wrapped 4464.
template <class T>
T Clamp(std::uint64_t v, T lo, T hi) {
  if (v < lo) return lo;
  if (v > hi) return hi;
  return static_cast<T>(v);
}
}  // namespace

// Held through shared pointers by the RecordingEngine, its factories and the objects they make, so
// an object released late still finds it.
struct RecordingEngine::State {
  struct Failure {
    HRESULT hr;
    // How many more calls succeed before the failure sets in.
    int after;
  };
  // An entry stays after its engine object has gone, so engine n is at index n - 1 for good and
  // its voice can still be read.
  struct Engine {
    std::string mode;
    VoiceRanges voice;
    bool alive = true;
    // Counts up from 1 within the engine; a key is not given out again after UnRegister.
    DWORD nextKey = 1;
    std::map<DWORD, ComPtr<speech::ITTSNotifySinkA>> sinks;
  };

  std::vector<RecordingMode> modes;
  // Keyed by the bare method name, so one entry and its count apply to all objects that have a
  // method of that name.
  std::map<std::string, Failure> failures;
  std::vector<std::string> log;
  std::vector<std::string> tags;
  std::vector<std::string> texts;
  std::vector<Engine> engines;
  // Numbers given out so far; each new object takes the next one for its name in the log,
  // beginning with Enum1, File1 and Device1.
  int enums = 0, files = 0, devices = 0;
  int lastEngine = 0;
  // Belongs to the latest accepted TextData, whichever engine got it.
  ComPtr<speech::ITTSBufNotifySink> lastBufSink;
  bool endsOnReset = false;

  // Logs the call and says what it should return.
  HRESULT Call(const std::string& call, const std::string& entry) {
    // With `after` = 2, the first two calls bring the count to 1 and 0 and succeed; the third and
    // later ones fail until Heal removes the entry.
    HRESULT hr = S_OK;
    auto it = failures.find(call);
    if (it != failures.end()) {
      if (it->second.after > 0)
        --it->second.after;
      else
        hr = it->second.hr;
    }
    // A failed call is logged too, with a mark at its end.
    log.push_back(FAILED(hr) ? entry + " -> failed" : entry);
    return hr;
  }
};

namespace {
using State = RecordingEngine::State;

class RecordingAudioFile final : public TInterfacedObject<speech::IAudioFile> {
 public:
  explicit RecordingAudioFile(std::shared_ptr<State> s) : s_(std::move(s)), id_(++s_->files) {}
  std::string Name() const { return "File" + std::to_string(id_); }

  HRESULT Set(const wchar_t* pszFile, DWORD dwFlags) override {
    const std::string name = pszFile ? UTF8Encode(pszFile) : std::string();
    // A scripted failure returns before the file is touched.
    if (HRESULT hr = s_->Call("Set", Name() + ".Set(" + name + ", " + std::to_string(dwFlags) + ")"); FAILED(hr))
      return hr;
    // Like a real wave-file destination: the file is made here.
    std::FILE* f = name.empty() ? nullptr : std::fopen(name.c_str(), "wb");
    // A null or empty name ends here as well as a path that cannot be opened.
    if (!f) {
      // Call has just logged this as a success, so the mark is added to that last entry.
      s_->log.back() += " -> failed";
      return kPathNotFound;
    }
    std::fclose(f);
    return S_OK;
  }
  HRESULT Flush() override { return s_->Call("Flush", Name() + ".Flush()"); }

 private:
  ~RecordingAudioFile() override = default;
  std::shared_ptr<State> s_;
  int id_;
};

// Does nothing but exist: it gives Select an audio object that the log can name.
class RecordingAudioDevice final : public TInterfacedObject<speech::IAudioMultiMediaDevice> {
 public:
  explicit RecordingAudioDevice(std::shared_ptr<State> s) : s_(std::move(s)), id_(++s_->devices) {}
  std::string Name() const { return "Device" + std::to_string(id_); }

 private:
  ~RecordingAudioDevice() override = default;
  std::shared_ptr<State> s_;
  int id_;
};

// Tells our own audio objects by their dynamic type, so the log shows which destination an engine
// was given; a foreign object becomes "other".
std::string AudioName(IUnknown* audio) {
  if (!audio) return "null";
  if (auto* f = dynamic_cast<RecordingAudioFile*>(audio)) return f->Name();
  if (auto* d = dynamic_cast<RecordingAudioDevice*>(audio)) return d->Name();
  return "other";
}

class RecordingCentral final
    : public TInterfacedObject<speech::ITTSCentralA, speech::ITTSAttributesA, speech::ITTSDialogsA> {
 public:
  RecordingCentral(std::shared_ptr<State> s, const RecordingMode& mode, ComPtr<IUnknown> audio)
      : s_(std::move(s)),
        audio_(std::move(audio)),
        offersAttributes_(mode.offersAttributes),
        offersDialogs_(mode.offersDialogs) {
    State::Engine e;
    e.mode = mode.name;
    e.voice = mode.ranges;
    s_->engines.push_back(std::move(e));
    // The number is the list's size after the entry is added, so the first engine is 1.
    id_ = static_cast<int>(s_->engines.size());
  }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    // A mode can be set to lack these interfaces, which lets a test see how the caller does
    // without them.
    if (riid == speech::ITTSAttributesA::iid && !offersAttributes_) return Refuse(ppv);
    if (riid == speech::ITTSDialogsA::iid && !offersDialogs_) return Refuse(ppv);
    return TInterfacedObject::QueryInterface(riid, ppv);
  }

  // ITTSCentralA
  HRESULT Inject(const char* pszTag) override {
    const std::string tag = pszTag ? pszTag : "";
    // Stored before the failure check, so Tags() also holds tags whose Inject failed.
    s_->tags.push_back(tag);
    if (HRESULT hr = Call("Inject", tag); FAILED(hr)) return hr;
    Apply(tag);
    return S_OK;
  }
  HRESULT TextData(DWORD eCharacterSet, DWORD dwFlags, speech::SDATA dText, IUnknown* pNotifyInterface,
                   REFIID IIDNotifyInterface) override {
    if (HRESULT hr = Call("TextData", std::to_string(eCharacterSet) + ", " + std::to_string(dwFlags) + ", " +
                                          std::to_string(dText.dwSize));
        FAILED(hr))
      return hr;
    // Null data passes only with a size of zero. A refusal here or below returns before the text
    // is stored and leaves the earlier buffer sink in place.
    if (!dText.pData && dText.dwSize) return E_INVALIDARG;
    if (pNotifyInterface && !(IIDNotifyInterface == speech::ITTSBufNotifySink::iid)) return E_NOINTERFACE;
    s_->texts.emplace_back(static_cast<const char*>(dText.pData), dText.dwSize);
    // Cleared first, so that a text sent without a sink does not leave the previous text's sink to
    // get word positions.
    s_->lastBufSink = nullptr;
    if (pNotifyInterface) pNotifyInterface->QueryInterface(speech::ITTSBufNotifySink::iid, s_->lastBufSink.put_void());
    return S_OK;
  }
  HRESULT AudioPause() override { return Call("AudioPause", ""); }
  HRESULT AudioResume() override { return Call("AudioResume", ""); }
  HRESULT AudioReset() override {
    // By default a reset is only logged. After ReportEndsOnReset(true) the sinks hear AudioStop
    // before this call returns, so the caller must stand being called back from within its own
    // reset.
    if (HRESULT hr = Call("AudioReset", ""); FAILED(hr) || !s_->endsOnReset) return hr;
    // A copy: a handler may register or drop sinks meanwhile.
    std::vector<ComPtr<speech::ITTSNotifySinkA>> sinks;
    for (auto& [key, sink] : engine().sinks) sinks.push_back(sink);
    for (auto& sink : sinks) sink->AudioStop(0);
    return S_OK;
  }
  HRESULT Register(IUnknown* pNotifyInterface, REFIID IIDNotifyInterface, DWORD* pdwKey) override {
    if (HRESULT hr = Call("Register", ""); FAILED(hr)) return hr;
    if (!pNotifyInterface || !pdwKey) return E_POINTER;
    if (!(IIDNotifyInterface == speech::ITTSNotifySinkA::iid)) return E_NOINTERFACE;
    ComPtr<speech::ITTSNotifySinkA> sink;
    if (HRESULT hr = pNotifyInterface->QueryInterface(speech::ITTSNotifySinkA::iid, sink.put_void()); FAILED(hr))
      return hr;
    State::Engine& e = engine();
    *pdwKey = e.nextKey++;
    // The sink is held by the shared State, not by this object, so it stays until UnRegister or
    // DropSinks even when the engine object goes.
    e.sinks[*pdwKey] = sink;
    // The key is known only now, so the entry made by Call is replaced, for example by
    // "Engine1.Register() = 1".
    s_->log.back() = Prefix() + "Register() = " + std::to_string(*pdwKey);
    return S_OK;
  }
  HRESULT UnRegister(DWORD dwKey) override {
    if (HRESULT hr = Call("UnRegister", std::to_string(dwKey)); FAILED(hr)) return hr;
    // An unknown key, or one already removed, gives E_INVALIDARG.
    return engine().sinks.erase(dwKey) ? S_OK : E_INVALIDARG;
  }

  // ITTSAttributesA
  HRESULT PitchGet(WORD* p) override { return Get("PitchGet", p, engine().voice.pitch); }
  HRESULT PitchSet(WORD v) override {
    VoiceRanges& r = engine().voice;
    return Set("PitchSet", v, r.pitch, r.minPitch, r.maxPitch);
  }
  HRESULT RealTimeGet(DWORD* p) override { return Get("RealTimeGet", p, engine().voice.realTime); }
  HRESULT RealTimeSet(DWORD v) override {
    VoiceRanges& r = engine().voice;
    return Set("RealTimeSet", v, r.realTime, r.minRealTime, r.maxRealTime);
  }
  HRESULT SpeedGet(DWORD* p) override { return Get("SpeedGet", p, engine().voice.speed); }
  HRESULT SpeedSet(DWORD v) override {
    VoiceRanges& r = engine().voice;
    return Set("SpeedSet", v, r.speed, r.minSpeed, r.maxSpeed);
  }
  HRESULT VolumeGet(DWORD* p) override { return Get("VolumeGet", p, engine().voice.volume); }
  HRESULT VolumeSet(DWORD v) override {
    VoiceRanges& r = engine().voice;
    return Set("VolumeSet", v, r.volume, r.minVolume, r.maxVolume);
  }

  // ITTSDialogsA: offered, never expected to be called.
  HRESULT AboutDlg(void*, const char*) override { return Call("AboutDlg", ""); }
  HRESULT LexiconDlg(void*, const char*) override { return Call("LexiconDlg", ""); }
  HRESULT GeneralDlg(void*, const char*) override { return Call("GeneralDlg", ""); }
  HRESULT TranslateDlg(void*, const char*) override { return Call("TranslateDlg", ""); }

 private:
  // The entry is only marked, not removed; LiveEngines counts those still marked alive.
  ~RecordingCentral() override { engine().alive = false; }

  // COM wants the out pointer null when an interface is refused.
  static HRESULT Refuse(void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Use the reference at once: making another engine can move the vector's elements and leave it
  // dangling.
  State::Engine& engine() { return s_->engines[static_cast<std::size_t>(id_ - 1)]; }
  std::string Prefix() const { return "Engine" + std::to_string(id_) + "."; }
  // The failure is looked up by the method alone, while the log entry also carries the engine's
  // number.
  HRESULT Call(const std::string& method, const std::string& args) {
    return s_->Call(method, Prefix() + method + "(" + args + ")");
  }
  template <class T>
  HRESULT Get(const char* method, T* out, T value) {
    if (HRESULT hr = Call(method, ""); FAILED(hr)) return hr;
    if (!out) return E_POINTER;
    *out = value;
    return S_OK;
  }
  // A value out of range is not an error: it is brought to the nearest limit and S_OK returned.
  // The log shows the value asked for, the slot the one kept.
  template <class T>
  HRESULT Set(const char* method, T value, T& slot, T lo, T hi) {
    if (HRESULT hr = Call(method, std::to_string(value)); FAILED(hr)) return hr;
    slot = Clamp<T>(value, lo, hi);
    return S_OK;
  }
  // "\Pit=n\", "\Spd=n\", "\Vol=n\"
  void Apply(const std::string& tag) {
    // Seven characters is the shortest form, with one digit. Any other tag is left without effect,
    // though Inject has logged it and succeeds.
    if (tag.size() < 7 || tag.front() != '\\' || tag.back() != '\\' || tag[4] != '=') return;
    // Takes what lies between the "=" and the last backslash: the nine characters of "\Pit=100\"
    // give three from index 5, "100".
    const std::string digits = tag.substr(5, tag.size() - 6);
    // Nineteen digits always fit in 64 bits, so stoull cannot throw; signs and spaces are refused.
    if (digits.empty() || digits.size() > 19 || digits.find_first_not_of("0123456789") != std::string::npos) return;
    const std::uint64_t n = std::stoull(digits);
    VoiceRanges& r = engine().voice;
    const std::string name = tag.substr(1, 3);
    if (name == "Pit") r.pitch = Clamp<WORD>(n, r.minPitch, r.maxPitch);
    if (name == "Spd") r.speed = Clamp<DWORD>(n, r.minSpeed, r.maxSpeed);
    if (name == "Vol") r.volume = Clamp<DWORD>(n, r.minVolume, r.maxVolume);
  }

  std::shared_ptr<State> s_;
  ComPtr<IUnknown> audio_;  // the engine speaks to it as long as it lives
  bool offersAttributes_;
  bool offersDialogs_;
  int id_ = 0;
};

// Each enumerator has its own cursor, but walks the mode list in the shared State, so a later
// SetModes shows in those already made.
class RecordingEnum final : public TInterfacedObject<speech::ITTSEnumA> {
 public:
  explicit RecordingEnum(std::shared_ptr<State> s) : s_(std::move(s)), id_(++s_->enums) {}
  std::string Name() const { return "Enum" + std::to_string(id_); }

  HRESULT Next(ULONG celt, speech::TTSMODEINFOA* rgelt, ULONG* pceltFetched) override {
    // Set to zero first, so that the count is right on the failing paths too.
    if (pceltFetched) *pceltFetched = 0;
    if (HRESULT hr = Call("Next", std::to_string(celt)); FAILED(hr)) return hr;
    if (!rgelt) return E_POINTER;
    ULONG n = 0;
    // With three modes, Next(2) fills two and returns S_OK; a second Next(2) fills one and returns
    // S_FALSE.
    for (; n < celt && cursor_ < s_->modes.size(); ++n, ++cursor_) Fill(rgelt[n], s_->modes[cursor_]);
    if (pceltFetched) *pceltFetched = n;
    return n == celt ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG celt) override {
    if (HRESULT hr = Call("Skip", std::to_string(celt)); FAILED(hr)) return hr;
    // The cursor stops at the end of the list, however many are to be skipped.
    cursor_ = std::min<std::size_t>(cursor_ + celt, s_->modes.size());
    return cursor_ < s_->modes.size() ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    if (HRESULT hr = Call("Reset", ""); FAILED(hr)) return hr;
    cursor_ = 0;
    return S_OK;
  }
  HRESULT Select(GUID gModeID, speech::ITTSCentralA** ppiTTSCentral, IUnknown* pIUnknownForAudio) override {
    if (ppiTTSCentral) *ppiTTSCentral = nullptr;
    auto mode =
        std::find_if(s_->modes.begin(), s_->modes.end(), [&](const RecordingMode& m) { return m.modeId == gModeID; });
    // An id that no mode has is logged as the id's text, so that the log still shows what was
    // asked for.
    const std::string name = mode == s_->modes.end() ? StringFromCLSID(gModeID) : mode->name;
    if (HRESULT hr = Call("Select", name + ", " + AudioName(pIUnknownForAudio)); FAILED(hr)) return hr;
    if (!ppiTTSCentral) return E_POINTER;
    if (mode == s_->modes.end()) {
      s_->log.back() += " -> failed";
      return E_INVALIDARG;
    }
    auto central = MakeComObject<RecordingCentral>(s_, *mode, ComPtr<IUnknown>(pIUnknownForAudio));
    // The constructor has added the engine's entry, so the list's size is the new engine's number.
    s_->lastEngine = static_cast<int>(s_->engines.size());
    *ppiTTSCentral = central.Detach();
    return S_OK;
  }

 private:
  ~RecordingEnum() override = default;
  HRESULT Call(const std::string& method, const std::string& args) {
    return s_->Call(method, Name() + "." + method + "(" + args + ")");
  }
  static void Fill(speech::TTSMODEINFOA& out, const RecordingMode& m) {
    // Blanks the whole structure first, so fields not set below do not keep what the caller's
    // buffer held.
    out = speech::TTSMODEINFOA{};
    out.gEngineID = m.engineId;
    CopyText(out.szMfgName, m.mfgName);
    CopyText(out.szProductName, m.productName);
    out.gModeID = m.modeId;
    CopyText(out.szModeName, m.name);
    CopyText(out.language.szDialect, m.dialect);
    CopyText(out.szSpeaker, m.speaker);
    CopyText(out.szStyle, m.style);
    out.wGender = m.gender;
    out.wAge = m.age;
    out.dwFeatures = m.features;
    out.dwInterfaces = m.interfaces;
  }

  std::shared_ptr<State> s_;
  int id_;
  std::size_t cursor_ = 0;
};

// Makes a factory for one of the recording classes. `call` is the name that Fail knows the
// creation by; `kind` names the object in the log when none is made. The lambda keeps its own
// share of the State.
template <class Object>
ClassFactory FactoryFor(std::shared_ptr<State> s, std::string call, std::string kind) {
  return [s, call, kind](REFIID riid, void** ppv) -> HRESULT {
    if (ppv) *ppv = nullptr;
    // The count works as in State::Call, but is done here because the object's number for the log
    // is known only once it is made. A failed creation uses up no number.
    if (auto it = s->failures.find(call); it != s->failures.end()) {
      if (it->second.after <= 0) {
        s->log.push_back(kind + ".Create() -> failed");
        return it->second.hr;
      }
      --it->second.after;
    }
    auto object = MakeComObject<Object>(s);
    s->log.push_back(object->Name() + ".Create()");
    // The caller's reference comes from QueryInterface; the local one goes at the return. An
    // interface the object lacks thus ends it at once, though its creation stays in the log.
    return object->QueryInterface(riid, ppv);
  };
}

}  // namespace

RecordingMode Mode(std::string name) {
  RecordingMode m;
  m.name = std::move(name);
  return m;
}

// Gives each mode without an id one made from its place in the list: the first gets 0D0D0001 as
// its leading part, the third 0D0D0003. Ids set by the test are kept, so Select can tell the modes
// apart as long as those differ.
static void FillModeIds(std::vector<RecordingMode>& modes) {
  for (std::size_t i = 0; i < modes.size(); ++i) {
    if (modes[i].modeId == GUID_NULL) {
      modes[i].modeId = MakeGUID("{0D0D0000-0000-4000-8000-000000000000}");
      modes[i].modeId.Data1 += static_cast<std::uint32_t>(i + 1);
    }
  }
}

RecordingEngine::RecordingEngine(std::vector<RecordingMode> modes) : state_(std::make_shared<State>()) {
  SetModes(std::move(modes));
  auto s = state_;
  registrations_.push_back(std::make_unique<ClassRegistration>(speech::CLSID_TTSEnumerator,
                                                               FactoryFor<RecordingEnum>(s, "CreateEnum", "Enum")));
  registrations_.push_back(std::make_unique<ClassRegistration>(
      speech::CLSID_AudioDestFile, FactoryFor<RecordingAudioFile>(s, "CreateAudioFile", "File")));
  registrations_.push_back(std::make_unique<ClassRegistration>(
      speech::CLSID_MMAudioDest, FactoryFor<RecordingAudioDevice>(s, "CreateAudioDevice", "Device")));
}

RecordingEngine::~RecordingEngine() {
  // Unregistering comes first, so that no new object is made from here on. The sinks are then
  // dropped by hand: objects still held elsewhere keep the State alive, and it would keep the
  // sinks.
  registrations_.clear();
  DropSinks();
}

const std::vector<RecordingMode>& RecordingEngine::Modes() const { return state_->modes; }

void RecordingEngine::SetModes(std::vector<RecordingMode> modes) {
  FillModeIds(modes);
  state_->modes = std::move(modes);
}

// Replaces an earlier failure for the same name, count included. Besides method names it takes
// CreateEnum, CreateAudioFile and CreateAudioDevice.
void RecordingEngine::Fail(const std::string& call, HRESULT hr, int after) {
  state_->failures[call] = State::Failure{hr, after};
}

void RecordingEngine::Heal(const std::string& call) { state_->failures.erase(call); }

const std::vector<std::string>& RecordingEngine::Log() const { return state_->log; }

// Texts, failures, voice values and object numbers stay, so the next engine does not begin again
// at 1.
void RecordingEngine::ClearLog() {
  state_->log.clear();
  state_->tags.clear();
}

// Compares the part between the first dot and the first bracket: "Engine1.Register() = 1" is found
// under "Register", whichever object it came from. Failed calls are included.
std::vector<std::string> RecordingEngine::Calls(const std::string& method) const {
  std::vector<std::string> out;
  for (const std::string& entry : state_->log) {
    const auto dot = entry.find('.');
    const auto paren = entry.find('(');
    if (dot != std::string::npos && paren != std::string::npos && dot < paren &&
        entry.compare(dot + 1, paren - dot - 1, method) == 0)
      out.push_back(entry);
  }
  return out;
}

std::vector<std::string> RecordingEngine::Tags() const { return state_->tags; }

const std::vector<std::string>& RecordingEngine::Texts() const { return state_->texts; }

int RecordingEngine::LastEngine() const { return state_->lastEngine; }

int RecordingEngine::LiveEngines() const {
  return static_cast<int>(
      std::count_if(state_->engines.begin(), state_->engines.end(), [](const State::Engine& e) { return e.alive; }));
}

// Engines count from 1 here; 0 or an unknown number makes at() throw, unlike in the Fire methods,
// where 0 means the latest engine.
VoiceRanges RecordingEngine::Voice(int engine) const {
  return state_->engines.at(static_cast<std::size_t>(engine - 1)).voice;
}

int RecordingEngine::Registrations(int engine) const {
  return static_cast<int>(state_->engines.at(static_cast<std::size_t>(engine - 1)).sinks.size());
}

namespace {
// Calls the sinks in the order of their keys and returns the last one's result. E_FAIL means that
// there was no such engine or that it had no sink.
template <class Notify>
HRESULT NotifyAll(State& s, int engine, Notify notify) {
  if (engine == 0) engine = s.lastEngine;
  if (engine <= 0 || engine > static_cast<int>(s.engines.size())) return E_FAIL;
  // A copy: a handler may register or drop sinks while we go through them.
  std::vector<ComPtr<speech::ITTSNotifySinkA>> sinks;
  for (auto& [key, sink] : s.engines[static_cast<std::size_t>(engine - 1)].sinks) sinks.push_back(sink);
  HRESULT hr = E_FAIL;
  for (auto& sink : sinks) hr = notify(*sink.get());
  return hr;
}
}  // namespace

void RecordingEngine::ReportEndsOnReset(bool on) { state_->endsOnReset = on; }

HRESULT RecordingEngine::FireAudioStart(int engine) {
  return NotifyAll(*state_, engine, [](speech::ITTSNotifySinkA& sink) { return sink.AudioStart(0); });
}

HRESULT RecordingEngine::FireAudioStop(int engine) {
  return NotifyAll(*state_, engine, [](speech::ITTSNotifySinkA& sink) { return sink.AudioStop(0); });
}

HRESULT RecordingEngine::FireVisual(DWORD hints, speech::PTTSMouth mouth, int engine) {
  return NotifyAll(*state_, engine,
                   [&](speech::ITTSNotifySinkA& sink) { return sink.Visual(0, 'a', 'a', hints, mouth); });
}

HRESULT RecordingEngine::FireWordPosition(DWORD byteOffset) {
  // A reference of our own keeps the sink alive during the call, even if its handler sends a new
  // text and so replaces lastBufSink.
  ComPtr<speech::ITTSBufNotifySink> sink = state_->lastBufSink;
  if (!sink) return E_FAIL;
  return sink->WordPosition(0, byteOffset);
}

// Breaks the hold of the State on the test's sinks. The keys go with them, so a later UnRegister
// gives E_INVALIDARG.
void RecordingEngine::DropSinks() {
  for (auto& e : state_->engines) e.sinks.clear();
  state_->lastBufSink = nullptr;
}

}  // namespace testing_support
