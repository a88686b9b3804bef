#pragma once
// Platform-internal: Open JTalk, the synthesizer of the natural Japanese
// voices (HTS voice files) beside espeak-ng. Its text analysis (readings of
// kanji, dates, counters and units, accents) is only there as the open_jtalk
// program, so each phrase is spoken by one run of it: a run started ahead
// loads the dictionary and the voice and waits for its line of text, and is
// replaced by a fresh one as soon as it is given its text. Samples, the words
// of its analysis and their times come back through pipes; nothing is written
// to disk.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/speech/synthesis_worker.h"

namespace platform::speech {

// The Open JTalk voices: one per voice file under /usr/share/hts-voice/ and
// the user's ~/.local/share/hts-voice/ ($XDG_DATA_HOME/hts-voice/), when the
// open_jtalk program and its dictionary are installed (none, and nothing said,
// when they are not). A file that is no voice, or a truncated one, is left
// out with one line on standard error. Found once.
const std::vector<VoiceRecord>& OpenJTalkVoices();

// The same, looked for again (for tests).
std::vector<VoiceRecord> FindOpenJTalkVoices();

// The synthesizer for the worker.
std::unique_ptr<Synthesizer> MakeOpenJTalkSynthesizer();

// What the voice says for `text`: Open JTalk's reading of its words in
// hiragana, accent phrases apart. Empty when it cannot be asked.
std::string OpenJTalkKanaReading(const VoiceRecord& voice, std::string_view text);

// The credit owed to the installed voices (as VoiceCredits in voice_choice.h).
std::string OpenJTalkCredits();

}  // namespace platform::speech
