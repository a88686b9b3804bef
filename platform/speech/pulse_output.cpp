// The sound-device audio destination (CLSID_MMAudioDest): speech plays on the
// sound server's default sink through PulseAudio's asynchronous API (this works
// the same against PipeWire's pulse server). The synthesis worker pushes blocks
// of samples into a queue; the stream pulls from it on the mainloop thread, and
// each mark is reported when the stream's playback clock reaches the sample it
// belongs to, i.e. when it is heard.
//
// Two parts: the server link (the connection, the wait for a server that comes
// back, the watch over a stream the server is slow to make) and the stream
// writer (one stream at a time, in one named state, with the user's pause
// beside it). Both run under the mainloop's lock; see audio_output.h for the
// order of the locks.
//
// The server holds a large part of the stream (kServerBuffer), so that a
// reading goes on without a gap while this program is not scheduled for a
// while (a busy machine, a background priority). What it holds is not yet
// heard, and is taken back whenever it must not be heard as it is: Pause
// holds the stream at once, Stop drops it, and a change of pitch, speed or
// volume flushes what the server has not played and writes it again.

#include <pulse/pulseaudio.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/speech/audio_destinations.h"
#include "platform/speech/audio_output.h"
#include "platform/speech/synthesis_worker.h"
#include "speech/speech.h"

