#pragma once
// Platform-internal: the engine enumerator (ITTSEnumA), one mode per installed
// espeak-ng voice, in one order whatever the user's language: the Japanese
// voice first, the rest in espeak-ng's order; then one mode per Open JTalk
// voice (open_jtalk.h). A kept place in the list thus
// names the same voice under every language setting; the voice of the user's
// language is what a first run picks (voice_choice.h), not the list's first.

#include <string>
#include <string_view>
#include <vector>

#include "platform/com/com.h"
#include "platform/speech/synthesis_worker.h"
#include "speech/speech.h"

namespace platform::speech {

// The engine id shared by every espeak-ng mode.
constexpr GUID kEspeakEngineId = MakeGUID("{5A3F7C10-2E4B-4D8A-9C61-E5B0A7D3F214}");
// The engine id of the Open JTalk modes, listed after espeak-ng's.
constexpr GUID kOpenJTalkEngineId = MakeGUID("{8C2D4E61-7B3A-4F15-A0D9-3E6F1B2C7A48}");

// A mode id that stays the same for a voice identifier from run to run.
GUID ModeIdForVoice(std::string_view identifier);

// The voices with those of the locale `locale`'s language ("ja_JP.UTF-8")
// first, its region's before the rest.
std::vector<VoiceRecord> OrderForLocale(std::vector<VoiceRecord> voices, std::string_view locale);

// The mode record of a voice.
::speech::TTSMODEINFOA ModeInfoForVoice(const VoiceRecord& voice, const std::string& version);

// A factory for CLSID_TTSEnumerator: fails with the synthesizer's status when
// espeak-ng or its voice data cannot be loaded.
HRESULT CreateEngineEnumerator(REFIID riid, void** ppv);

}  // namespace platform::speech
