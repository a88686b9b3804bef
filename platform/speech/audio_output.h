#pragma once
// Platform-internal: where an engine's samples go. The two audio destination
// classes (sound device, wave file) each own one AudioOutput and hand it to the
// engine that is made on them. Samples are 16-bit mono at the synthesizer's rate.
//
// The locks of speech, in the one order in which they are ever taken (a thread
// that holds one may take those below it, never one above it):
//   1. an engine's own lock (EngineCore::mutex_ in espeak_engine.cpp): its
//      utterances, their cursors and the retake flag. The engine calls the
//      output's Push, PendingSamples and DiscardUnsent under it.
//   2. the output's lock: for the sound device the sound server loop's own
//      (pa_threaded_mainloop in pulse_output.cpp), under which all of its
//      callbacks run; for a wave file the output's mutex. Marks fire under
//      it and only post to the GUI thread; they take no lock of speech.
//   3. the synthesis worker's lock (SynthesisWorker::mutex_): its tasks and
//      its clients. The output takes it through Wake when its queue runs low.
// The worker lets its lock go before it asks a client for work
// (SynthesizeNext), and the engine lets its own go while it synthesizes and
// while Connect waits for the sound server.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/com/com.h"

namespace platform::speech {

// An engine's number for one text it was given to speak (an utterance):
// counted up from 1 by each engine, so a higher one was queued later.
using UtteranceId = std::uint64_t;

// Something to report once the audio before it has been heard (sound device)
// or written (wave file). `fire` runs on the output's thread and must only
// hand work on (to the GUI thread).
struct AudioMark {
  enum Kind { kUtteranceStarted, kWord, kUtteranceDone };
  Kind kind = kWord;
  UtteranceId utterance = 0;     // whose mark it is
  std::uint32_t byteOffset = 0;  // kWord: offset of the word in that text
  std::size_t at = 0;            // sample index in the block
  std::function<void()> fire;
};

struct AudioBlock {
  std::uint64_t epoch = 0;  // the engine's reset count when it was made
  UtteranceId utterance = 0;
  std::vector<std::int16_t> samples;
  std::vector<AudioMark> marks;  // in order of `at`
};

// What DiscardUnsent took back.
struct DiscardedAudio {
  bool any = false;                // something of the utterance was dropped
  std::int64_t resumeOffset = -1;  // byte offset of the word to speak again, -1 if none is known
  bool startDiscarded = false;     // the utterance's start mark was among the dropped blocks
  bool doneDiscarded = false;      // and its end mark
};

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;

  // Makes the output ready for samples at `sampleRate`. A sound device starts
  // connecting to the sound server here without waiting for it, and does not
  // fail when there is none: the server may come later.
  virtual HRESULT Open(int sampleRate) = 0;

  // From the synthesis worker, before it synthesizes: makes sure the samples
  // can go somewhere, connecting (again) to the sound server if need be. The
  // number of the connection that takes the samples now, or 0 when the server
  // cannot be reached (that is known at once). A new number means an earlier
  // connection was lost: what was pushed on it will never be heard.
  virtual std::uint64_t Connect() { return 1; }

  // From the synthesis worker. Blocks of an epoch older than the last Reset are
  // dropped. When the connection is lost, the end-of-utterance marks of every
  // block pushed and not yet heard fire at once, in order, and nothing else of
  // those blocks is reported: what was not heard is not reported as heard.
  virtual void Push(AudioBlock&& block) = 0;

  // Samples pushed and not yet handed to the sound server (the worker's look-ahead).
  virtual std::size_t PendingSamples() = 0;

  // True when audio can be taken back before it is heard (the sound device).
  virtual bool CanTakeBack() const = 0;

  // Drops the samples of `utterance` not yet heard: those not yet handed to the
  // sound server, and (an output that can take back) those the server holds
  // and has not played, but for what the sink may be playing already.
  virtual DiscardedAudio DiscardUnsent(UtteranceId utterance) = 0;

  // Pause and Resume hold and release the sound; they also succeed with no
  // server (the pause then applies to what comes next).
  virtual HRESULT Pause() = 0;
  virtual HRESULT Resume() = 0;
  // Silences at once, forgets every pushed block and mark, and refuses blocks
  // of an epoch below `epoch`. Clears a pause.
  virtual void Reset(std::uint64_t epoch) = 0;

  // Level: low 16 bits left, high 16 bits right, 0xFFFF = full. Applies to
  // what is not heard yet, also what the sound server holds.
  virtual void SetVolume(DWORD level) = 0;
};

// The private interface through which an engine finds the output of an audio
// destination object handed to the enumerator's Select.
struct IAudioOutputProvider : IUnknown {
  static constexpr IID iid = MakeGUID("{6E1C3A52-8B0D-4F67-9A2E-51D7C4B09E13}");
  virtual std::shared_ptr<AudioOutput> Output() = 0;

 protected:
  ~IAudioOutputProvider() = default;
};

}  // namespace platform::speech
