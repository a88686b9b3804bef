// Built instead of wayland_clipboard.cpp where libwayland-client is missing:
// the X clipboard (through XWayland on a Wayland desktop) is the only source.
#include "platform/clipboard/wayland_clipboard.h"

namespace platform::clipboard {

void WatchWaylandClipboard(std::function<void(WaylandClipboardChange)>) {}
bool WatchingWaylandClipboard() { return false; }
bool XClipboardChangeIsWaylands() { return false; }
void NoteXClipboardText(const std::string&) {}

}  // namespace platform::clipboard
