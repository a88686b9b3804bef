/*
 * Maps three class ids to the functions that create their objects. One flag covers all three, so a
 * second caller arriving meanwhile waits until the whole set is registered.
 */
#include "platform/speech/builtin_classes.h"

#include <mutex>

#include "platform/com/com.h"
#include "platform/speech/audio_destinations.h"
#include "platform/speech/engine_enumerator.h"
#include "speech/speech.h"

namespace platform::speech {
void RegisterBuiltinClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    CoRegisterClassForProcess(::speech::CLSID_TTSEnumerator, CreateEngineEnumerator);
    CoRegisterClassForProcess(::speech::CLSID_AudioDestFile, CreateAudioDestFile);
    CoRegisterClassForProcess(::speech::CLSID_MMAudioDest, CreateMMAudioDest);
  });
}
}  // namespace platform::speech
