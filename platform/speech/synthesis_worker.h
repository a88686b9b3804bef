#pragma once
// Platform-internal: the process's one synthesis thread. espeak-ng keeps global
// state and is not thread-safe, so every call into it runs here. Engines attach
// as clients; the worker asks them in turn for the next piece to synthesize,
// and runs short requests (voice list, voice check) between pieces. The order
// of its lock among those of the engines and outputs: audio_output.h.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/com.h"

namespace platform::speech {

struct VoiceRecord {
  std::string name;        // "English (Great Britain)"
  std::string identifier;  // "gmw/en"
  std::string language;    // "en-gb"
  int gender = 0;          // espeak-ng's: 0 none, 1 male, 2 female
  int age = 0;
};

struct WordEvent {
  int character = 0;       // 1-based code point index in the spoken text
  std::size_t sample = 0;  // sample index from the start of the spoken text
};

// espeak-ng, as seen from the worker thread only.
class Synthesizer {
 public:
  // Loads a voice by its identifier (a no-op when it is already loaded).
  bool SelectVoice(const std::string& identifier);
  // Pitch 0-100, rate in words per minute.
  void SetParameters(int pitch, int rate);
  // Called for each buffer of samples with the words that start in it; return
  // false to stop the synthesis.
  using AudioSink =
      std::function<bool(const std::int16_t* samples, std::size_t count, const std::vector<WordEvent>& words)>;
  // Synthesizes UTF-8 text; false when it failed or was stopped. `endPause`
  // keeps the pause the voice makes after the text's last sentence or clause
  // (for a piece of a longer text); without it the text ends with its last sound.
  bool Speak(const std::string& text, bool endPause, const AudioSink& sink);
  int SampleRate() const { return sampleRate_; }

 private:
  friend class SynthesisWorker;
  std::string voice_;
  int pitch_ = -1, rate_ = -1;
  int sampleRate_ = 22050;
};

class SynthesisClient {
 public:
  virtual ~SynthesisClient() = default;
  // On the worker: synthesize the next due piece; false when nothing is due now.
  virtual bool SynthesizeNext(Synthesizer& synth) = 0;
};

class SynthesisWorker {
 public:
  // The process's worker, started on first use.
  static SynthesisWorker& Instance();

  // S_OK when espeak-ng and its voice data loaded; a failure otherwise (decided once).
  HRESULT Status();
  // The installed voices, in espeak-ng's order. Empty on failure.
  std::vector<VoiceRecord> Voices();
  // S_OK when the voice loads.
  HRESULT CheckVoice(const std::string& identifier);
  int SampleRate();
  std::string Version();

  void Attach(std::shared_ptr<SynthesisClient> client);
  void Detach(const SynthesisClient* client);
  // Something changed for a client: look for work again.
  void Wake();

 private:
  SynthesisWorker();
  ~SynthesisWorker();
  void Run();
  void Call(const std::function<void(Synthesizer&)>& task);  // on the worker, waits

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::shared_ptr<SynthesisClient>> clients_;
  std::size_t nextClient_ = 0;
  bool woken_ = false;
  bool quit_ = false;
  HRESULT status_ = E_UNEXPECTED;
  std::string version_;
  Synthesizer synth_;
  std::thread thread_;
};

}  // namespace platform::speech
