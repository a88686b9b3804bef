// Built instead of wayland_clipboard.cpp where libwayland-client is missing:
// the X clipboard (through XWayland on a Wayland desktop) is the only source.
#include "platform/clipboard/wayland_clipboard.h"

namespace platform::clipboard {

void WatchWaylandClipboard(std::function<void(ClipboardContent)>) {}
bool WatchingWaylandClipboard() { return false; }
bool ReadWaylandPrimary(std::function<void(ClipboardContent)>) { return false; }
bool XClipboardChangeIsWaylands() { return false; }
bool RepeatsOtherSide(ClipboardSide, const ClipboardContent&) { return false; }

}  // namespace platform::clipboard
