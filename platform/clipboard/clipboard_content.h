#pragma once
// What the clipboard holds at one change, and the rules that decide whether
// it is text to read. Every source that watches the desktop's clipboard (X11,
// Wayland) reads a change off the GUI thread, applies these rules and hands
// the result to PublishClipboardChange.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/text/shared_text.h"

struct ClipboardContent {
  bool hasText = false;
  // UTF-8; null without text. A copy may be many megabytes: the clipboard's
  // current content and the readers' memory of the last copy hold the one
  // text, read-only, instead of a copy each.
  SharedText text;
  // The text of the copy before, offered again by another owner because the
  // program that made it went away (a clipboard manager, or the compositor,
  // keeping the text): the same copy, not a new one.
  bool takenOver = false;
};

// A change that holds `text`.
ClipboardContent TextContent(std::string text);

// Whether two changes hold the same text (neither holding none).
bool SameText(const ClipboardContent& a, const ClipboardContent& b);

// Tells a copy that another owner keeps from a new one. A clipboard manager,
// or the compositor (mutter, KWin), offers the text of a program that went
// away within a moment of its going (mutter: 0.2 s): the same text, offered
// just after the clipboard was left without an owner. (A program that loses
// the clipboard to a new copy and ends then, as xclip does, leaves no moment
// without an owner.) Each clipboard watch holds one, on its own thread.
class TakeOverWatch {
 public:
  // The clipboard has no owner now: the program that made the copy went away.
  void OwnerLeft() { ownerLeftAt_ = std::chrono::steady_clock::now(); }
  // A change was read: marks it `takenOver` when it is the copy before,
  // offered again within a moment of its owner leaving.
  void Read(ClipboardContent& change);

 private:
  ClipboardContent lastCopy_;  // the same text as the change's, not a copy of it
  std::optional<std::chrono::steady_clock::time_point> ownerLeftAt_;
};

// Whether the offered types (MIME types or X11 target names) are a copy of
// files: a file manager offers the files' names as text too, and those are no
// text to read aloud.
bool IsFileCopy(const std::vector<std::string>& offeredTypes);

// The offered type to read the text from: UTF-8 text first, then Latin-1
// ("STRING"). Empty when there is none, and for a copy of files. A browser's or
// an editor's copy that offers HTML or rich text besides plain text gives its
// plain text.
std::string PickTextType(const std::vector<std::string>& offeredTypes);

// The bytes of `type` (as PickTextType chose it) as UTF-8 text.
std::string TextFromType(const std::string& type, std::string bytes);

// For the GUI thread: the content of the latest change has been read. From now
// on TClipboard::HasFormat and AsText answer from `content`, and the head of
// the clipboard viewer chain is sent WM_DRAWCLIPBOARD.
void PublishClipboardChange(ClipboardContent content);
