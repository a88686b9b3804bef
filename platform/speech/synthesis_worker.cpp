/*
 * Runs speech synthesis as a loop on one thread that alternates between a queue of short tasks and
 * the attached clients. Queries such as Voices or SampleRate hand a closure to Call, which queues
 * it and blocks until the loop has run it. Attach, Detach and Wake only change shared state under
 * mutex_ and leave the synthesis to the loop. When a client speaks through espeak-ng, samples and
 * word positions come back through SynthCallback, which passes them to the client's sink and
 * carries its refusal back to Speak.
 */
#include "platform/speech/synthesis_worker.h"

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <future>

#include "platform/speech/espeak_engine.h"
#include "platform/speech/open_jtalk.h"

namespace platform::speech {
namespace {

// What the synthesis callback needs, passed through espeak-ng's user data.
struct SpeakContext {
  const Synthesizer::AudioSink* sink = nullptr;
  int sampleRate = 22050;
  bool stopped = false;
  std::vector<WordEvent> words;
};

// Returning 0 lets espeak-ng continue, 1 makes it abandon the text.
int SynthCallback(short* wav, int count, espeak_EVENT* events) {
  auto* context = events ? static_cast<SpeakContext*>(events->user_data) : nullptr;
  if (!context) return 0;
  if (context->stopped) return 1;
  context->words.clear();
  for (espeak_EVENT* e = events; e->type != espeakEVENT_LIST_TERMINATED; ++e) {
    // WORKAROUND: espeak-ng 1.51 ends some texts (Japanese ones) with a word
    // event at position 0 that stands for no word.
    if (e->type == espeakEVENT_WORD && e->text_position > 0) {
      // audio_position is in milliseconds: 500 at 22050 Hz gives 500 * 22050 / 1000 = sample
      // 11025. The product is formed in size_t because a 32-bit int would overflow after about 97
      // seconds of speech.
      const auto sample = static_cast<std::size_t>(std::max(0, e->audio_position)) *
                          static_cast<std::size_t>(context->sampleRate) / 1000;
      context->words.push_back({e->text_position, sample});
    }
  }
  // Words that arrive without samples are still passed on; only a call with neither is dropped
  // here.
  if (count <= 0 && context->words.empty()) return 0;
  if (!(*context->sink)(reinterpret_cast<const std::int16_t*>(wav), count > 0 ? static_cast<std::size_t>(count) : 0,
                        context->words)) {
    context->stopped = true;
    return 1;
  }
  return 0;
}

// espeak-ng, as seen from the worker thread only.
class EspeakSynthesizer final : public Synthesizer {
 public:
  bool SelectVoice(const std::string& identifier) override {
    if (identifier == voice_) return true;
    // Forgotten before the load, so that after a failure the next call tries again instead of
    // taking the old voice as still selected.
    voice_.clear();
    pitch_ = rate_ = -1;  // a new voice brings its own defaults
    if (espeak_SetVoiceByName(identifier.c_str()) != EE_OK) return false;
    voice_ = identifier;
    return true;
  }

  // Pitch 0-100, rate in words per minute.
  void SetParameters(int pitch, int rate) override {
    // The last argument 0 sets an absolute value, not an offset from the current one.
    if (pitch != pitch_) espeak_SetParameter(espeakPITCH, pitch, 0);
    if (rate != rate_) espeak_SetParameter(espeakRATE, rate, 0);
    espeak_SetParameter(espeakVOLUME, 100, 0);  // levels are applied to the samples by the output
    pitch_ = pitch;
    rate_ = rate;
  }

  bool Speak(const std::string& text, bool endPause, const AudioSink& sink) override {
    SpeakContext context;
    context.sink = &sink;
    context.sampleRate = sampleRate_;
    const unsigned flags = espeakCHARS_UTF8 | (endPause ? espeakENDPAUSE : 0u);
    // The size counts the terminating NUL. Output is synchronous, so the callbacks have all run
    // when this returns and the context can live on the stack.
    const espeak_ERROR result =
        espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, flags, nullptr, &context);
    return result == EE_OK && !context.stopped;
  }

