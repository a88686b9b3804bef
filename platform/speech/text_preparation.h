#pragma once
// Text made ready for listening, piece by piece, before the synthesizer gets
// it: what nobody wants spelled out is cleaned away (markdown markers, runs of
// the same mark, URLs read as "link" and their host, e-mail addresses in
// words, emoji by their names), the user's own words replace theirs, and the
// piece is cut into runs, each read by the voice that can read its script:
// Latin words in a Japanese text by a second (English) voice, Japanese words
// in any other text by the Japanese voice through its kana readings.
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

// The runs of a whole text as --reading shows them: one line a run, the
// voice's language tag, a tab, the text as the synthesizer gets it (line
// breaks in it shown as "\n").
// `voiceName` and `voiceLanguage` name the chosen voice as the voice list
// shows it.
std::string DescribeReading(std::string_view text, const std::string& voiceName, const std::string& voiceLanguage);

// The installed voices, read once (for the engines and --reading).
const std::vector<VoiceRecord>& InstalledVoices();

}  // namespace platform::speech
