#pragma once
// Files dropped on a window from another program (a file manager).
//
// A window registered with DragAcceptFiles takes drags that carry local files
// anywhere on itself, its child controls included. Each drop becomes one drop
// handle (the local file names in the order the drag gave them, the drop point
// in the window's client coordinates) that is posted to the window as
// WM_DROPFILES (WParam: the handle) and delivered through the window's current
// procedure. Whoever handles the message releases the handle with DragFinish.
// A drop whose window is gone by then is released here.
//
// Names are the file system's bytes (UTF-8 on this desktop). Everything here is
// for the GUI thread.

#include "platform/win/winapi.h"

// Registers the window for dropped files (accept true) or withdraws the
// registration. A handle that names no window of this process, or a window with
// no desktop widget behind it, is ignored.
void DragAcceptFiles(HWND wnd, BOOL accept);

// index 0xFFFFFFFF: the number of files. Otherwise the name of file `index`:
// with a buffer, up to cch - 1 bytes of it and a terminating zero are copied
// and the number of bytes copied (without the zero) is returned; with no
// buffer, the length of the name is returned. 0 for an unknown or released
// handle, an index out of range, or cch 0.
UINT DragQueryFileA(HDROP drop, UINT index, char* buffer, UINT cch);

// The drop point in client coordinates of the window the files were dropped
// on. Returns true when the point lies inside the client area; false (and
// 0,0) for an unknown handle.
BOOL DragQueryPoint(HDROP drop, POINT* point);

// Releases the drop handle; the handle is dead afterwards. An unknown or
// released handle is ignored.
void DragFinish(HDROP drop);
