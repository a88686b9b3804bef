#include "platform/com/builtin_classes.h"

#include "platform/speech/audio_destinations.h"
#include "platform/speech/engine_enumerator.h"
#include "speech/speech.h"

namespace platform {
void RegisterBuiltinClasses() {
  CoRegisterClassForProcess(::speech::CLSID_TTSEnumerator, speech::CreateEngineEnumerator);
  CoRegisterClassForProcess(::speech::CLSID_AudioDestFile, speech::CreateAudioDestFile);
  CoRegisterClassForProcess(::speech::CLSID_MMAudioDest, speech::CreateMMAudioDest);
}
}  // namespace platform
