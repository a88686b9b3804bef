#pragma once
// What --reading prints: how a text would be read, run by run, without
// reading it aloud.

#include <string>
#include <string_view>

namespace platform::speech {

// The runs of a whole text as --reading shows them: one line a run, the
// voice's language tag, a tab, the text as the synthesizer gets it (line
// breaks in it shown as "\n"; for a natural voice, its own reading of it in
// hiragana). `voiceName` and `voiceLanguage` name the chosen voice as the
// voice list shows it; empty when no installed voice speaks its language.
std::string DescribeReading(std::string_view text, const std::string& voiceName, const std::string& voiceLanguage);

}  // namespace platform::speech
