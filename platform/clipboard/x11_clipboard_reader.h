#pragma once
// Reads the X11 CLIPBOARD selection on a thread of its own, with its own
// connection to the X server, so that the GUI thread never waits for the
// clipboard's owner: an owner may never answer, answer slowly, or send a huge
// text in many pieces (INCR).

#include <functional>

#include "platform/clipboard/clipboard_content.h"

namespace platform::clipboard {

// Starts reading what the clipboard holds now; a read that is still running
// is dropped (a later change supersedes it). When the read ends, `done` runs
// on the GUI thread with the content (no text when the owner did not answer
// within a few seconds, offered no text, or copied files) unless another read
// started meanwhile. Returns false when the X server cannot be reached (no
// DISPLAY): nothing is read then. For the GUI thread.
bool ReadX11Clipboard(std::function<void(ClipboardContent)> done);

// The same for the PRIMARY selection (what is highlighted), by a reader of its
// own: the two never supersede each other.
bool ReadX11Primary(std::function<void(ClipboardContent)> done);

}  // namespace platform::clipboard
