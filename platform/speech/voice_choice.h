#pragma once
// The voice a first run starts with: one of the user's language.

#include <string>
#include <vector>

namespace platform::speech {

// Among voices with these language tags ("en-us", "ja"), the index of the one
// that speaks the user's language (LC_ALL, LC_MESSAGES or LANG; American
// English for the C locale): the user's region first ("en-us" for en_US), then the
// language's own tag ("en"), then any voice of the language; 0 when none does.
// Given the voices' names too (in the same order), a natural voice (Open
// JTalk's) comes before the others of its rank.
int VoiceForUserLanguage(const std::vector<std::string>& languageTags, const std::vector<std::string>& names = {});

// The credit owed to the installed natural voices: for each, its name, a line
// break and its licence and maker ("CC BY 3.0, Nagoya Institute of
// Technology"); empty when none is installed.
std::string VoiceCredits();

}  // namespace platform::speech
