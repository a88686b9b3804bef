/*
 * Turns one piece of text into the runs the synthesizer speaks. PrepareRuns takes one copy of the
 * options and one word list, cleans the piece with them, splits it by voice and passes each run
 * through word replacement and a front end. Offsets that come out of a stage count in that stage's
 * own input, so they are mapped back step by step until they point into the piece. The options are
 * shared between threads behind one mutex.
 */
#include "platform/speech/text_preparation.h"

#include <mutex>

#include "platform/speech/japanese_rules.h"
#include "platform/speech/script_classes.h"
#include "platform/speech/text_cleaning.h"
#include "platform/speech/user_words.h"
#include "platform/speech/voice_runs.h"

namespace platform::speech {
namespace {

// Open JTalk reads kanji, numbers and units itself: its voices get the text.
const TextFrontEnd& FrontEndForVoice(const VoiceRecord& voice) {
  return voice.engine == VoiceEngine::kOpenJTalk ? PlainFrontEnd() : FrontEndForLanguage(voice.language);
}

bool HasSomethingToSay(std::string_view s) {
  for (char c : s)
    if (!IsSpace(static_cast<unsigned char>(c))) return true;
  return false;
}

std::mutex& OptionsMutex() {
  static std::mutex m;
  return m;
}
ReadingOptions& Options() {
  static ReadingOptions o;
  return o;
}

}  // namespace

void SetReadingOptions(const ReadingOptions& options) {
  std::lock_guard lock(OptionsMutex());
  Options() = options;
}

ReadingOptions CurrentReadingOptions() {
  std::lock_guard lock(OptionsMutex());
  return Options();
}

std::vector<SpokenRun> PrepareRuns(std::string_view piece, const VoiceRecord& chosen,
                                   const std::vector<VoiceRecord>& voices) {
  const ReadingOptions options = CurrentReadingOptions();
  // Holding the pointer keeps this list alive until the call ends, even if another thread reloads
  // the file meanwhile.
  const std::shared_ptr<const UserWords> words = CurrentUserWords();
  const MappedText cleaned = CleanText(piece, options, *words);

  std::vector<SpokenRun> runs;
  for (const VoiceRun& r : SplitIntoVoiceRuns(cleaned.text, chosen, voices, options)) {
    const VoiceRecord& voice = *r.voice;
    const MappedText text = WordsOfVoice(cleaned, r.begin, r.end, voice.language);
    if (!HasSomethingToSay(text.text)) {
      // The run is only blank space, but a blank line in it must still be heard: its pause goes to
      // the run before.
      if (!runs.empty() && EndsWithPause(text.text)) runs.back().pauseAfter = true;
      continue;
    }
    SpokenRun run;
    run.voice = &voice;
    if (IsJapaneseLanguage(voice.language)) {
      run.spoken = FrontEndForVoice(voice).Transform(text.text);
    } else {
      // Units, currencies and names said in words of the voice.
      const RewrittenText english = ApplyEnglishRules(text.text);
      run.spoken = FrontEndForVoice(voice).Transform(english.text);
      // Offsets into the rewritten English become offsets into text.text. One past the end becomes
      // text.text.size(), which the next loop maps to the end of the piece.
      for (std::uint32_t& source : run.spoken.source)
        source = source < english.source.size() ? english.source[source] : static_cast<std::uint32_t>(text.text.size());
    }
    for (std::uint32_t& source : run.spoken.source)
      source = source < text.source.size() ? text.source[source] : static_cast<std::uint32_t>(piece.size());
    run.pauseAfter = EndsWithPause(text.text);
    // Marks that the front end leaves unsaid ("《》", a kaomoji) give no run.
    if (!HasSomethingToSay(run.spoken.text)) {
      if (!runs.empty() && run.pauseAfter) runs.back().pauseAfter = true;
      continue;
    }
    runs.push_back(std::move(run));
  }
  return runs;
}

}  // namespace platform::speech
