#pragma once
// Platform-internal: the process's one synthesis thread. espeak-ng keeps global
// state and is not thread-safe, so every call into it runs here (and into the
// other synthesizer, Open JTalk, so that one reading's runs come in order). Engines attach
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

// Which synthesizer speaks a voice.
enum class VoiceEngine { kEspeak, kOpenJTalk };

struct VoiceRecord {
  std::string name;        // "English (Great Britain)"
  std::string identifier;  // "gmw/en"; an Open JTalk voice: its file
  std::string language;    // "en-gb"
  int gender = 0;          // espeak-ng's: 0 none, 1 male, 2 female
  int age = 0;
  VoiceEngine engine = VoiceEngine::kEspeak;
};

struct WordEvent {
  int character = 0;       // 1-based code point index in the spoken text
  std::size_t sample = 0;  // sample index from the start of the spoken text
};

// The pitch and speed a synthesizer takes, in the units its engine object
// reports them in (a set outside keeps the nearest).
struct AttributeRanges {
  std::uint16_t minPitch = 0, maxPitch = 0, defaultPitch = 0;
  std::uint32_t minSpeed = 0, maxSpeed = 0, defaultSpeed = 0;
};

// A speech synthesizer as the engine core drives it: everything runs on the
// worker thread only.
class Synthesizer {
 public:
  virtual ~Synthesizer() = default;
  // Loads a voice by its identifier (a no-op when it is already loaded).
  virtual bool SelectVoice(const std::string& identifier) = 0;
  // Pitch and speed within Ranges().
  virtual void SetParameters(int pitch, int rate) = 0;
  // Called for each buffer of samples with the words that start in it; return
  // false to stop the synthesis. A call with no samples and no words only asks
  // whether the speech is still wanted (a synthesizer that waits long calls so).
  using AudioSink =
      std::function<bool(const std::int16_t* samples, std::size_t count, const std::vector<WordEvent>& words)>;
  // Synthesizes UTF-8 text; false when it failed or was stopped. `endPause`
  // keeps the pause the voice makes after the text's last sentence or clause
  // (for a piece of a longer text); without it the text ends with its last sound.
  virtual bool Speak(const std::string& text, bool endPause, const AudioSink& sink) = 0;
  virtual int SampleRate() const = 0;
  virtual AttributeRanges Ranges() const = 0;
  // How much speech is made ahead of what is heard: at least the time the
  // synthesizer may need for its next piece.
  virtual double LookAheadSeconds() const { return 0.3; }
  // After a Speak that failed: why, when the reading cannot go on (the
  // synthesizer's program crashed or hung); empty otherwise. Clears it.
  virtual std::string TakeFailure() { return {}; }
};

// The synthesizers of the worker, one per engine.
struct Synthesizers {
  Synthesizer& espeak;
  Synthesizer& openJTalk;
  Synthesizer& For(const VoiceRecord& voice) const {
    return voice.engine == VoiceEngine::kOpenJTalk ? openJTalk : espeak;
  }
};

class SynthesisClient {
 public:
  virtual ~SynthesisClient() = default;
  // On the worker: synthesize the next due piece; false when nothing is due now.
  virtual bool SynthesizeNext(const Synthesizers& synths) = 0;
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
  HRESULT CheckVoice(const VoiceRecord& voice);
  // The rate and attribute ranges of the synthesizer of `voice`.
  int SampleRate(const VoiceRecord& voice);
  AttributeRanges Ranges(const VoiceRecord& voice);
  std::string Version();

  void Attach(std::shared_ptr<SynthesisClient> client);
  void Detach(const SynthesisClient* client);
  // Something changed for a client: look for work again.
  void Wake();

 private:
  SynthesisWorker();
  ~SynthesisWorker();
  void Run();
  void Call(const std::function<void(const Synthesizers&)>& task);  // on the worker, waits

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::shared_ptr<SynthesisClient>> clients_;
  std::size_t nextClient_ = 0;
  bool woken_ = false;
  bool quit_ = false;
  HRESULT status_ = E_UNEXPECTED;
  std::string version_;
  std::unique_ptr<Synthesizer> espeak_;
  std::unique_ptr<Synthesizer> openJTalk_;
  Synthesizers synths_;
  std::thread thread_;
};

// The installed voices of every synthesizer, read once: espeak-ng's first,
// then the natural Japanese voices, so that a saved voice number keeps
// meaning the voice it meant. For the engines, the voice choice of the runs
// and --reading; a program that links the reading rules without the
// synthesizers gives its own.
const std::vector<VoiceRecord>& InstalledVoices();

}  // namespace platform::speech