namespace platform::speech {
namespace {

using namespace ::speech;

// What the server holds of our stream, ahead of what is heard: a reading has
// no gap unless this program is kept from running for that long. As much as
// paplay asks for: with 400 ms a 120 s reading at nice 10 beside busy loops
// (a load of 11-16) still had 2-5 gaps of up to 400 ms where paplay had none.
constexpr pa_usec_t kServerBuffer = 2 * PA_USEC_PER_SEC;
// How much the server asks for at a time, and (early requests) the sink's own
// latency for our stream: what plays on after a flush, and what a start waits for.
constexpr pa_usec_t kRequestSize = 20 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kStartAfter = 5 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kMarkTick = 10 * PA_USEC_PER_MSEC;
// How far the playback clock runs on from the server's last word on it.
constexpr pa_usec_t kClockRunsOnAtMost = 40 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kConnectTimeout = 5 * PA_USEC_PER_SEC;
constexpr double kWakeBelowSeconds = 0.3;  // the engine's look-ahead
// A take-back keeps what the sink may already be playing, and what plays
// while the server is asked: this much past the playback clock.
constexpr pa_usec_t kTakeBackMargin = 3 * PA_USEC_PER_MSEC;
// A server's socket appears a moment before it takes connections (bind, then
// listen); a connection tried in between is refused. It is tried again after
// these pauses, doubling, before the watch alone waits again.
constexpr pa_usec_t kComebackFirstPause = 50 * PA_USEC_PER_MSEC;
constexpr unsigned kComebackTries = 7;  // about 6 s in all
// A stream the server has not made within this time is not coming: PipeWire's
// pulse server, when its session manager starts just after it, can leave a
// new stream unmade for good, and stalls every other client with it until
// that connection is closed. The connection is then made again.
constexpr pa_usec_t kStreamMadeWithin = 2 * PA_USEC_PER_SEC;
constexpr unsigned kStalledStreamTries = 3;

// The local socket the server listens on, or empty when it is not one (a
// network server, or several to choose from).
std::string ServerSocketPath() {
  if (const char* server = std::getenv("PULSE_SERVER"); server && *server) {
    const std::string s(server);
    if (s.find(' ') != std::string::npos) return "";
    if (s.rfind("unix:", 0) == 0) return s.substr(5);
    return s[0] == '/' ? s : "";
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && *runtime ? std::string(runtime) + "/pulse/native" : "";
}

void Release(pa_operation* op) {
  if (op) pa_operation_unref(op);
}

// --- the server link ---------------------------------------------------------------

// The connection to the sound server on the mainloop thread. Everything but
// Start and Stop runs under the mainloop's lock. It tells its user when a
// connection is ready (a new session) and when one is lost; while there is
// none, it watches for the server to come back and connects again by itself.
class ServerLink {
 public:
  std::function<void()> onReady;  // a new connection: make a stream on it
  std::function<void()> onLost;   // the connection is gone, and its stream with it
  std::function<void()> onRedo;   // the connection is made again: its stream goes, not what was for it

  ~ServerLink() { Stop(); }

  bool Start() {
    if (loop_) return true;
    loop_ = pa_threaded_mainloop_new();
    if (loop_ && pa_threaded_mainloop_start(loop_) >= 0) return true;
    if (loop_) pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
    return false;
  }
  // Ends the connection and the mainloop thread. `beforeDrop` runs under the
  // lock first (the writer lets its stream go).
  void Stop(const std::function<void()>& beforeDrop = nullptr) {
    if (!loop_) return;
    Lock();
    if (beforeDrop) beforeDrop();
    UnwatchLocked();
    DropContextLocked();
    Unlock();
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
  }
  bool Running() const { return loop_ != nullptr; }

  void Lock() { pa_threaded_mainloop_lock(loop_); }
  void Unlock() { pa_threaded_mainloop_unlock(loop_); }
  void Signal() { pa_threaded_mainloop_signal(loop_, 0); }
  pa_mainloop_api* Api() { return pa_threaded_mainloop_get_api(loop_); }

  pa_context* Context() const { return context_; }
  bool Ready() const { return context_ && pa_context_get_state(context_) == PA_CONTEXT_READY; }
  bool Broken() const { return broken_; }
  std::uint64_t Session() const { return session_; }

  // Begins a connection unless one is under way or ready.
  void EnsureStartedLocked() {
    if (broken_ || !context_ || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
      DropContextLocked();
      StartContextLocked();
    }
  }
  // Waits (the lock let go meanwhile) until `done`, or the connect timeout.
  template <class Pred>
  bool WaitLocked(Pred done) {
    bool timedOut = false;
    pa_mainloop_api* api = Api();
    timeval deadline;
    pa_timeval_add(pa_gettimeofday(&deadline), kConnectTimeout);
    struct Wait {
      pa_threaded_mainloop* loop;
      bool* timedOut;
    } wait{loop_, &timedOut};
    pa_time_event* timer = api->time_new(
        api, &deadline,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata) {
          auto* w = static_cast<Wait*>(userdata);
          *w->timedOut = true;
          pa_threaded_mainloop_signal(w->loop, 0);
        },
        &wait);
    while (!done() && !timedOut) pa_threaded_mainloop_wait(loop_);
    api->time_free(timer);
    return !timedOut;
  }
  // The server could not be reached: the next reading tries afresh, and
  // meanwhile its socket is watched.
  void GiveUpLocked() {
    DropContextLocked();
    broken_ = true;
    WatchForServerLocked();
  }

  // The writer made a stream: if the server has not made it in time, the
  // connection is made again (a few times in a row at most).
  void WatchStreamLocked(pa_stream* stream) {
    CancelStreamWatchLocked();
    watched_ = stream;
    if (stalledStreams_ < kStalledStreamTries)
      stallWatch_ = pa_context_rttime_new(context_, pa_rtclock_now() + kStreamMadeWithin, &ServerLink::OnStalled, this);
  }
  void StreamMadeLocked() {
    CancelStreamWatchLocked();
    stalledStreams_ = 0;
  }
  void CancelStreamWatchLocked() {
    if (stallWatch_) Api()->time_free(stallWatch_);
    stallWatch_ = nullptr;
    watched_ = nullptr;
  }

  // The connection or its stream failed: it is lost.
  void BreakLocked() {
    const bool wasBroken = broken_;
    broken_ = true;
    if (onLost) onLost();
    WatchForServerLocked();
    if (!wasBroken) SynthesisWorker::Instance().Wake();
  }

 private:
  void StartContextLocked() {
    broken_ = false;
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Quilltalk");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "org.quilltalk.Quilltalk");
    context_ = pa_context_new_with_proplist(Api(), "Quilltalk", props);
    pa_proplist_free(props);
    if (!context_) return;
    pa_context_set_state_callback(context_, &ServerLink::OnContextState, this);
    // No server: the connection fails at once (no autospawn).
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) broken_ = true;
  }

  void DropContextLocked() {
    CancelStreamWatchLocked();
    if (!context_) return;
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }

  static void OnContextState(pa_context* c, void* userdata) {
    auto* self = static_cast<ServerLink*>(userdata);
    const pa_context_state_t state = pa_context_get_state(c);
    if (state == PA_CONTEXT_READY) {
      self->comebackTries_ = 0;
      self->session_ = ++self->sessions_;
      self->UnwatchLocked();
      if (self->onReady) self->onReady();
    }
    if (!PA_CONTEXT_IS_GOOD(state)) self->BreakLocked();
    self->Signal();
  }

  static void OnStalled(pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata) {
    auto* self = static_cast<ServerLink*>(userdata);
    pa_stream* stream = self->watched_;
    self->CancelStreamWatchLocked();
    if (!stream || pa_stream_get_state(stream) != PA_STREAM_CREATING) return;
    ++self->stalledStreams_;
    self->ComeBackLocked();
  }

