#pragma once
// Text made ready for listening, piece by piece, before the synthesizer gets
// it: the piece is cleaned (text_cleaning.h: markdown markers, runs of the
// same mark, URLs, e-mail addresses, the user's own words), cut into runs,
// each read by the voice that can read its script (voice_runs.h), and each
// run is put in words of its voice (placeholders, emoji names, units) and
// given to the voice's front end (text_front_end.h).
//
// Every code point a run gives the synthesizer keeps the byte offset in the
// original piece it stands for, so that the words reported while it is read
// are the words the user wrote.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/speech/synthesis_worker.h"
#include "platform/speech/text_front_end.h"

namespace platform::speech {

// The reader's choices for how text is read; all on unless the user turns
// them off.
struct ReadingOptions {
  bool switchVoices = true;  // a voice for each script
  std::string secondVoice;   // language tag of the voice for Latin runs; empty: the first English voice
  bool emojiNames = true;    // emoji are read by name (else skipped)
  bool laughter = true;      // wwww, ｗｗｗ and a closing 笑 read as わら (else skipped)
};

// Takes effect with the next piece read. Any thread.
void SetReadingOptions(const ReadingOptions& options);
ReadingOptions CurrentReadingOptions();

// One stretch of a piece read by one voice.
struct SpokenRun {
  const VoiceRecord* voice = nullptr;  // never null
  SpokenText spoken;                   // its `source` is in bytes of the whole piece
  bool pauseAfter = false;             // the text pauses after it (punctuation or a blank line)
};

// The runs of `piece` read with the chosen voice `chosen`; `voices` are the
// installed voices (for the Japanese and the second voice). Empty for a piece
// with nothing to say. `chosen` and `voices` must outlive the runs.
std::vector<SpokenRun> PrepareRuns(std::string_view piece, const VoiceRecord& chosen,
                                   const std::vector<VoiceRecord>& voices);

}  // namespace platform::speech
