#pragma once
// Test harness: puts non-text content on the clipboard and makes drops go
// through the same path a drop from another program takes (a drop event on
// the window's widget), so that tests need no Qt of their own.

#include <cstddef>
#include <string>
#include <vector>

#include "platform/win/winapi.h"

namespace testing_support {

// A small picture on the clipboard (no text format).
void SetClipboardImage();
// An empty clipboard.
void ClearClipboard();

// Drags `files` (local paths, in order) onto the window at `clientX`,
// `clientY` (client coordinates of `wnd`; the drop lands on whichever child
// widget is there) and drops them. Returns true when the window took the drop.
// The drop message is posted: pump the event loop to deliver it.
bool DropFiles(HWND wnd, const std::vector<std::string>& files, int clientX, int clientY);

// The drops delivered or waiting that nobody has released yet.
std::size_t OpenDrops();

// Whether the widget behind the window is taking dropped files now.
bool AcceptsDrops(HWND wnd);

// A plain widget-backed window for tests of the drop facility on its own:
// messages go to `proc`, DefWindowProcA answers 0. Destroyed with the object.
class TestWindow {
 public:
  explicit TestWindow(TWndMethod proc, int width = 300, int height = 200);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;
  HWND wnd() const { return wnd_; }

 private:
  void* widget_ = nullptr;
  WNDPROC proc_ = nullptr;
  HWND wnd_ = nullptr;
};

}  // namespace testing_support
