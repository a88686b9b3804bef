#error "Only platform/ may include native desktop headers (espeak-ng, PulseAudio, libsndfile, xcb, Xlib, Wayland)."
