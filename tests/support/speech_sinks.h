#pragma once
// Test helpers for the speech engines: a sink object that records every
// notification (with the thread and time it arrived on), and a small fixture
// that selects an espeak-ng voice on a wave-file or sound-device destination.

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/com.h"
#include "speech/speech.h"

namespace testing_support {

struct SpeechEvent {
  std::string kind;  // "AudioStart", "AudioStop", "Word", "TextStarted", "TextDone"
  DWORD offset = 0;
  std::thread::id thread;
  std::chrono::steady_clock::time_point at;
};

class RecordingSinks final : public TInterfacedObject<speech::ITTSNotifySinkA, speech::ITTSBufNotifySink> {
 public:
  std::vector<SpeechEvent> events;

  HRESULT AttribChanged(DWORD) override { return S_OK; }
  HRESULT AudioStart(QWORD) override { return Add("AudioStart"); }
  HRESULT AudioStop(QWORD) override { return Add("AudioStop"); }
  HRESULT Visual(QWORD, char, char, DWORD, speech::PTTSMouth) override { return S_OK; }
  HRESULT TextDataDone(QWORD, DWORD) override { return Add("TextDone"); }
  HRESULT TextDataStarted(QWORD) override { return Add("TextStarted"); }
  HRESULT BookMark(QWORD, DWORD) override { return S_OK; }
  HRESULT WordPosition(QWORD, DWORD offset) override { return Add("Word", offset); }

  int Count(const std::string& kind) const {
    int n = 0;
    for (const auto& e : events) n += e.kind == kind;
    return n;
  }
  std::vector<DWORD> Words() const {
    std::vector<DWORD> words;
    for (const auto& e : events)
      if (e.kind == "Word") words.push_back(e.offset);
    return words;
  }
  std::vector<std::string> Kinds() const {
    std::vector<std::string> kinds;
    for (const auto& e : events) kinds.push_back(e.kind);
    return kinds;
  }

 private:
  HRESULT Add(const char* kind, DWORD offset = 0) {
    events.push_back({kind, offset, std::this_thread::get_id(), std::chrono::steady_clock::now()});
    return S_OK;
  }
};

// The mode record of the first mode whose name is `name`; false when none is.
inline bool FindMode(speech::ITTSEnumA* en, const std::string& name, speech::TTSMODEINFOA& mode) {
  en->Reset();
  ULONG fetched = 0;
  while (en->Next(1, &mode, &fetched) == S_OK && fetched == 1)
    if (name == mode.szModeName) return true;
  return false;
}

// An espeak-ng engine on one voice, with recording sinks registered.
struct EngineUnderTest {
  ComPtr<speech::ITTSEnumA> enumerator;
  ComPtr<IUnknown> destination;
  ComPtr<speech::ITTSCentralA> central;
  ComPtr<speech::ITTSAttributesA> attributes;
  ComPtr<RecordingSinks> sinks = MakeComObject<RecordingSinks>();
  DWORD key = 0;

  // Selects the voice named `mode` on a wave-file (`toFile`) or sound-device destination.
  HRESULT Select(const std::string& mode, bool toFile) {
    HRESULT hr =
        CoCreateInstance(speech::CLSID_TTSEnumerator, nullptr, 7, speech::ITTSEnumA::iid, enumerator.put_void());
    if (FAILED(hr)) return hr;
    hr = CoCreateInstance(toFile ? speech::CLSID_AudioDestFile : speech::CLSID_MMAudioDest, nullptr, 7, IUnknown::iid,
                          destination.put_void());
    if (FAILED(hr)) return hr;
    speech::TTSMODEINFOA info;
    if (!FindMode(enumerator.get(), mode, info)) return E_INVALIDARG;
    hr = enumerator->Select(info.gModeID, central.put(), destination.get());
    if (FAILED(hr)) return hr;
    hr = central.As(attributes);
    if (FAILED(hr)) return hr;
    return central->Register(static_cast<speech::ITTSNotifySinkA*>(sinks.get()), speech::ITTSNotifySinkA::iid, &key);
  }

  HRESULT Speak(const std::string& text) {
    speech::SDATA data{const_cast<char*>(text.c_str()), static_cast<DWORD>(text.size() + 1)};
    return central->TextData(speech::CHARSET_TEXT, 0, data, static_cast<speech::ITTSBufNotifySink*>(sinks.get()),
                             speech::ITTSBufNotifySink::iid);
  }
};

}  // namespace testing_support
