#pragma once
// Whether the desktop's sound server can be reached now.

namespace platform::speech {

// True when a connection to the sound server (PulseAudio, or PipeWire's pulse
// server) succeeds now. Without a server it answers at once; a server that
// does not answer within two seconds counts as none.
bool SoundServerReachable();

}  // namespace platform::speech
