// The sound-device audio destination (CLSID_MMAudioDest): speech plays on the
// sound server's default sink through PulseAudio's asynchronous API (this works
// the same against PipeWire's pulse server). The synthesis worker pushes blocks
// of samples into a small queue; the stream pulls from it on the mainloop
// thread, and each mark is reported when the stream's playback clock reaches
// the sample it belongs to, i.e. when it is heard.

#include <pulse/pulseaudio.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string>

#include "platform/speech/audio_destinations.h"
#include "platform/speech/audio_output.h"
#include "platform/speech/synthesis_worker.h"
#include "speech/speech.h"

namespace platform::speech {
namespace {

using namespace ::speech;

// The sound server's own buffer: small, so that what is heard follows a
// pause, a reset or a volume change closely. (150 ms took away the gaps a
// reading had on a machine with both cores taken, but then a reading's end
// came up to a second late there: not taken.)
constexpr pa_usec_t kServerBuffer = 60 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kStartAfter = 5 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kMarkTick = 10 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kConnectTimeout = 5 * PA_USEC_PER_SEC;
constexpr double kWakeBelowSeconds = 0.3;  // the engine's look-ahead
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

class PulseOutput final : public AudioOutput {
 public:
  ~PulseOutput() override { Disconnect(); }

  HRESULT Open(int sampleRate) override {
    if (loop_ && sampleRate != static_cast<int>(spec_.rate)) Disconnect();
    spec_ = pa_sample_spec{PA_SAMPLE_S16LE, static_cast<std::uint32_t>(sampleRate), 2};
    if (!loop_) {
      loop_ = pa_threaded_mainloop_new();
      if (!loop_ || pa_threaded_mainloop_start(loop_) < 0) {
        Disconnect();
        return E_FAIL;
      }
    }
    // Start connecting now, so that the first reading finds the stream ready;
    // whether the server is there is only asked when speech is.
    pa_threaded_mainloop_lock(loop_);
    if (!context_) StartContextLocked();
    pa_threaded_mainloop_unlock(loop_);
    return S_OK;
  }

  std::uint64_t Connect() override {
    if (!loop_) return 0;
    pa_threaded_mainloop_lock(loop_);
    if (broken_ || !context_ || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
      DropContextLocked();
      StartContextLocked();
    }
    // The connection may be made again while this waits (a stream the server
    // never finished making): what counts is a stream ready, or a break.
    const bool ok = context_ && WaitLocked([this] { return broken_ || StreamReadyLocked(); }) && !broken_ &&
                    StreamReadyLocked();
    const std::uint64_t session = ok ? session_ : 0;
    if (!ok) {
      DropContextLocked();  // the next reading tries afresh
      broken_ = true;
      WatchForServerLocked();
    }
    pa_threaded_mainloop_unlock(loop_);
    return session;
  }

  void Push(AudioBlock&& block) override {
    if (!loop_) return FireEnds(block, 0);
    pa_threaded_mainloop_lock(loop_);
    if (block.epoch < minEpoch_) {
      pa_threaded_mainloop_unlock(loop_);
      return;
    }
    if (broken_ || !stream_) {
      // The server went away while the reading was made: nothing of it can be
      // heard, but it still ends, so that the reader's buttons come back.
      FireEnds(block, 0);
      pa_threaded_mainloop_unlock(loop_);
      return;
    }
    queuedSamples_ += block.samples.size();
    queue_.push_back(std::move(block));
    PumpLocked();
    pa_threaded_mainloop_unlock(loop_);
  }

  std::size_t PendingSamples() override {
    if (!loop_) return 0;
    pa_threaded_mainloop_lock(loop_);
    const std::size_t n = broken_ ? 0 : queuedSamples_;
    pa_threaded_mainloop_unlock(loop_);
    return n;
  }

  bool CanTakeBack() const override { return true; }

