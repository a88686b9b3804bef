/*
 * Turns a text into a listing with one line per run. It settles on a voice first, then walks the
 * text piece by piece, prepares each piece for that voice and appends its runs in order.
 */
#include "platform/speech/reading_printer.h"

#include <vector>

#include "platform/speech/open_jtalk.h"
#include "platform/speech/synthesis_worker.h"
#include "platform/speech/text_front_end.h"
#include "platform/speech/text_preparation.h"
#include "platform/speech/voice_runs.h"

namespace platform::speech {

std::string DescribeReading(std::string_view text, const std::string& voiceName, const std::string& voiceLanguage) {
  const std::vector<VoiceRecord>& voices = InstalledVoices();
  const VoiceRecord* found = nullptr;
  // The name may be a display name or an identifier, but the language must match too; of several
  // matches the first wins.
  for (const VoiceRecord& v : voices)
    if ((v.name == voiceName || v.identifier == voiceName) && v.language == voiceLanguage && !found) found = &v;
  if (!found) found = FindVoiceByLanguage(voices, voiceLanguage);
  if (!found) return {};
  const VoiceRecord& chosen = *found;
  std::string out;
  // NextPieceEnd must return an offset past begin, or this loop would not end.
  for (std::size_t begin = 0; begin < text.size();) {
    const std::size_t end = NextPieceEnd(text, begin);
    for (const SpokenRun& run : PrepareRuns(text.substr(begin, end - begin), chosen, voices)) {
      out += run.voice->language;
      out += '\t';
      // Open JTalk's own reading of what it is given.
      const std::string said = run.voice->engine == VoiceEngine::kOpenJTalk
                                   ? OpenJTalkKanaReading(*run.voice, run.spoken.text)
                                   : run.spoken.text;
      // Keeps a run on one line: CR, LF between a and b gives a\nb, with the CR dropped.
      for (char c : said) {
        if (c == '\n')
          out += "\\n";
        else if (c == '\t')
          out += ' ';
        else if (c == '\r')
          continue;
        else
          out += c;
      }
      out += '\n';
    }
    begin = end;
  }
  return out;
}

}  // namespace platform::speech
