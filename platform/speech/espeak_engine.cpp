#include "platform/speech/espeak_engine.h"

#include <soxr.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/speech/audio_output.h"
#include "platform/speech/text_front_end.h"
#include "platform/speech/text_preparation.h"
#include "platform/speech/user_words.h"
#include "platform/text/shared_text.h"
#include "platform/vcl/sysutils.h"
#include "platform/win/winapi.h"

namespace platform::speech {
namespace {

using namespace ::speech;


// Samples quieter than this (of 32768) at the start of a run are silence.
constexpr int kSilenceLevel = 64;

QWORD TimeStamp() {
  return static_cast<QWORD>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

template <class T>
T Clamp(T v, T lo, T hi) {
  return v < lo ? lo : v > hi ? hi : v;
}

// A pitch or speed of one synthesizer's range in another's: the same step
// from the voice's own value, as a part of the way to the end of the range.
int Translate(double value, double min, double normal, double max, double toMin, double toNormal, double toMax) {
  double part = 0;
  if (value >= normal && max > normal) part = (value - normal) / (max - normal);
  if (value < normal && normal > min) part = (value - normal) / (normal - min);
  const double out = part >= 0 ? toNormal + part * (toMax - toNormal) : toNormal + part * (toNormal - toMin);
  return static_cast<int>(std::lround(out));
}

// Samples of a run spoken at another rate than the utterance's.
std::vector<std::int16_t> Resample(const std::vector<std::int16_t>& in, int from, int to) {
  if (in.empty() || from == to) return in;
  std::vector<std::int16_t> out(static_cast<std::size_t>(static_cast<double>(in.size()) * to / from) + 16);
  std::size_t done = 0;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  if (soxr_oneshot(from, to, 1, in.data(), in.size(), nullptr, out.data(), out.size(), &done, &io, &quality,
                   nullptr) != nullptr)
    return {};
  out.resize(done);
  return out;
}

// One engine's state, shared between the engine object (GUI thread), the
// synthesis worker and the audio output's thread. The worker and the posted
// notifications hold it by shared/weak pointers, so the engine object can go
// at any time without leaving them a freed object.
class EngineCore final : public SynthesisClient, public std::enable_shared_from_this<EngineCore> {
 public:
  EngineCore(VoiceRecord voice, std::shared_ptr<AudioOutput> output, AttributeRanges ranges, int sampleRate)
      : voice_(std::move(voice)),
        output_(std::move(output)),
        voices_(InstalledVoices()),
        ranges_(ranges),
        sampleRate_(sampleRate),
        pitch_(ranges.defaultPitch),
        speed_(ranges.defaultSpeed) {}

  // --- attributes (any thread) ---
  WORD pitch() const { return pitch_; }
  DWORD speed() const { return speed_; }
  DWORD realTime() const { return realTime_; }
  DWORD volume() const { return volume_; }
  void SetPitch(WORD p) {
    if (pitch_.exchange(Clamp<WORD>(p, ranges_.minPitch, ranges_.maxPitch)) != pitch_) Retake();
  }
  void SetSpeed(DWORD s) {
    if (speed_.exchange(Clamp<DWORD>(s, ranges_.minSpeed, ranges_.maxSpeed)) != speed_) Retake();
  }
  void SetRealTime(DWORD r) { realTime_ = Clamp(r, kMinRealTime, kMaxRealTime); }
  void SetVolume(DWORD v) {
    volume_ = v;
    output_->SetVolume(v);
  }

  // --- GUI thread ---
  // `text` is the utterance's text (all of `owner`, or its start).
  HRESULT Queue(SharedText owner, std::string_view text, ComPtr<ITTSBufNotifySink> bufSink) {
    if (dead_) return E_UNEXPECTED;
    const UtteranceId utterance = ++lastQueued_;
    if (bufSink) bufSinks_[utterance] = std::move(bufSink);
    // Every utterance ends with an end of audio, however it ends: the reader's
    // buttons and the command-line mode wait for it.
    stopOwed_ = true;
    {
      std::lock_guard lock(mutex_);
      utterances_.push_back(Utterance{utterance, std::move(owner), text});
    }
    SynthesisWorker::Instance().Wake();
    return S_OK;
  }

  HRESULT Pause() { return output_->Pause(); }
  HRESULT Resume() { return output_->Resume(); }

  void Reset() {
    std::uint64_t epoch = 0;
    {
      // Under the lock, so that the worker never takes an utterance queued after
      // the reset together with the epoch from before it.
      std::lock_guard lock(mutex_);
      epoch = ++epoch_;
      utterances_.clear();
      retake_ = false;
    }
    output_->Reset(epoch);
    bufSinks_.clear();
    lastDone_ = lastQueued_;
    audioActive_ = false;
    // The end of the cut utterance is reported before Reset returns, so that it
    // can never arrive after a text queued right after the reset.
    if (std::exchange(stopOwed_, false)) NotifyAll([](ITTSNotifySinkA* s, QWORD t) { s->AudioStop(t); });
  }

  HRESULT Register(ComPtr<ITTSNotifySinkA> sink, DWORD* key) {
    const DWORD k = nextKey_++;
    sinks_[k] = std::move(sink);
    *key = k;
    return S_OK;
  }
  HRESULT UnRegister(DWORD key) { return sinks_.erase(key) ? S_OK : E_INVALIDARG; }

  // The engine object is going: nothing more is spoken or reported.
  void Shutdown() {
    dead_ = true;
    std::uint64_t epoch = 0;
    {
      std::lock_guard lock(mutex_);
      epoch = ++epoch_;
      utterances_.clear();
    }
    output_->Reset(epoch);
    sinks_.clear();
    bufSinks_.clear();
  }

  // --- worker ---
  bool SynthesizeNext(const Synthesizers& synths) override;

 private:
  // A piece of an utterance's text, taken to be synthesized.
  struct Piece {
    std::uint64_t epoch = 0;
    UtteranceId utterance = 0;
    std::string text;
    std::size_t begin = 0, end = 0;  // its bytes in the utterance's text
    bool sendStart = false;          // the utterance's first piece: its start goes with its first samples
    bool endPause = false;           // it keeps the voice's pause after its last sentence
  };
  // What synthesizing a piece came to.
  struct Made {
    bool complete = true;    // all of it is with the output (false: a reset or a retake stopped it)
    bool abandoned = false;  // its synthesizer cannot speak any more: the utterance ends here
    bool startOwed = false;  // cut short before the utterance's start went out
  };
  enum class Take { kNothing, kEnded, kPiece };
  // Under the lock: ends the utterances that cannot be heard on `session`, and
  // takes the next piece of the first utterance not yet made, unless the
  // output has enough ahead. kEnded: nothing to make, but utterances were ended.
  Take TakeNextPiece(std::uint64_t session, const Synthesizers& synths, Piece& piece);
  // Outside the lock: synthesizes the piece into the output, run by run.
  Made SynthesizePiece(const Synthesizers& synths, const Piece& piece);
  // Under the lock: moves the utterance on past the piece, and ends it after its last.
  void FinishPiece(const Piece& piece, const Made& made);

  struct Utterance {
    UtteranceId id = 0;
    SharedText owner;  // holds the bytes of `text`
    std::string_view text;
    std::size_t cursor = 0;
    bool startSent = false;
    bool finished = false;      // all of it is with the output, its end mark too
    std::uint64_t session = 0;  // the output's connection it is heard on; 0 before its first sound
  };

  void Retake() {
    // A new pitch or speed is heard within a word: the audio not yet handed
    // to the sound server is dropped and the text spoken again from the word
    // being heard, also when the last piece of the text is already made.
    if (!output_->CanTakeBack()) return;
    {
      std::lock_guard lock(mutex_);
      if (utterances_.empty()) return;
      retake_ = true;
    }
    SynthesisWorker::Instance().Wake();
  }

  // Takes back what was not handed to the sound server and sets each utterance
  // to go on from the word being heard.
  void RetakeLocked() {
    for (Utterance& r : utterances_) {
      const DiscardedAudio taken = output_->DiscardUnsent(r.id);
      if (!taken.any) continue;
      if (taken.startDiscarded) {
        r.startSent = false;
        r.cursor = 0;
      } else if (taken.resumeOffset >= 0 && static_cast<std::size_t>(taken.resumeOffset) < r.text.size()) {
        r.cursor = static_cast<std::size_t>(taken.resumeOffset);
      } else if (r.finished) {
        r.cursor = r.text.size();  // only its closing silence went: just the end again
      }
      if (taken.doneDiscarded) r.finished = false;
    }
  }

  bool HasWorkLocked() const {
    if (retake_) return true;
    for (const Utterance& r : utterances_)
      if (!r.finished) return true;
    return false;
  }

  bool Stale(std::uint64_t epoch) {
    if (dead_ || epoch != epoch_) return true;
    std::lock_guard lock(mutex_);
    return retake_;
  }

  AudioMark MakeMark(AudioMark::Kind kind, std::uint64_t epoch, UtteranceId utterance, std::uint32_t offset,
                     std::size_t at) {
    AudioMark mark;
    mark.kind = kind;
    mark.utterance = utterance;
    mark.byteOffset = offset;
    mark.at = at;
    std::weak_ptr<EngineCore> weak = weak_from_this();
    mark.fire = [weak, kind, epoch, utterance, offset] {
      platform::PostToGuiThread([weak, kind, epoch, utterance, offset] {
        if (auto core = weak.lock()) core->Deliver(kind, epoch, utterance, offset);
      });
    };
    return mark;
  }

  template <class F>
  void NotifyAll(F call) {
    // Copy: a handler may register, unregister or release the engine.
    auto sinks = sinks_;
    auto self = shared_from_this();
    for (auto& [key, sink] : sinks) {
      if (dead_ || !sinks_.count(key)) continue;  // unregistered meanwhile
      call(sink.get(), TimeStamp());
    }
  }

  void Deliver(AudioMark::Kind kind, std::uint64_t epoch, UtteranceId utterance, std::uint32_t offset) {
    if (dead_ || epoch != epoch_) return;
    ComPtr<ITTSBufNotifySink> buf;
    if (auto it = bufSinks_.find(utterance); it != bufSinks_.end()) buf = it->second;
    auto self = shared_from_this();
    switch (kind) {
      case AudioMark::kUtteranceStarted:
        if (!audioActive_) {
          audioActive_ = true;
          NotifyAll([](ITTSNotifySinkA* s, QWORD t) { s->AudioStart(t); });
        }
        if (buf && epoch == epoch_) buf->TextDataStarted(TimeStamp());
        break;
      case AudioMark::kWord:
        if (buf) buf->WordPosition(TimeStamp(), offset);
        break;
      case AudioMark::kUtteranceDone:
        if (utterance <= lastDone_) return;  // already ended
        lastDone_ = utterance;
        bufSinks_.erase(utterance);
        {
          std::lock_guard lock(mutex_);
          while (!utterances_.empty() && utterances_.front().finished && utterances_.front().id <= utterance)
            utterances_.pop_front();
        }
        if (buf) buf->TextDataDone(TimeStamp(), 0);
        if (dead_ || epoch != epoch_) return;
        if (lastDone_ == lastQueued_ && stopOwed_) {
          stopOwed_ = false;
          audioActive_ = false;
          NotifyAll([](ITTSNotifySinkA* s, QWORD t) { s->AudioStop(t); });
        }
        break;
    }
  }

  const VoiceRecord voice_;
  const std::shared_ptr<AudioOutput> output_;
  const std::vector<VoiceRecord>& voices_;  // for the voices of other scripts
  const AttributeRanges ranges_;            // of the voice's synthesizer
  const int sampleRate_;                    // of the voice's synthesizer, and so of the output

  std::atomic<WORD> pitch_;
  std::atomic<DWORD> speed_;
  std::atomic<DWORD> realTime_{kDefaultRealTime};
  std::atomic<DWORD> volume_{kDefaultVolume};
  std::atomic<std::uint64_t> epoch_{1};  // changed under mutex_
  std::atomic<bool> dead_{false};

  // Shared with the worker. An utterance stays here until its end is reported,
  // so that a pitch or speed change can still retake its last piece.
  std::mutex mutex_;
  std::deque<Utterance> utterances_;
  bool retake_ = false;

  // GUI thread only.
  std::map<DWORD, ComPtr<ITTSNotifySinkA>> sinks_;
  DWORD nextKey_ = 1;
  std::map<UtteranceId, ComPtr<ITTSBufNotifySink>> bufSinks_;
  UtteranceId lastQueued_ = 0;
  UtteranceId lastDone_ = 0;
  bool audioActive_ = false;
  bool stopOwed_ = false;
};

// One step of the worker: the next piece of the first utterance not yet made is
// taken, synthesized and finished, each step on its own.
bool EngineCore::SynthesizeNext(const Synthesizers& synths) {
  {
    std::lock_guard lock(mutex_);
    if (dead_ || !HasWorkLocked()) return false;
  }
  // Outside the lock: this may wait for the sound server to answer. Asking
  // for speech is what makes the output try the server again after it went.
  const std::uint64_t session = output_->Connect();
  Piece piece;
  switch (TakeNextPiece(session, synths, piece)) {
    case Take::kNothing:
      return false;
    case Take::kEnded:
      return true;
    case Take::kPiece:
      break;
  }
  FinishPiece(piece, SynthesizePiece(synths, piece));
  return true;
}

EngineCore::Take EngineCore::TakeNextPiece(std::uint64_t session, const Synthesizers& synths, Piece& piece) {
  std::lock_guard lock(mutex_);
  if (dead_) return Take::kNothing;
  piece.epoch = epoch_;
  if (retake_) {
    retake_ = false;
    RetakeLocked();
  }
  // An utterance that cannot be heard (no server), or whose server went while
  // it was heard, ends now instead of being made in silence.
  bool cut = false;
  for (Utterance& r : utterances_) {
    if (r.finished || (session != 0 && (r.session == 0 || r.session == session))) continue;
    r.finished = true;
    MakeMark(AudioMark::kUtteranceDone, piece.epoch, r.id, 0, 0).fire();
    cut = true;
  }
  auto it = std::find_if(utterances_.begin(), utterances_.end(), [](const Utterance& r) { return !r.finished; });
  if (it == utterances_.end()) return cut ? Take::kEnded : Take::kNothing;
  // How far synthesis may run ahead of what the sound server has taken.
  if (output_->PendingSamples() > static_cast<std::size_t>(synths.For(voice_).LookAheadSeconds() * sampleRate_))
    return Take::kNothing;
  Utterance& r = *it;
  r.session = session;
  piece.utterance = r.id;
  piece.begin = r.cursor;
  piece.end = r.cursor < r.text.size() ? NextPieceEnd(r.text, r.cursor) : r.text.size();
  piece.text.assign(r.text, piece.begin, piece.end - piece.begin);
  piece.sendStart = !r.startSent;
  r.startSent = true;
  // The voice's pause after a sentence or clause, as it makes it inside a
  // text; the last piece ends with its last sound unless more text follows.
  piece.endPause = EndsWithPause(piece.text) && (piece.end < r.text.size() || std::next(it) != utterances_.end());
  return Take::kPiece;
}

EngineCore::Made EngineCore::SynthesizePiece(const Synthesizers& synths, const Piece& piece) {
  const std::uint64_t epoch = piece.epoch;
  const UtteranceId utterance = piece.utterance;
  // The utterance's start goes with its first samples: a synthesizer that
  // makes a whole phrase before it gives any (Open JTalk) would otherwise
  // report the start that long before the first sound.
  std::optional<AudioMark> start;
  if (piece.sendStart) start = MakeMark(AudioMark::kUtteranceStarted, epoch, utterance, 0, 0);
  auto withStart = [&](AudioBlock& block) {
    if (start) block.marks.insert(block.marks.begin(), *std::exchange(start, std::nullopt));
  };

  bool complete = true, abandoned = false;
  if (!piece.text.empty()) {
    // Each run is read by its own voice, one after the other with no pause
    // between them but the text's own.
    const std::vector<SpokenRun> runs = PrepareRuns(piece.text, voice_, voices_);
    for (std::size_t k = 0; k < runs.size() && complete; ++k) {
      const SpokenRun& run = runs[k];
      Synthesizer& synth = synths.For(*run.voice);
      if (!synth.SelectVoice(run.voice->identifier)) continue;  // nothing can be said with it; the utterance goes on
      if (&synth == &synths.For(voice_)) {
        synth.SetParameters(pitch_, static_cast<int>(speed_));
      } else {
        // A run of another synthesizer speaks as much higher and faster than
        // its voice's own as the utterance's voice is set to.
        const AttributeRanges to = synth.Ranges();
        synth.SetParameters(Translate(pitch_, ranges_.minPitch, ranges_.defaultPitch, ranges_.maxPitch, to.minPitch,
                                      to.defaultPitch, to.maxPitch),
                            std::clamp<int>(static_cast<int>(std::lround(static_cast<double>(speed_) *
                                                                         to.defaultSpeed / ranges_.defaultSpeed)),
                                            static_cast<int>(to.minSpeed), static_cast<int>(to.maxSpeed)));
      }
      const bool last = k + 1 == runs.size();
      // The silence a voice starts a text with is no pause of the text: a
      // utterance, and a run that follows another, start with their first
      // sound (the Japanese voice starts with 50 ms of silence).
      bool trimLead = k > 0 ? !runs[k - 1].pauseAfter : piece.sendStart;
      std::size_t samplesBefore = 0;
      // A run at another rate than the utterance's is made whole, then
      // resampled with its word marks.
      const int runRate = synth.SampleRate();
      const bool resample = runRate != sampleRate_;
      AudioBlock gathered{epoch, utterance, {}, {}};
      auto mark = [&](const WordEvent& w, std::size_t at) {
        const auto offset =
            static_cast<std::uint32_t>(piece.begin + run.spoken.SourceOfCharacter(w.character, piece.text.size()));
        return MakeMark(AudioMark::kWord, epoch, utterance, offset, at);
      };
      complete = synth.Speak(
          run.spoken.text, last ? piece.endPause : run.pauseAfter,
          [&](const std::int16_t* samples, std::size_t count, const std::vector<WordEvent>& words) {
            if (Stale(epoch)) return false;
            if (count == 0 && words.empty()) return true;
            std::size_t skip = 0;
            if (trimLead) {
              while (skip < count && (samples[skip] < 0 ? -samples[skip] : samples[skip]) < kSilenceLevel) ++skip;
              trimLead = skip == count;
            }
            AudioBlock block{epoch, utterance, std::vector<std::int16_t>(samples + skip, samples + count), {}};
            for (const WordEvent& w : words) {
              const std::size_t at =
                  w.sample < samplesBefore + skip ? 0 : std::min(w.sample - samplesBefore - skip, count - skip);
              block.marks.push_back(mark(w, at));
            }
            samplesBefore += count;
            if (!resample) {
              withStart(block);
              output_->Push(std::move(block));
              return true;
            }
            for (AudioMark& m : block.marks) {
              m.at += gathered.samples.size();
              gathered.marks.push_back(std::move(m));
            }
            gathered.samples.insert(gathered.samples.end(), block.samples.begin(), block.samples.end());
            return true;
          });
      if (complete && resample && (!gathered.samples.empty() || !gathered.marks.empty())) {
        const std::size_t before = gathered.samples.size();
        gathered.samples = Resample(gathered.samples, runRate, sampleRate_);
        for (AudioMark& m : gathered.marks)
          m.at = before ? std::min(gathered.samples.size(), m.at * gathered.samples.size() / before) : 0;
        withStart(gathered);
        output_->Push(std::move(gathered));
      }
      if (!complete && !Stale(epoch)) {
        // The synthesizer failed on this run: the utterance goes on with the
        // next, unless it cannot speak at all any more (its program crashed
        // or hung), when the utterance ends here with one message.
        const std::string failure = synth.TakeFailure();
        if (!failure.empty()) {
          std::fprintf(stderr, "quilltalk: %s\n", failure.c_str());
          abandoned = true;
          break;
        }
        complete = true;
      }
    }
  }

  if (start && !Stale(epoch)) {
    // Nothing was said (nothing to say, or a voice that failed): the start
    // still comes, before the end.
    AudioBlock alone{epoch, utterance, {}, {}};
    withStart(alone);
    output_->Push(std::move(alone));
  }

  return {complete, abandoned, start.has_value()};
}

void EngineCore::FinishPiece(const Piece& piece, const Made& made) {
  std::lock_guard lock(mutex_);
  const std::uint64_t epoch = piece.epoch;
  const UtteranceId utterance = piece.utterance;
  const bool complete = made.complete, abandoned = made.abandoned;
  // Cut short before its first samples went out: the start is still owed.
  if (made.startOwed && !dead_ && epoch == epoch_)
    for (Utterance& r : utterances_)
      if (r.id == utterance) r.startSent = false;
  if (dead_ || epoch != epoch_ || (!complete && !abandoned))
    return;  // a retake takes the utterance up again on the next call
  auto it = std::find_if(utterances_.begin(), utterances_.end(),
                         [&](const Utterance& r) { return r.id == utterance && !r.finished; });
  if (it == utterances_.end()) return;
  it->cursor = abandoned ? it->text.size() : piece.end;
  if (it->cursor >= it->text.size()) {
    AudioBlock done{epoch, utterance, {}, {}};
    done.marks.push_back(MakeMark(AudioMark::kUtteranceDone, epoch, utterance, 0, 0));
    it->finished = true;
    output_->Push(std::move(done));
  }
}

// --- the engine object ---------------------------------------------------------

// "\Pit=120\" "\Spd=200\" "\Vol=4294967295\", one or more, letter case ignored.
struct Tag {
  enum Kind { kPitch, kSpeed, kVolume } kind;
  std::uint64_t value;
};

bool ParseTags(std::string_view s, std::vector<Tag>& tags) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '\\' || i + 5 > s.size() || s[i + 4] != '=') return false;
    const std::string name = LowerCase(s.substr(i + 1, 3));
    Tag tag{};
    if (name == "pit")
      tag.kind = Tag::kPitch;
    else if (name == "spd")
      tag.kind = Tag::kSpeed;
    else if (name == "vol")
      tag.kind = Tag::kVolume;
    else
      return false;
    i += 5;
    std::size_t digits = 0;
    std::uint64_t value = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      value = value * 10 + static_cast<std::uint64_t>(s[i] - '0');
      if (value > 0xFFFFFFFFull) return false;
      ++i, ++digits;
    }
    if (digits == 0 || i >= s.size() || s[i] != '\\') return false;
    ++i;
    tag.value = value;
    tags.push_back(tag);
  }
  return true;
}

