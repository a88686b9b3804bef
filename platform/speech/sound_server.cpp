/*
 * Probes for a PulseAudio server by opening a short-lived connection on a private main loop,
 * pumped by hand until the context is ready, fails or runs out of time.
 */
#include "platform/speech/sound_server.h"

#include <pulse/context.h>
#include <pulse/mainloop.h>

#include <chrono>

namespace platform::speech {

bool SoundServerReachable() {
  pa_mainloop* loop = pa_mainloop_new();
  if (!loop) return false;
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Quilltalk");
  bool reachable = false;
  // Without NOAUTOSPAWN the library could start a server itself, and the probe would change what
  // it measures.
  if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
      const pa_context_state_t state = pa_context_get_state(context);
      if (state == PA_CONTEXT_READY) {
        reachable = true;
        break;
      }
      if (!PA_CONTEXT_IS_GOOD(state) || std::chrono::steady_clock::now() > deadline) break;
      // Waits at most 100 ms for the server's answer, then looks at the clock.
      if (pa_mainloop_prepare(loop, 100 * 1000) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0)
        break;
    }
    pa_context_disconnect(context);
  }
  // The context uses the loop's API, so it is released before the loop is freed.
  if (context) pa_context_unref(context);
  pa_mainloop_free(loop);
  return reachable;
}

}  // namespace platform::speech
