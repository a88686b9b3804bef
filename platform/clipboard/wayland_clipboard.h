#pragma once
// The Wayland clipboard of a Wayland session, watched directly.
//
// A program on XWayland hears of a copy made by a native Wayland program only
// while one of its windows has the keyboard focus, and the reader's window is
// hidden. Where the compositor offers a data-control protocol
// (ext-data-control-v1 or zwlr_data_control_manager_v1: wlroots compositors
// such as sway, KDE Plasma and others) the clipboard is watched through it,
// without focus and without polling. A compositor without one (GNOME) leaves
// the X clipboard through XWayland as the only source.
//
// Copies made by X programs reach the X clipboard in any case; the compositor
// mirrors Wayland copies into X, and X copies of a focused X window into
// Wayland. Each copy is reported by one side only. Everything here is for the
// GUI thread.

#include <functional>
#include <string>

#include "platform/clipboard/clipboard_content.h"

namespace platform::clipboard {

// Starts watching the Wayland clipboard when WAYLAND_DISPLAY names a
// compositor (once per process; later calls change nothing). The content that
// is on the clipboard when the watch starts is not reported; each later change
// is read, off the GUI thread's way (a source that answers late is given up
// after a few seconds, a later change supersedes a read still running), and
// then `changed` runs on the GUI thread with its content (no text for a
// picture, copied files, an empty clipboard, a source that did not answer).
// Nothing happens without a Wayland session or a data-control protocol.
void WatchWaylandClipboard(std::function<void(ClipboardContent)> changed);

// Whether the Wayland clipboard is being watched now.
bool WatchingWaylandClipboard();

// Reads the Wayland primary selection (what is highlighted in a native
// Wayland program), where the watch's protocol tells it, with the
// clipboard's rules and limits; `done` runs later on the GUI thread with its
// content. A read still running is superseded. False, and nothing runs,
// while the clipboard is not watched or no text is highlighted on the
// Wayland side (nothing, a picture, files).
bool ReadWaylandPrimary(std::function<void(ClipboardContent)> done);

// For a change of the X clipboard: true when the Wayland watch reports it
// instead (the compositor mirrored a Wayland copy into X). False while the
// Wayland clipboard is not watched.
bool XClipboardChangeIsWaylands();

enum class ClipboardSide { X11, Wayland };

// For a change that one side has read: true when it repeats the change the
// other side reported last (the same text, within two seconds), which is the
// compositor's mirror of one copy; records it otherwise. False while the
// Wayland clipboard is not watched.
bool RepeatsOtherSide(ClipboardSide side, const ClipboardContent& content);

}  // namespace platform::clipboard