  int SampleRate() const override { return sampleRate_; }
  AttributeRanges Ranges() const override {
    return {kMinPitch, kMaxPitch, kDefaultPitch, kMinSpeed, kMaxSpeed, kDefaultSpeed};
  }

  // Public so that Run can replace it with the library's own rate once espeak-ng has started.
  int sampleRate_ = 22050;

 private:
  std::string voice_;
  int pitch_ = -1, rate_ = -1;
};

}  // namespace

SynthesisWorker& SynthesisWorker::Instance() {
  static SynthesisWorker worker;
  return worker;
}

SynthesisWorker::SynthesisWorker()
    : espeak_(std::make_unique<EspeakSynthesizer>()),
      openJTalk_(MakeOpenJTalkSynthesizer()),
      synths_{*espeak_, *openJTalk_} {
  // Started last, when the synthesizers and the references in synths_ that Run uses exist.
  thread_ = std::thread([this] { Run(); });
}

SynthesisWorker::~SynthesisWorker() {
  {
    // Set under the lock so that the worker cannot test quit_, miss the notification and then
    // sleep for good.
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SynthesisWorker::Run() {
  {
    // espeak-ng looks for its data in ESPEAK_DATA_PATH, ~/espeak-ng-data and
    // the system folder; a missing or broken data folder is reported, not fatal.
    espeak_ng_InitializePath(nullptr);
    espeak_ng_ERROR_CONTEXT error = nullptr;
    espeak_ng_STATUS status = espeak_ng_Initialize(&error);
    if (status == ENS_OK) status = espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 20, nullptr);
    if (error) espeak_ng_ClearErrorContext(&error);
    std::lock_guard lock(mutex_);
    if (status == ENS_OK) {
      espeak_SetSynthCallback(SynthCallback);
      static_cast<EspeakSynthesizer&>(*espeak_).sampleRate_ = espeak_ng_GetSampleRate();
      const char* dataPath = nullptr;
      version_ = espeak_Info(&dataPath);
      status_ = S_OK;
    } else {
      status_ = E_FAIL;
    }
  }

  std::unique_lock lock(mutex_);
  while (!quit_) {
    if (!tasks_.empty()) {
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      // Tasks run unlocked because they may take mutex_ themselves, as the one in Status does.
      lock.unlock();
      task();
      lock.lock();
      continue;
    }
    // Cleared before the clients are asked, so a Wake that comes during the round stays visible
    // and prevents the sleep below.
    woken_ = false;
    bool worked = false;
    if (status_ == S_OK) {
      // Ask each client once, starting after the one served last, so that
      // two engines take turns piece by piece.
      const std::size_t n = clients_.size();
      for (std::size_t i = 0; i < n && !worked && tasks_.empty() && !quit_; ++i) {
        // With three clients and nextClient_ at 2, the order is 2, 0, 1.
        const std::size_t index = (nextClient_ + i) % clients_.size();
        // This copy keeps the client alive if it is detached while the lock is open.
        std::shared_ptr<SynthesisClient> client = clients_[index];
        lock.unlock();
        worked = client->SynthesizeNext(synths_);
        client.reset();  // an engine released meanwhile is freed here, off the lock
        lock.lock();
        // The list may have shrunk meanwhile; the test for empty avoids a modulo by zero.
        if (worked) nextClient_ = clients_.empty() ? 0 : (index + 1) % clients_.size();
        if (clients_.size() != n) break;
      }
    }
    if (!worked && !woken_ && tasks_.empty() && !quit_)
      wake_.wait(lock, [this] { return woken_ || quit_ || !tasks_.empty(); });
  }
}

void SynthesisWorker::Call(const std::function<void(const Synthesizers&)>& task) {
  // On the worker itself a queued task would wait for the very thread that has to run it.
  if (std::this_thread::get_id() == thread_.get_id()) {
    task(synths_);
    return;
  }
  std::promise<void> done;
  {
    std::lock_guard lock(mutex_);
    // Capturing by reference is sound because Call does not return before done is set.
    tasks_.push_back([&] {
      task(synths_);
      done.set_value();
    });
  }
  wake_.notify_all();
  done.get_future().wait();
}

// Tasks run only after Run has finished starting espeak-ng, so the caller gets the final result,
// not the initial E_UNEXPECTED.
HRESULT SynthesisWorker::Status() {
  HRESULT status = E_UNEXPECTED;
  Call([&](const Synthesizers&) {
    std::lock_guard lock(mutex_);
    status = status_;
  });
  return status;
}

std::vector<VoiceRecord> SynthesisWorker::Voices() {
  std::vector<VoiceRecord> voices;
  if (FAILED(Status())) return voices;
  Call([&](const Synthesizers&) {
    // The array belongs to espeak-ng and ends with a null pointer; names and tags are copied into
    // the records while still on the worker.
    const espeak_VOICE** list = espeak_ListVoices(nullptr);
    for (; list && *list; ++list) {
      const espeak_VOICE* v = *list;
      VoiceRecord r;
      r.name = v->name ? v->name : "";
      while (!r.name.empty() && r.name.back() == ' ') r.name.pop_back();
      r.identifier = v->identifier ? v->identifier : "";
      // languages: a priority byte, then the NUL-terminated tag; the first is the main one.
      if (v->languages && v->languages[0]) r.language = v->languages + 1;
      r.gender = v->gender;
      r.age = v->age;
      // SelectVoice loads by identifier, so a voice without one could not be chosen.
      if (!r.identifier.empty()) voices.push_back(std::move(r));
    }
  });
  return voices;
}

// A failed espeak-ng start also fails an Open JTalk voice here, in line with Run, which then asks
// no client for speech.
HRESULT SynthesisWorker::CheckVoice(const VoiceRecord& voice) {
  HRESULT hr = Status();
  if (FAILED(hr)) return hr;
  Call([&](const Synthesizers& synths) { hr = synths.For(voice).SelectVoice(voice.identifier) ? S_OK : E_FAIL; });
  return hr;
}

// Returns 0 when the voice does not load. The voice stays selected in its synthesizer afterwards.
int SynthesisWorker::SampleRate(const VoiceRecord& voice) {
  int rate = 0;
  Status();
  Call([&](const Synthesizers& synths) {
    Synthesizer& synth = synths.For(voice);
    if (synth.SelectVoice(voice.identifier)) rate = synth.SampleRate();
  });
  return rate;
}

AttributeRanges SynthesisWorker::Ranges(const VoiceRecord& voice) {
  AttributeRanges ranges;
  Call([&](const Synthesizers& synths) { ranges = synths.For(voice).Ranges(); });
  return ranges;
}

std::string SynthesisWorker::Version() {
  // Waits for the start-up that fills version_; the string stays empty if that failed.
  Status();
  std::lock_guard lock(mutex_);
  return version_;
}

void SynthesisWorker::Attach(std::shared_ptr<SynthesisClient> client) {
  {
    std::lock_guard lock(mutex_);
    clients_.push_back(std::move(client));
    woken_ = true;
  }
  wake_.notify_all();
}

// Does nothing for an unknown client. It does not wait for a SynthesizeNext in progress, so the
// client can still be running on the worker after this returns.
void SynthesisWorker::Detach(const SynthesisClient* client) {
  std::shared_ptr<SynthesisClient> last;  // released after the lock
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(clients_.begin(), clients_.end(), [&](const auto& c) { return c.get() == client; });
    if (it == clients_.end()) return;
    last = std::move(*it);
    clients_.erase(it);
  }
}

void SynthesisWorker::Wake() {
  {
    std::lock_guard lock(mutex_);
    // The flag outlasts the notification, which would be lost if the worker were busy.
    woken_ = true;
  }
  wake_.notify_all();
}

const std::vector<VoiceRecord>& InstalledVoices() {
  // Built once, on the first call; if espeak-ng failed to start, the list holds just the Open
  // JTalk voices for the rest of the process.
  static const std::vector<VoiceRecord> voices = [] {
    std::vector<VoiceRecord> all = SynthesisWorker::Instance().Voices();
    const std::vector<VoiceRecord>& natural = OpenJTalkVoices();
    all.insert(all.end(), natural.begin(), natural.end());
    return all;
  }();
  return voices;
}

}  // namespace platform::speech
