#pragma once
// Platform-internal: factories of the two audio destination classes.

#include "platform/com/com.h"

namespace platform::speech {

// CLSID_AudioDestFile: IAudioFile. Set names (creates) the WAV file, Flush
// completes its header; Set fails when the file cannot be created.
HRESULT CreateAudioDestFile(REFIID riid, void** ppv);

// CLSID_MMAudioDest: IAudioMultiMediaDevice, playing on the sound server's
// default sink. Creating it does not touch the server; the engine's Select
// starts connecting without waiting, each reading connects again if the
// server went away meanwhile, and a reading asked for while no server can be
// reached ends at once.
HRESULT CreateMMAudioDest(REFIID riid, void** ppv);

}  // namespace platform::speech
