#pragma once
// Platform-internal: the engine object (ITTSCentralA, ITTSAttributesA,
// ITTSDialogsA) that the enumerator's Select makes: the one core (queue,
// look-ahead, marks, positions, sound output) over the synthesizer of the
// voice, espeak-ng or Open JTalk.

#include "platform/speech/synthesis_worker.h"
#include "speech/speech.h"

namespace platform::speech {

// Attribute ranges of espeak-ng's voices (Open JTalk's: open_jtalk.cpp). A set
// outside keeps the nearest of these.
constexpr WORD kMinPitch = 0, kMaxPitch = 100, kDefaultPitch = 50;              // espeak-ng's pitch
constexpr DWORD kMinSpeed = 80, kMaxSpeed = 450, kDefaultSpeed = 175;           // words per minute
constexpr DWORD kMinRealTime = 10, kMaxRealTime = 100, kDefaultRealTime = 100;  // percent of real time
constexpr DWORD kDefaultVolume = 0xFFFFFFFF;

// Makes an engine for `voice` speaking to `audio` (an object of one of the two
// audio destination classes). Fails when the voice does not load; a missing
// sound server is no failure here: readings made while it cannot be reached
// end at once, with their end of audio.
HRESULT CreateSpeechEngine(const VoiceRecord& voice, IUnknown* audio, ::speech::ITTSCentralA** central);

}  // namespace platform::speech
