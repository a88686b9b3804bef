#pragma once
// The desktop clipboard (the CLIPBOARD selection; PRIMARY is not watched) and
// the clipboard viewer chain of this process.
//
// The chain is a list of windows of which only the head is known here; every
// member keeps its own next member and passes the notifications on with
// SendMessageA. Everything here is for the GUI thread.

#include <functional>
#include <string>

#include "platform/text/shared_text.h"
#include "platform/win/winapi.h"

// Clipboard formats
constexpr UINT CF_TEXT = 1;

// Puts `wnd` at the head of the chain and returns the former head (null when
// the chain was empty). Before it returns, `wnd` receives one WM_DRAWCLIPBOARD
// (the content that is on the clipboard now). Null for a handle that names no
// window: nothing changes then.
HWND SetClipboardViewer(HWND wnd);

// Takes `remove` out of the chain; `next` is the window that followed it. When
// `remove` is the head, `next` becomes the head. Otherwise WM_CHANGECBCHAIN
// (WParam `remove`, LParam `next`) is sent to the head, and the members pass it
// on until it reaches the one whose next member is leaving. Returns the head's
// answer (0 when nothing was sent).
BOOL ChangeClipboardChain(HWND remove, HWND next);

// Every change of the clipboard's content (another program copied something,
// the owner went away, this program set it) is sent to the head of the chain
// as WM_DRAWCLIPBOARD from the GUI thread's message loop.

// The content of a change is read before the chain hears of it; the reading
// never holds up the GUI thread, whatever the clipboard's owner does.

// The clipboard as an object: what the latest change held, as far as it has
// been read (the chain hears of a change once it has). Texts are UTF-8.
class TClipboard {
 public:
  // CF_TEXT: whether the clipboard offers text (pictures, copied files: false).
  // False for any other format.
  bool HasFormat(UINT format) const;
  // The clipboard's text, whole, however long; empty when it holds none.
  std::string AsText() const;
  // The same text without copying it (never null): a copy of many megabytes
  // is handed on as it is, and stays as it is whatever the clipboard holds
  // later.
  SharedText AsSharedText() const;
  // Makes the clipboard hold `text` (this program owns it then).
  void SetAsText(const std::string& text);
};

// The one clipboard object.
TClipboard& Clipboard();

namespace platform::clipboard {
// Reads the text that is highlighted now (the desktop's PRIMARY selection),
// off the GUI thread's way and with the clipboard's rules (text only, no
// copied files, an owner that does not answer within a few seconds is given
// up), then runs `done` on the GUI thread with it: empty when nothing is
// highlighted or it is no text. `done` always runs later, never within the
// call. Neither the clipboard's content nor its viewers hear of it.
void ReadPrimarySelection(std::function<void(const std::string& text)> done);
}  // namespace platform::clipboard