class SpeechEngine final : public TInterfacedObject<ITTSCentralA, ITTSAttributesA, ITTSDialogsA> {
 public:
  SpeechEngine(std::shared_ptr<EngineCore> core, ComPtr<IUnknown> audio)
      : core_(std::move(core)), audio_(std::move(audio)) {
    SynthesisWorker::Instance().Attach(core_);
  }

  // ITTSCentralA
  HRESULT Inject(const char* tag) override {
    if (!tag) return E_POINTER;
    std::vector<Tag> tags;
    if (!ParseTags(tag, tags)) return E_INVALIDARG;
    for (const Tag& t : tags) {
      switch (t.kind) {
        case Tag::kPitch:
          core_->SetPitch(static_cast<WORD>(std::min<std::uint64_t>(t.value, 0xFFFF)));
          break;
        case Tag::kSpeed:
          core_->SetSpeed(static_cast<DWORD>(t.value));
          break;
        case Tag::kVolume:
          core_->SetVolume(static_cast<DWORD>(t.value));
          break;
      }
    }
    return S_OK;
  }
  HRESULT TextData(DWORD charset, DWORD flags, SDATA data, IUnknown* notify, REFIID notifyIid) override {
    if (charset != CHARSET_TEXT) return E_INVALIDARG;
    if (!data.pData && data.dwSize) return E_POINTER;
    ComPtr<ITTSBufNotifySink> bufSink;
    if (notify) {
      if (notifyIid != ITTSBufNotifySink::iid) return E_NOINTERFACE;
      HRESULT hr = notify->QueryInterface(ITTSBufNotifySink::iid, bufSink.put_void());
      if (FAILED(hr)) return hr;
    }
    // The text ends at its first NUL or after dwSize bytes.
    const char* p = static_cast<const char*>(data.pData);
    const std::size_t length = p ? strnlen(p, data.dwSize) : 0;
    try {
      // A shared text is kept by reference: a text of many megabytes is not
      // copied again on the GUI thread, nor held twice while it is read.
      SharedText owner = p ? FindSharedText(p, length) : nullptr;
      if (!owner) owner = std::make_shared<const std::string>(p ? p : "", length);
      return core_->Queue(owner, std::string_view(*owner), std::move(bufSink));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }
  HRESULT AudioPause() override { return core_->Pause(); }
  HRESULT AudioResume() override { return core_->Resume(); }
  HRESULT AudioReset() override {
    core_->Reset();
    return S_OK;
  }
  HRESULT Register(IUnknown* notify, REFIID iid, DWORD* key) override {
    if (!notify || !key) return E_POINTER;
    if (iid != ITTSNotifySinkA::iid) return E_NOINTERFACE;
    ComPtr<ITTSNotifySinkA> sink;
    HRESULT hr = notify->QueryInterface(ITTSNotifySinkA::iid, sink.put_void());
    if (FAILED(hr)) return hr;
    return core_->Register(std::move(sink), key);
  }
  HRESULT UnRegister(DWORD key) override { return core_->UnRegister(key); }

  // ITTSAttributesA
  HRESULT PitchGet(WORD* v) override { return Get(v, core_->pitch()); }
  HRESULT PitchSet(WORD v) override {
    core_->SetPitch(v);
    return S_OK;
  }
  HRESULT RealTimeGet(DWORD* v) override { return Get(v, core_->realTime()); }
  HRESULT RealTimeSet(DWORD v) override {
    core_->SetRealTime(v);
    return S_OK;
  }
  HRESULT SpeedGet(DWORD* v) override { return Get(v, core_->speed()); }
  HRESULT SpeedSet(DWORD v) override {
    core_->SetSpeed(v);
    return S_OK;
  }
  HRESULT VolumeGet(DWORD* v) override { return Get(v, core_->volume()); }
  HRESULT VolumeSet(DWORD v) override {
    core_->SetVolume(v);
    return S_OK;
  }

  // ITTSDialogsA: the synthesizers have no dialogs of their own.
  HRESULT AboutDlg(void*, const char*) override { return E_NOTIMPL; }
  HRESULT LexiconDlg(void*, const char*) override { return E_NOTIMPL; }
  HRESULT GeneralDlg(void*, const char*) override { return E_NOTIMPL; }
  HRESULT TranslateDlg(void*, const char*) override { return E_NOTIMPL; }

 private:
  ~SpeechEngine() override {
    core_->Shutdown();
    SynthesisWorker::Instance().Detach(core_.get());
  }
  template <class T>
  static HRESULT Get(T* out, T value) {
    if (!out) return E_POINTER;
    *out = value;
    return S_OK;
  }

  std::shared_ptr<EngineCore> core_;
  ComPtr<IUnknown> audio_;  // keeps the destination object alive with its output
};

}  // namespace