  DiscardedAudio DiscardUnsent(std::uint64_t reading) override {
    DiscardedAudio result;
    if (!loop_) return result;
    pa_threaded_mainloop_lock(loop_);
    std::int64_t firstWord = -1;
    for (std::size_t i = 0; i < queue_.size();) {
      AudioBlock& b = queue_[i];
      if (b.reading != reading) {
        ++i;
        continue;
      }
      const std::size_t firstMark = i == 0 ? frontMark_ : 0;
      const std::size_t unsent = b.samples.size() - (i == 0 ? frontSent_ : 0);
      if (unsent > 0 || firstMark < b.marks.size()) result.any = true;
      for (std::size_t m = firstMark; m < b.marks.size(); ++m) {
        if (b.marks[m].kind == AudioMark::kReadingStarted) result.startDiscarded = true;
        if (b.marks[m].kind == AudioMark::kReadingDone) result.doneDiscarded = true;
        if (b.marks[m].kind == AudioMark::kWord && firstWord < 0) firstWord = b.marks[m].byteOffset;
      }
      queuedSamples_ -= unsent;
      if (i == 0) frontSent_ = frontMark_ = 0;
      queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (result.any) result.resumeOffset = lastSentReading_ == reading && lastSentWord_ >= 0 ? lastSentWord_ : firstWord;
    pa_threaded_mainloop_unlock(loop_);
    return result;
  }

  HRESULT Pause() override { return Cork(true); }
  HRESULT Resume() override { return Cork(false); }

  void Reset(std::uint64_t epoch) override {
    if (!loop_) return;
    pa_threaded_mainloop_lock(loop_);
    minEpoch_ = std::max(minEpoch_, epoch);
    queue_.clear();
    marks_.clear();
    queuedSamples_ = frontSent_ = frontMark_ = 0;
    lastSentReading_ = 0;
    lastSentWord_ = -1;
    corked_ = false;
    // A fresh stream silences at once: the server drops the old one with
    // everything it still had buffered, and the clock starts again at zero. A
    // stream nothing was written to is as good, and is kept: making one takes
    // PipeWire's pulse server a couple of tens of milliseconds, which the next
    // reading would wait for.
    if (!broken_ && context_ && pa_context_get_state(context_) == PA_CONTEXT_READY) {
      if (!stream_ || written_ > 0)
        NewStreamLocked();
      else
        RestLocked();
    }
    pa_threaded_mainloop_unlock(loop_);
  }

  void SetVolume(DWORD level) override { level_ = level; }

 private:
  template <class Pred>
  bool WaitLocked(Pred done) {
    bool timedOut = false;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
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

  // Begins a connection to the server without waiting for it.
  void StartContextLocked() {
    broken_ = false;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Quilltalk");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "org.quilltalk.Quilltalk");
    context_ = pa_context_new_with_proplist(api, "Quilltalk", props);
    pa_proplist_free(props);
    if (!context_) return;
    pa_context_set_state_callback(context_, &PulseOutput::OnContextState, this);
    // No server: the connection fails at once (no autospawn).
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) broken_ = true;
  }

  void DropContextLocked() {
    DropStreamLocked();
    if (timer_) {
      pa_threaded_mainloop_get_api(loop_)->time_free(timer_);
      timer_ = nullptr;
    }
    timerArmed_ = false;
    if (context_) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
  }

  static void OnContextState(pa_context* c, void* userdata) {
    auto* self = static_cast<PulseOutput*>(userdata);
    const pa_context_state_t state = pa_context_get_state(c);
    if (state == PA_CONTEXT_READY) self->comebackTries_ = 0;
    if (state == PA_CONTEXT_READY && !self->stream_) {
      self->session_ = ++self->sessions_;
      self->UnwatchLocked();
      self->NewStreamLocked();
    }
    if (!PA_CONTEXT_IS_GOOD(state)) self->BreakLocked();
    pa_threaded_mainloop_signal(self->loop_, 0);
  }

  bool StreamReadyLocked() const {
    return context_ && pa_context_get_state(context_) == PA_CONTEXT_READY && stream_ &&
           pa_stream_get_state(stream_) == PA_STREAM_READY;
  }

  static void OnStreamState(pa_stream* s, void* userdata) {
    auto* self = static_cast<PulseOutput*>(userdata);
    if (s != self->stream_) return;
    const pa_stream_state_t state = pa_stream_get_state(s);
    if (state != PA_STREAM_CREATING) self->CancelStallWatchLocked();
    if (state == PA_STREAM_READY) self->stalledStreams_ = 0;
    if (state == PA_STREAM_READY) {
      // A pause asked for while the stream was being made holds it now.
      if (self->corked_)
        if (pa_operation* op = pa_stream_cork(s, 1, nullptr, nullptr)) pa_operation_unref(op);
      self->PumpLocked();
    }
    if (state == PA_STREAM_FAILED) self->BreakLocked();
    pa_threaded_mainloop_signal(self->loop_, 0);
  }

  static void OnWritable(pa_stream* s, std::size_t, void* userdata) {
    auto* self = static_cast<PulseOutput*>(userdata);
    if (s == self->stream_) self->PumpLocked();
  }

  void NewStreamLocked() {
    DropStreamLocked();
    stream_ = pa_stream_new(context_, "Speech", &spec_, nullptr);
    if (!stream_) return BreakLocked();
    pa_stream_set_state_callback(stream_, &PulseOutput::OnStreamState, this);
    pa_stream_set_write_callback(stream_, &PulseOutput::OnWritable, this);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kServerBuffer, &spec_));
    attr.prebuf = static_cast<std::uint32_t>(pa_usec_to_bytes(kStartAfter, &spec_));
    attr.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(kMarkTick, &spec_));
    attr.fragsize = static_cast<std::uint32_t>(-1);
    // It starts held, as it has nothing to play yet.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                                      PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
    written_ = 0;
    drainAt_.reset();
    endWritten_ = false;
    resting_ = true;
    if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0) return BreakLocked();
    if (stalledStreams_ < kStalledStreamTries)
      stallWatch_ = pa_context_rttime_new(context_, pa_rtclock_now() + kStreamMadeWithin, &PulseOutput::OnStalled, this);
  }

  static void OnStalled(pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata) {
    auto* self = static_cast<PulseOutput*>(userdata);
    self->CancelStallWatchLocked();
    if (!self->stream_ || pa_stream_get_state(self->stream_) != PA_STREAM_CREATING) return;
    ++self->stalledStreams_;
    self->ComeBackLocked();
  }

  void CancelStallWatchLocked() {
    if (stallWatch_) pa_threaded_mainloop_get_api(loop_)->time_free(stallWatch_);
    stallWatch_ = nullptr;
  }

  void DropStreamLocked() {
    CancelStallWatchLocked();
    if (!stream_) return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }

  // The server is gone: what was not heard never will be. The readings it
  // held end now, in the order they were pushed; nothing else of them is
  // reported. The worker is woken to end the reading it is making as well.
  void BreakLocked() {
    const bool wasBroken = broken_;
    broken_ = true;
    corked_ = false;
    for (auto& p : marks_)
      if (p.mark.kind == AudioMark::kReadingDone && p.mark.fire) p.mark.fire();
    for (std::size_t i = 0; i < queue_.size(); ++i)
      for (std::size_t m = i == 0 ? frontMark_ : 0; m < queue_[i].marks.size(); ++m)
        if (queue_[i].marks[m].kind == AudioMark::kReadingDone && queue_[i].marks[m].fire) queue_[i].marks[m].fire();
    queue_.clear();
    marks_.clear();
    queuedSamples_ = frontSent_ = frontMark_ = 0;
    WatchForServerLocked();
    if (!wasBroken) SynthesisWorker::Instance().Wake();
  }

  // While there is no server, its socket's folder is watched (the kernel tells
  // us; nothing polls): when the server comes back, a connection is started at
  // once, so that the next reading finds it ready.
  void WatchForServerLocked() {
    if (comebackTries_ > 0 && !comebackTimer_) {
      timeval when;
      pa_timeval_add(pa_gettimeofday(&when), kComebackFirstPause << (kComebackTries - comebackTries_));
      pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
      comebackTimer_ = api->time_new(api, &when, &PulseOutput::OnComebackPause, this);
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
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    watchEvent_ = api->io_new(api, watchFd_, PA_IO_EVENT_INPUT, &PulseOutput::OnServerFolderChanged, this);
  }

  void UnwatchLocked() {
    if (comebackTimer_) pa_threaded_mainloop_get_api(loop_)->time_free(comebackTimer_);
    comebackTimer_ = nullptr;
    if (watchEvent_) pa_threaded_mainloop_get_api(loop_)->io_free(watchEvent_);
    watchEvent_ = nullptr;
    if (watchFd_ >= 0) close(watchFd_);
    watchFd_ = -1;
  }

  static void OnServerFolderChanged(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* userdata) {
    auto* self = static_cast<PulseOutput*>(userdata);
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
    auto* self = static_cast<PulseOutput*>(userdata);
    api->time_free(e);
    self->comebackTimer_ = nullptr;
    if (!self->broken_ || self->comebackTries_ == 0) return;
    --self->comebackTries_;
    self->ComeBackLocked();
  }

  // Connects afresh to a server that (its socket says) has come back.
  void ComeBackLocked() {
    UnwatchLocked();
    DropContextLocked();
    StartContextLocked();
  }

  // The end-of-reading marks of a block that cannot be heard, from mark `from` on.
  static void FireEnds(AudioBlock& block, std::size_t from) {
    for (std::size_t m = from; m < block.marks.size(); ++m)
      if (block.marks[m].kind == AudioMark::kReadingDone && block.marks[m].fire) block.marks[m].fire();
  }

  HRESULT Cork(bool cork) {
    // Also without a server or a ready stream: Pause and Resume are the
    // user's, and the stream takes the state when it is ready.
    if (!loop_) return S_OK;
    pa_threaded_mainloop_lock(loop_);
    corked_ = cork;
    if (!cork) resting_ = false;
    if (!broken_ && stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY) {
      if (pa_operation* op = pa_stream_cork(stream_, cork ? 1 : 0, nullptr, nullptr)) pa_operation_unref(op);
      if (!cork && !marks_.empty()) ArmTimerLocked();
    }
    pa_threaded_mainloop_unlock(loop_);
    return S_OK;
  }

  // Hands queued samples to the stream as far as it takes them.
  void PumpLocked() {
    if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return;
    // Nothing more goes to a stream told to play out. Its clock may pass the
    // reading's end before the play out is done, so the next reading can
    // come meanwhile; PipeWire's pulse server (0.3.65) leaves a stream idle
    // once it has played out, and samples that reached it just then were
    // never played: that reading was never heard and never ended. They wait
    // for the fresh stream that follows.
    if (drainAt_) return;
    std::size_t writable = pa_stream_writable_size(stream_);
    if (writable == static_cast<std::size_t>(-1)) return;
    std::size_t frames = writable / 4;
    const DWORD level = level_;
    const std::int32_t left = static_cast<std::int32_t>(level & 0xFFFF), right = static_cast<std::int32_t>(level >> 16);
    bool wrote = false;
    // With nothing to play the stream is held, so that the server can rest the
    // sink (PipeWire suspends it after a while, as PulseAudio can be set to);
    // the next samples let it go.
    if (resting_ && !corked_ && !queue_.empty()) {
      resting_ = false;
      if (pa_operation* op = pa_stream_cork(stream_, 0, nullptr, nullptr)) pa_operation_unref(op);
    }
    while (!queue_.empty()) {
      AudioBlock& b = queue_.front();
      const std::size_t take = std::min(b.samples.size() - frontSent_, frames);
      const std::size_t end = frontSent_ + take;
      const bool whole = end == b.samples.size();
      bool endLast = false;  // this block's reading ends with what is written now
      while (frontMark_ < b.marks.size() && (b.marks[frontMark_].at < end || whole)) {
        AudioMark& mark = b.marks[frontMark_++];
        const std::size_t at = std::clamp(mark.at, frontSent_, end);
        if (mark.kind == AudioMark::kWord) {
          lastSentReading_ = mark.reading;
          lastSentWord_ = mark.byteOffset;
        }
        if (mark.kind == AudioMark::kReadingDone) endLast = at == end;
        marks_.push_back({written_ + (at - frontSent_) * 4, std::move(mark)});
      }
      if (take) {
        stereo_.resize(take * 2);
        for (std::size_t i = 0; i < take; ++i) {
          const std::int32_t s = b.samples[frontSent_ + i];
          stereo_[2 * i] = static_cast<std::int16_t>(s * left / 0xFFFF);
          stereo_[2 * i + 1] = static_cast<std::int16_t>(s * right / 0xFFFF);
        }
        pa_stream_write(stream_, stereo_.data(), take * 4, nullptr, 0, PA_SEEK_RELATIVE);
        written_ += take * 4;
        queuedSamples_ -= take;
        frames -= take;
        frontSent_ = end;
        wrote = true;
      }
      // Samples written after a reading's end (the next reading's, queued
      // behind it) mean that end is no longer the last thing written.
      if (take || endLast) endWritten_ = endLast;
      if (!whole) break;
      queue_.pop_front();
      frontSent_ = frontMark_ = 0;
    }
    // A reading's last samples are in and nothing follows them: the server is
    // told so. PipeWire's pulse server otherwise keeps back the last part of a
    // period (it waits to fill it, as while prebuffering), so that part is
    // never played, its clock never passes it and the reading never ends;
    // PulseAudio plays a stream out either way.
    if (endWritten_ && queue_.empty()) {
      endWritten_ = false;
      drainAt_ = written_;
      if (pa_operation* op = pa_stream_drain(stream_, &PulseOutput::OnDrained, this)) pa_operation_unref(op);
    }
    if (!marks_.empty() && !corked_) ArmTimerLocked();
    if (wrote && queuedSamples_ < static_cast<std::size_t>(kWakeBelowSeconds * spec_.rate))
      SynthesisWorker::Instance().Wake();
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
    if (s != self->stream_) return;
    self->FireUpToLocked(self->drainAt_.value_or(self->written_));
    self->NewStreamLocked();
  }

  // Holds a stream that has nothing to play.
  void RestLocked() {
    if (resting_ || !stream_) return;
    resting_ = true;
    if (pa_stream_get_state(stream_) == PA_STREAM_READY)
      if (pa_operation* op = pa_stream_cork(stream_, 1, nullptr, nullptr)) pa_operation_unref(op);
  }

  void FireUpToLocked(std::uint64_t byte) {
    while (!marks_.empty() && marks_.front().byte <= byte) {
      if (marks_.front().mark.fire) marks_.front().mark.fire();
      marks_.pop_front();
    }
  }

  void ArmTimerLocked() {
    if (timerArmed_) return;
    timerArmed_ = true;
    const pa_usec_t when = pa_rtclock_now() + kMarkTick;
    if (timer_)
      pa_context_rttime_restart(context_, timer_, when);
    else
      timer_ = pa_context_rttime_new(context_, when, &PulseOutput::OnTimer, this);
  }

  static void OnTimer(pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata) {
    auto* self = static_cast<PulseOutput*>(userdata);
    self->timerArmed_ = false;
    self->FireHeardLocked();
    // While paused nothing is heard: the timer sleeps until Resume.
    if (!self->marks_.empty() && !self->corked_) self->ArmTimerLocked();
  }

  // Fires the marks whose samples the playback clock has passed.
  void FireHeardLocked() {
    if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY || marks_.empty()) return;
    if (++ticks_ % 3 == 0) {
      if (pa_operation* op = pa_stream_update_timing_info(stream_, nullptr, nullptr)) pa_operation_unref(op);
    }
    pa_usec_t usec = 0;
    if (pa_stream_get_time(stream_, &usec) < 0) return;
    const std::uint64_t played = pa_usec_to_bytes(usec, &spec_);
    // The clock stops a sink latency short of the end when the stream runs
    // dry; what the server has taken by then is all being heard.
    const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
    const std::uint64_t drained = timing && !timing->playing && !corked_ && timing->read_index > 0
                                      ? static_cast<std::uint64_t>(timing->read_index)
                                      : 0;
    FireUpToLocked(std::max(played, drained));
  }

  void Disconnect() {
    if (!loop_) return;
    pa_threaded_mainloop_lock(loop_);
    UnwatchLocked();
    DropContextLocked();
    queue_.clear();
    marks_.clear();
    queuedSamples_ = frontSent_ = frontMark_ = 0;
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
  }

  struct SentMark {
    std::uint64_t byte;
    AudioMark mark;
  };

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  pa_sample_spec spec_{PA_SAMPLE_S16LE, 22050, 2};
  pa_time_event* timer_ = nullptr;
  bool timerArmed_ = false;
  unsigned ticks_ = 0;

  // Under the mainloop lock.
  std::deque<AudioBlock> queue_;
  std::size_t frontSent_ = 0;  // samples of the front block already written
  std::size_t frontMark_ = 0;  // marks of the front block already handed over
  std::size_t queuedSamples_ = 0;
  std::deque<SentMark> marks_;  // written, waiting to be heard
  std::uint64_t written_ = 0;   // bytes written to the current stream
  bool endWritten_ = false;     // the last thing written is a reading's end, and the stream not yet told to play it out
  // written_ when the stream was told to play out; nothing is written to it after that.
  std::optional<std::uint64_t> drainAt_;
  bool resting_ = false;        // held because it had nothing to play (not the user's pause)
  std::uint64_t minEpoch_ = 0;
  std::uint64_t lastSentReading_ = 0;
  std::int64_t lastSentWord_ = -1;
  bool corked_ = false;
  bool broken_ = false;         // the current connection was lost
  std::uint64_t session_ = 0;   // number of the current connection
  std::uint64_t sessions_ = 0;  // connections made so far
  int watchFd_ = -1;            // inotify on the server socket's folder while there is no server
  pa_io_event* watchEvent_ = nullptr;
  std::string watchName_;
  unsigned comebackTries_ = 0;  // connections still to try after the socket came back
  pa_time_event* stallWatch_ = nullptr;  // while the server makes our stream
  unsigned stalledStreams_ = 0;          // streams in a row the server did not make
  pa_time_event* comebackTimer_ = nullptr;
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