  // While there is no server, its socket's folder is watched (the kernel tells
  // us; nothing polls): when the server comes back, a connection is started at
  // once, so that the next reading finds it ready.
  void WatchForServerLocked() {
    if (comebackTries_ > 0 && !comebackTimer_) {
      timeval when;
      pa_timeval_add(pa_gettimeofday(&when), kComebackFirstPause << (kComebackTries - comebackTries_));
      comebackTimer_ = Api()->time_new(Api(), &when, &ServerLink::OnComebackPause, this);
    }
    if (watchFd_ >= 0) return;
    const std::string path = ServerSocketPath();
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return;
    watchName_ = path.substr(slash + 1);
    watchFd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watchFd_ < 0) return;
    if (inotify_add_watch(watchFd_, slash ? path.substr(0, slash).c_str() : "/", IN_CREATE | IN_MOVED_TO) < 0) {
      close(watchFd_);
      watchFd_ = -1;
      return;
    }
    watchEvent_ = Api()->io_new(Api(), watchFd_, PA_IO_EVENT_INPUT, &ServerLink::OnServerFolderChanged, this);
  }

  void UnwatchLocked() {
    if (comebackTimer_) Api()->time_free(comebackTimer_);
    comebackTimer_ = nullptr;
    if (watchEvent_) Api()->io_free(watchEvent_);
    watchEvent_ = nullptr;
    if (watchFd_ >= 0) close(watchFd_);
    watchFd_ = -1;
  }

  static void OnServerFolderChanged(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* userdata) {
    auto* self = static_cast<ServerLink*>(userdata);
    alignas(inotify_event) char buffer[4096];
    bool ours = false;
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        if (e->len && self->watchName_ == e->name) ours = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    if (!ours || !self->broken_) return;
    self->comebackTries_ = kComebackTries;
    self->ComeBackLocked();
  }

  static void OnComebackPause(pa_mainloop_api* api, pa_time_event* e, const timeval*, void* userdata) {
    auto* self = static_cast<ServerLink*>(userdata);
    api->time_free(e);
    self->comebackTimer_ = nullptr;
    if (!self->broken_ || self->comebackTries_ == 0) return;
    --self->comebackTries_;
    self->ComeBackLocked();
  }

  // Connects afresh to a server that (its socket says) has come back, or
  // that did not make our stream. The writer's stream goes with the old
  // connection.
  void ComeBackLocked() {
    UnwatchLocked();
    if (onRedo) onRedo();
    DropContextLocked();
    StartContextLocked();
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool broken_ = false;         // the current connection was lost
  std::uint64_t session_ = 0;   // number of the current connection
  std::uint64_t sessions_ = 0;  // connections made so far
  int watchFd_ = -1;            // inotify on the server socket's folder while there is no server
  pa_io_event* watchEvent_ = nullptr;
  std::string watchName_;
  unsigned comebackTries_ = 0;  // connections still to try after the socket came back
  pa_time_event* comebackTimer_ = nullptr;
  pa_stream* watched_ = nullptr;         // the stream the server is making
  pa_time_event* stallWatch_ = nullptr;  // while it makes it
  unsigned stalledStreams_ = 0;          // streams in a row the server did not make
};

// --- the stream writer ---------------------------------------------------------------

// Where the one stream is. The user's pause is kept beside it: a stream in
// any state may be paused, and a stream made while paused starts held.
enum class StreamState {
  kNone,        // no stream: no connection, or it was lost
  kBeingMade,   // asked of the server, not ready yet (held)
  kResting,     // ready and held, with nothing written: the server may rest the sink
  kPlaying,     // ready, written to
  kPlayingOut,  // told to play out what it has; nothing more is written to it
};

class PulseOutput final : public AudioOutput {
 public:
  PulseOutput() {
    link_.onReady = [this] { NewStreamLocked(); };
    link_.onLost = [this] { LoseStreamLocked(); };
    link_.onRedo = [this] {
      RequeueWrittenLocked();
      DropStreamLocked();
    };
  }
  ~PulseOutput() override { Disconnect(); }

  HRESULT Open(int sampleRate) override {
    if (link_.Running() && sampleRate != static_cast<int>(spec_.rate)) Disconnect();
    spec_ = pa_sample_spec{PA_SAMPLE_S16LE, static_cast<std::uint32_t>(sampleRate), 2};
    if (!link_.Start()) return E_FAIL;
    // Start connecting now, so that the first reading finds the stream ready;
    // whether the server is there is only asked when speech is.
    link_.Lock();
    if (!link_.Context()) link_.EnsureStartedLocked();
    link_.Unlock();
    return S_OK;
  }

  std::uint64_t Connect() override {
    if (!link_.Running()) return 0;
    link_.Lock();
    link_.EnsureStartedLocked();
    // The connection may be made again while this waits (a stream the server
    // never finished making): what counts is a stream ready, or a break.
    const bool ok = link_.Context() && link_.WaitLocked([this] { return link_.Broken() || StreamReadyLocked(); }) &&
                    !link_.Broken() && StreamReadyLocked();
    const std::uint64_t session = ok ? link_.Session() : 0;
    if (!ok) {
      DropStreamLocked();
      link_.GiveUpLocked();
    }
    link_.Unlock();
    return session;
  }

