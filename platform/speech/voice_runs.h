#pragma once
// A cleaned piece (text_cleaning.h) cut into runs, each with the voice that
// can read its script: Latin words in a Japanese text go to a second
// (English) voice, Japanese words in any other text to the Japanese voice,
// and the rest to the voice the user chose.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/speech/synthesis_worker.h"

namespace platform::speech {

struct ReadingOptions;

// Bytes [begin, end) of the cleaned text, read by `voice` (never null).
struct VoiceRun {
  std::size_t begin = 0, end = 0;
  const VoiceRecord* voice = nullptr;
};

// The runs of the cleaned text `cleaned`, in order and together the whole of
// it (one empty run for an empty text); spaces and punctuation between two
// runs go with the run before them. Without a voice for the other script, or
// with the switch off in `options`, the whole text is one run of `chosen`.
// The voices are `chosen` or among `voices`.
std::vector<VoiceRun> SplitIntoVoiceRuns(const std::string& cleaned, const VoiceRecord& chosen,
                                         const std::vector<VoiceRecord>& voices, const ReadingOptions& options);

// The voice of a language tag, letter case ignored: the first with that tag,
// else the first of a region of it ("en" finds "en-gb"); null when none is.
const VoiceRecord* FindVoiceByLanguage(const std::vector<VoiceRecord>& voices, std::string_view tag);

}  // namespace platform::speech