HRESULT CreateSpeechEngine(const VoiceRecord& voice, IUnknown* audio, ITTSCentralA** central) {
  if (!central) return E_POINTER;
  *central = nullptr;
  if (!audio) return E_INVALIDARG;
  ComPtr<IAudioOutputProvider> provider;
  if (FAILED(audio->QueryInterface(IAudioOutputProvider::iid, provider.put_void())) || !provider) return E_NOINTERFACE;
  std::shared_ptr<AudioOutput> output = provider->Output();
  if (!output) return E_FAIL;

  SynthesisWorker& worker = SynthesisWorker::Instance();
  HRESULT hr = worker.CheckVoice(voice);
  if (FAILED(hr)) return hr;
  const int sampleRate = worker.SampleRate(voice);
  // The sound server need not be there now: the output connects when speech
  // is asked for.
  hr = output->Open(sampleRate);
  if (FAILED(hr)) return hr;
  // Every voice may read Japanese runs now: the dictionary is loaded ahead.
  FrontEndForLanguage("ja").Prepare();
  InstalledVoices();

  auto core = std::make_shared<EngineCore>(voice, output, worker.Ranges(voice), sampleRate);
  core->SetVolume(kDefaultVolume);
  auto engine = MakeComObject<SpeechEngine>(core, ComPtr<IUnknown>(audio));
  *central = static_cast<ITTSCentralA*>(engine.Detach());
  return S_OK;
}

}  // namespace platform::speech