  void Push(AudioBlock&& block) override {
    if (!link_.Running()) return FireEnds(block, 0);
    link_.Lock();
    if (block.epoch < minEpoch_) {
      link_.Unlock();
      return;
    }
    if (link_.Broken() || state_ == StreamState::kNone) {
      // The server went away while the utterance was made: nothing of it can be
      // heard, but it still ends, so that the reader's buttons come back.
      FireEnds(block, 0);
      link_.Unlock();
      return;
    }
    queuedSamples_ += block.samples.size();
    queue_.push_back(std::move(block));
    PumpLocked();
    link_.Unlock();
  }

  std::size_t PendingSamples() override {
    if (!link_.Running()) return 0;
    link_.Lock();
    const std::size_t n = link_.Broken() ? 0 : queuedSamples_;
    link_.Unlock();
    return n;
  }

  bool CanTakeBack() const override { return true; }

  DiscardedAudio DiscardUnsent(UtteranceId utterance) override {
    DiscardedAudio result;
    if (!link_.Running()) return result;
    link_.Lock();
    // What the server holds of the utterance and has not played comes back
    // first, so that what is said again is heard at once.
    bool held = false;
    const std::uint64_t cut = TakeBackPointLocked();
    for (const Written& w : written_)
      if (w.block.utterance == utterance && w.begin + w.block.samples.size() * 4 > cut) held = true;
    if (held) TakeBackLocked();
    std::int64_t firstWord = -1, lastKept = heardWord_.first == utterance ? heardWord_.second : -1;
    for (const Written& w : written_)
      if (w.block.utterance == utterance)
        for (const AudioMark& m : w.block.marks)
          if (m.kind == AudioMark::kWord) lastKept = m.byteOffset;
    for (std::size_t i = 0; i < queue_.size();) {
      AudioBlock& b = queue_[i];
      if (b.utterance != utterance) {
        ++i;
        continue;
      }
      const std::size_t firstMark = i == 0 ? frontMark_ : 0;
      const std::size_t unsent = b.samples.size() - (i == 0 ? frontSent_ : 0);
      if (unsent > 0 || firstMark < b.marks.size()) result.any = true;
      for (std::size_t m = firstMark; m < b.marks.size(); ++m) {
        if (b.marks[m].kind == AudioMark::kUtteranceStarted) result.startDiscarded = true;
        if (b.marks[m].kind == AudioMark::kUtteranceDone) result.doneDiscarded = true;
        if (b.marks[m].kind == AudioMark::kWord && firstWord < 0) firstWord = b.marks[m].byteOffset;
      }
      queuedSamples_ -= unsent;
      if (i == 0) frontSent_ = frontMark_ = 0;
      queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // Spoken again from the word being heard (the last one kept), or from
    // the first word dropped.
    if (result.any) result.resumeOffset = lastKept >= 0 ? lastKept : firstWord;
    PumpLocked();
    link_.Unlock();
    return result;
  }

  HRESULT Pause() override { return SetPaused(true); }
  HRESULT Resume() override { return SetPaused(false); }

  void Reset(std::uint64_t epoch) override {
    if (!link_.Running()) return;
    link_.Lock();
    minEpoch_ = std::max(minEpoch_, epoch);
    queue_.clear();
    written_.clear();
    queuedSamples_ = frontSent_ = frontMark_ = 0;
    heardWord_ = {0, -1};
    paused_ = false;
    // A fresh stream silences at once: the server drops the old one with
    // everything it still had buffered, and the clock starts again at zero. A
    // stream nothing was written to is as good, and is kept (held): making
    // one takes PipeWire's pulse server a couple of tens of milliseconds,
    // which the next reading would wait for.
    if (!link_.Broken() && link_.Ready()) {
      if (state_ == StreamState::kResting)
        SyncCorkLocked();
      else if (state_ != StreamState::kBeingMade || writtenBytes_ > 0)
        NewStreamLocked();
    }
    link_.Unlock();
  }

  void SetVolume(DWORD level) override {
    if (level_.exchange(level) == level || !link_.Running()) return;
    // What the server holds was written at the old level: it is written again.
    link_.Lock();
    if ((state_ == StreamState::kPlaying || state_ == StreamState::kPlayingOut) && !written_.empty()) {
      TakeBackLocked();
      PumpLocked();
    }
    link_.Unlock();
  }

 private:
  // Samples written to the stream and not yet heard, with their marks: taken
  // back when the server must not play them as they are.
  struct Written {
    std::uint64_t begin;  // byte position in the stream, as this writer counts
    AudioBlock block;     // the samples written, each mark's `at` within them
    std::size_t fired = 0;  // marks reported so far
  };

  bool StreamReadyLocked() const {
    return link_.Ready() && stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY;
  }

  void NewStreamLocked() {
    DropStreamLocked();
    stream_ = pa_stream_new(link_.Context(), "Speech", &spec_, nullptr);
    if (!stream_) return link_.BreakLocked();
    pa_stream_set_state_callback(stream_, &PulseOutput::OnStreamState, this);
    pa_stream_set_write_callback(stream_, &PulseOutput::OnWritable, this);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kServerBuffer, &spec_));
    attr.prebuf = static_cast<std::uint32_t>(pa_usec_to_bytes(kStartAfter, &spec_));
    attr.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(kRequestSize, &spec_));
    attr.fragsize = static_cast<std::uint32_t>(-1);
    // Early requests: the sink's latency for our stream is one request, while
    // the server holds all of tlength. A start is heard at once, a pause
    // holds it at once, and PipeWire's graph runs in small periods.
    // It starts held, as it has nothing to play yet.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_EARLY_REQUESTS | PA_STREAM_START_CORKED);
    writtenBytes_ = 0;
    lastPlayed_ = 0;
    serverOffset_ = 0;
    offsetKnown_ = true;
    playOutAt_ = 0;
    state_ = StreamState::kBeingMade;
    if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0) return link_.BreakLocked();
    link_.WatchStreamLocked(stream_);
  }

  void DropStreamLocked() {
    link_.CancelStreamWatchLocked();
    state_ = StreamState::kNone;
    if (!stream_) return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }

  // The connection is gone: what was not heard never will be. The utterances it
  // held end now, in the order they were pushed; nothing else of them is
  // reported.
  void LoseStreamLocked() {
    DropStreamLocked();
    for (Written& w : written_) FireEnds(w.block, w.fired);
    for (std::size_t i = 0; i < queue_.size(); ++i) FireEnds(queue_[i], i == 0 ? frontMark_ : 0);
    queue_.clear();
    written_.clear();
    queuedSamples_ = frontSent_ = frontMark_ = 0;
  }

  static void OnStreamState(pa_stream* s, void* userdata) {
    auto* self = static_cast<PulseOutput*>(userdata);
    if (s != self->stream_) return;
    const pa_stream_state_t state = pa_stream_get_state(s);
    if (state == PA_STREAM_READY) {
      self->link_.StreamMadeLocked();
      self->state_ = StreamState::kResting;
      self->SyncCorkLocked();  // a pause asked for while it was made holds it now
      self->PumpLocked();
    }
    if (state == PA_STREAM_FAILED) self->link_.BreakLocked();
    self->link_.Signal();
  }

  static void OnWritable(pa_stream* s, std::size_t, void* userdata) {
    auto* self = static_cast<PulseOutput*>(userdata);
    if (s == self->stream_) self->PumpLocked();
  }

  // Holds the stream while the user paused or while it has nothing to play
  // (so that the server can rest the sink: PipeWire suspends it after a
  // while, as PulseAudio can be set to), and lets it go otherwise.
  void SyncCorkLocked() {
    if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return;
    const bool hold = paused_ || state_ == StreamState::kResting;
    if (hold != (pa_stream_is_corked(stream_) > 0)) Release(pa_stream_cork(stream_, hold ? 1 : 0, nullptr, nullptr));
    if (!hold) ArmTimerLocked();
  }

  HRESULT SetPaused(bool paused) {
    // Also without a server or a ready stream: Pause and Resume are the
    // user's, and the stream takes the state when it is ready.
    if (!link_.Running()) return S_OK;
    link_.Lock();
    paused_ = paused;
    SyncCorkLocked();
    link_.Unlock();
    return S_OK;
  }

  // Hands queued samples to the stream as far as it takes them.
  void PumpLocked() {
    // Nothing more goes to a stream told to play out. Its clock may pass the
    // utterance's end before the play out is done, so the next utterance can
    // come meanwhile; PipeWire's pulse server (0.3.65) leaves a stream idle
    // once it has played out, and samples that reached it just then were
    // never played: that utterance was never heard and never ended. They wait
    // for the fresh stream that follows.
    if (state_ != StreamState::kResting && state_ != StreamState::kPlaying) return;
    std::size_t writable = pa_stream_writable_size(stream_);
    if (writable == static_cast<std::size_t>(-1)) return;
    if (state_ == StreamState::kResting && !queue_.empty()) {
      state_ = StreamState::kPlaying;
      SyncCorkLocked();
    }
    std::size_t frames = writable / 4;
    const DWORD level = level_;
    const std::int32_t left = static_cast<std::int32_t>(level & 0xFFFF), right = static_cast<std::int32_t>(level >> 16);
    bool wrote = false;
    while (!queue_.empty()) {
      AudioBlock& b = queue_.front();
      const std::size_t take = std::min(b.samples.size() - frontSent_, frames);
      const std::size_t end = frontSent_ + take;
      const bool whole = end == b.samples.size();
      Written w{writtenBytes_, AudioBlock{b.epoch, b.utterance, {}, {}}};
      while (frontMark_ < b.marks.size() && (b.marks[frontMark_].at < end || whole)) {
        AudioMark mark = std::move(b.marks[frontMark_++]);
        mark.at = std::clamp(mark.at, frontSent_, end) - frontSent_;
        w.block.marks.push_back(std::move(mark));
      }
      if (take) {
        w.block.samples.assign(b.samples.begin() + static_cast<std::ptrdiff_t>(frontSent_),
                               b.samples.begin() + static_cast<std::ptrdiff_t>(end));
        stereo_.resize(take * 2);
        for (std::size_t i = 0; i < take; ++i) {
          const std::int32_t s = w.block.samples[i];
          stereo_[2 * i] = static_cast<std::int16_t>(s * left / 0xFFFF);
          stereo_[2 * i + 1] = static_cast<std::int16_t>(s * right / 0xFFFF);
        }
        pa_stream_write(stream_, stereo_.data(), take * 4, nullptr, 0, PA_SEEK_RELATIVE);
        writtenBytes_ += take * 4;
        queuedSamples_ -= take;
        frames -= take;
        frontSent_ = end;
        wrote = true;
      }
      if (take || !w.block.marks.empty()) written_.push_back(std::move(w));
      if (!whole) break;
      queue_.pop_front();
      frontSent_ = frontMark_ = 0;
    }
    // An utterance's last samples are in and nothing follows them: the server is
    // told so. PipeWire's pulse server otherwise keeps back the last part of a
    // period (it waits to fill it, as while prebuffering), so that part is
    // never played, its clock never passes it and the utterance never ends;
    // PulseAudio plays a stream out either way.
    if (queue_.empty() && state_ == StreamState::kPlaying && LastWrittenIsAnEndLocked()) {
      state_ = StreamState::kPlayingOut;
      playOutAt_ = writtenBytes_;
      Release(pa_stream_drain(stream_, &PulseOutput::OnDrained, this));
    }
    ArmTimerLocked();
    if (wrote && queuedSamples_ < static_cast<std::size_t>(kWakeBelowSeconds * spec_.rate))
      SynthesisWorker::Instance().Wake();
  }

  // The last thing written is an utterance's end, and nothing follows it.
  bool LastWrittenIsAnEndLocked() const {
    if (written_.empty()) return false;
    const AudioBlock& b = written_.back().block;
    return !b.marks.empty() && b.marks.back().kind == AudioMark::kUtteranceDone &&
           b.marks.back().at == b.samples.size();
  }

  // The server has played everything written to the stream: what was
  // waiting for that is heard. A fresh stream takes its place, held until
  // samples come (those that came meanwhile go to it once it is made):
  // PipeWire's pulse server reads past the end of a stream it plays out (to
  // the end of its period), so that the start of the next samples written to
  // it would be skipped and the clock be ahead of them. A play out the server
  // refused ends the same way: nothing more can be heard of that stream.
  static void OnDrained(pa_stream* s, int, void* userdata) {
    auto* self = static_cast<PulseOutput*>(userdata);
    if (s != self->stream_ || self->state_ != StreamState::kPlayingOut) return;
    self->FireUpToLocked(self->playOutAt_);
    // Queued samples that came meanwhile are taken up by the fresh stream.
    self->RequeueWrittenLocked();
    self->NewStreamLocked();
  }

  // What was written and not all heard goes back to the front of the queue,
  // for another stream.
  void RequeueWrittenLocked() {
    if (!queue_.empty() && (frontSent_ || frontMark_)) TrimFrontLocked();
    while (!written_.empty()) {
      Written& w = written_.back();
      AudioBlock rest{w.block.epoch, w.block.utterance, std::move(w.block.samples), {}};
      for (std::size_t m = w.fired; m < w.block.marks.size(); ++m) rest.marks.push_back(std::move(w.block.marks[m]));
      queuedSamples_ += rest.samples.size();
      queue_.push_front(std::move(rest));
      written_.pop_back();
    }
  }

  // The queue's front block without what was written of it already.
  void TrimFrontLocked() {
    AudioBlock& b = queue_.front();
    b.samples.erase(b.samples.begin(), b.samples.begin() + static_cast<std::ptrdiff_t>(frontSent_));
    b.marks.erase(b.marks.begin(), b.marks.begin() + static_cast<std::ptrdiff_t>(frontMark_));
    for (AudioMark& m : b.marks) m.at = m.at > frontSent_ ? m.at - frontSent_ : 0;
    frontSent_ = frontMark_ = 0;
  }

  // Where the samples the server may still drop begin: past what is heard,
  // by what the sink may already have (its latency for our stream) and a margin.
  std::uint64_t TakeBackPointLocked() {
    const pa_timing_info* timing = stream_ ? pa_stream_get_timing_info(stream_) : nullptr;
    const pa_usec_t ahead = (timing ? timing->sink_usec : kRequestSize) + kTakeBackMargin;
    return std::min<std::uint64_t>(PlayedLocked() + pa_usec_to_bytes(ahead, &spec_), writtenBytes_);
  }

  // Everything written past the take-back point goes back to the front of
  // the queue, and the server drops what it holds of it: the next samples
  // written follow on from what the sink plays now.
  void TakeBackLocked() {
    if ((state_ != StreamState::kPlaying && state_ != StreamState::kPlayingOut) || written_.empty()) return;
    // A stream told to play out takes nothing more (see PumpLocked): what it
    // has not played goes to a fresh stream instead, from what is heard now.
    const bool playingOut = state_ == StreamState::kPlayingOut;
    const std::uint64_t cut = playingOut ? std::min(PlayedLocked(), writtenBytes_) : TakeBackPointLocked();
    if (cut >= writtenBytes_) return;
    if (!queue_.empty() && (frontSent_ || frontMark_)) TrimFrontLocked();
    while (!written_.empty()) {
      Written& w = written_.back();
      const std::uint64_t end = w.begin + w.block.samples.size() * 4;
      if (end <= cut && !(end == cut && w.block.samples.empty() && w.begin == cut)) break;
      const std::size_t keep = w.begin >= cut ? 0 : static_cast<std::size_t>((cut - w.begin) / 4);
      AudioBlock back{w.block.epoch, w.block.utterance, {}, {}};
      back.samples.assign(w.block.samples.begin() + static_cast<std::ptrdiff_t>(keep), w.block.samples.end());
      w.block.samples.resize(keep);
      std::vector<AudioMark> kept;
      for (std::size_t m = 0; m < w.block.marks.size(); ++m) {
        AudioMark& mark = w.block.marks[m];
        if (m < w.fired || mark.at < keep) {
          kept.push_back(std::move(mark));
        } else {
          mark.at -= std::min(mark.at, keep);
          back.marks.push_back(std::move(mark));
        }
      }
      w.block.marks = std::move(kept);
      queuedSamples_ += back.samples.size();
      queue_.push_front(std::move(back));
      if (keep == 0) {
        written_.pop_back();
      } else {
        break;
      }
    }
    writtenBytes_ = cut;
    if (playingOut) {
      FireUpToLocked(cut);
      RequeueWrittenLocked();
      NewStreamLocked();
      return;
    }
    Release(pa_stream_flush(stream_, nullptr, nullptr));
    // The server's write position after the flush is where it was reading,
    // about `cut`: exactly known once timing info from after the flush comes.
    offsetKnown_ = false;
  }

  // Bytes of the stream heard so far, as this writer counts them.
  std::uint64_t PlayedLocked() {
    if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return 0;
    const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
    // The server's count of bytes written differs from ours by what a flush
    // dropped: known once timing info from after the flush has come.
    if (timing && !timing->write_index_corrupt && !offsetKnown_) {
      serverOffset_ = timing->write_index - static_cast<std::int64_t>(writtenBytes_);
      offsetKnown_ = true;
    }
    if (!timing || timing->read_index_corrupt) return lastPlayed_;
    // What the server said it had played when it last told us, and the time
    // since, but never more than a short while past it: when the server or
    // the sink stalls (a busy machine), a clock that ran on would report
    // marks up to the whole buffer early. The last one ends the utterance.
    const std::int64_t sinkBytes = static_cast<std::int64_t>(pa_usec_to_bytes(timing->sink_usec, &spec_));
    std::int64_t played = timing->read_index - sinkBytes;
    if (timing->playing && !paused_ && pa_stream_is_corked(stream_) <= 0) {
      timeval now;
      const pa_usec_t since = pa_timeval_diff(pa_gettimeofday(&now), &timing->timestamp);
      played += static_cast<std::int64_t>(pa_usec_to_bytes(std::min(since, kClockRunsOnAtMost), &spec_));
    }
    // The clock stops a sink latency short of the end when the stream runs
    // dry; what the server has taken by then is all being heard.
    if (!timing->playing && !paused_ && state_ != StreamState::kResting && timing->read_index > 0)
      played = std::max<std::int64_t>(played, timing->read_index);
    played -= serverOffset_;
    return lastPlayed_ = played > 0 ? static_cast<std::uint64_t>(played) : 0;
  }

  void FireUpToLocked(std::uint64_t byte) {
    while (!written_.empty()) {
      Written& w = written_.front();
      while (w.fired < w.block.marks.size() && w.begin + w.block.marks[w.fired].at * 4 <= byte) {
        AudioMark& mark = w.block.marks[w.fired++];
        if (mark.kind == AudioMark::kWord) heardWord_ = {mark.utterance, mark.byteOffset};
        if (mark.fire) mark.fire();
      }
      if (w.fired < w.block.marks.size() || w.begin + w.block.samples.size() * 4 > byte) break;
      written_.pop_front();
    }
  }

  bool MarksWaitingLocked() const {
    for (const Written& w : written_)
      if (w.fired < w.block.marks.size()) return true;
    return false;
  }

  void ArmTimerLocked() {
    if (timerArmed_ || paused_ || !MarksWaitingLocked() || !link_.Context()) return;
    timerArmed_ = true;
    const pa_usec_t when = pa_rtclock_now() + kMarkTick;
    if (timer_ && timerContext_ == link_.Context()) {
      pa_context_rttime_restart(link_.Context(), timer_, when);
    } else {
      if (timer_) link_.Api()->time_free(timer_);
      timer_ = pa_context_rttime_new(link_.Context(), when, &PulseOutput::OnTimer, this);
      timerContext_ = link_.Context();
    }
  }

  static void OnTimer(pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata) {
    auto* self = static_cast<PulseOutput*>(userdata);
    self->timerArmed_ = false;
    self->FireHeardLocked();
    // While paused nothing is heard: the timer sleeps until Resume.
    self->ArmTimerLocked();
  }

  // Fires the marks whose samples the playback clock has passed.
  void FireHeardLocked() {
    if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY || written_.empty()) return;
    if (++ticks_ % 2 == 0) Release(pa_stream_update_timing_info(stream_, nullptr, nullptr));
    FireUpToLocked(PlayedLocked());
  }

  // The end-of-utterance marks of a block that cannot be heard, from mark `from` on.
  static void FireEnds(AudioBlock& block, std::size_t from) {
    for (std::size_t m = from; m < block.marks.size(); ++m)
      if (block.marks[m].kind == AudioMark::kUtteranceDone && block.marks[m].fire) block.marks[m].fire();
  }

  void Disconnect() {
    link_.Stop([this] {
      if (timer_) link_.Api()->time_free(timer_);
      timer_ = nullptr;
      timerArmed_ = false;
      DropStreamLocked();
      queue_.clear();
      written_.clear();
      queuedSamples_ = frontSent_ = frontMark_ = 0;
    });
  }

  ServerLink link_;
  pa_sample_spec spec_{PA_SAMPLE_S16LE, 22050, 2};

  // Under the mainloop lock.
  pa_stream* stream_ = nullptr;
  StreamState state_ = StreamState::kNone;
  bool paused_ = false;              // the user's pause
  std::deque<AudioBlock> queue_;     // pushed, not yet written
  std::size_t frontSent_ = 0;        // samples of the front block already written
  std::size_t frontMark_ = 0;        // marks of the front block already handed over
  std::size_t queuedSamples_ = 0;
  std::deque<Written> written_;      // written, not yet all heard
  std::uint64_t writtenBytes_ = 0;   // bytes written to the current stream
  std::uint64_t lastPlayed_ = 0;     // PlayedLocked's last answer
  std::int64_t serverOffset_ = 0;    // the server's byte count less ours (a flush drops bytes)
  bool offsetKnown_ = true;
  std::uint64_t playOutAt_ = 0;      // kPlayingOut: writtenBytes_ when told to play out
  std::uint64_t minEpoch_ = 0;
  std::pair<UtteranceId, std::int64_t> heardWord_{0, -1};  // utterance and offset of the last word heard
  pa_time_event* timer_ = nullptr;
  pa_context* timerContext_ = nullptr;  // the connection the timer was made on
  bool timerArmed_ = false;
  unsigned ticks_ = 0;
  std::vector<std::int16_t> stereo_;

  std::atomic<DWORD> level_{0xFFFFFFFF};
};

class MMAudioDest final : public TInterfacedObject<IAudioMultiMediaDevice, IAudioOutputProvider> {
 public:
  std::shared_ptr<AudioOutput> Output() override { return output_; }

 private:
  ~MMAudioDest() override = default;
  std::shared_ptr<PulseOutput> output_ = std::make_shared<PulseOutput>();
};

}  // namespace

HRESULT CreateMMAudioDest(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  return MakeComObject<MMAudioDest>()->QueryInterface(riid, ppv);
}

}  // namespace platform::speech
