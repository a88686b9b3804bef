/*
 * Turns the assignment of a handler into membership of the clipboard viewer chain, and turns the
 * chain's messages into calls of that handler. A non-null WindowHandle means "member": it decides
 * between joining, only swapping the handler, and leaving. NextViewer is the link that both
 * leaving and message forwarding depend on.
 */
#include "components/NkClipDetector.h"

#include <exception>

#include "platform/clipboard/clipboard.h"

TNkClipDetector::TNkClipDetector(TComponent* AOwner) : TComponent(AOwner) { FIgnoreFirst = true; }

TNkClipDetector::~TNkClipDetector() {
  if (WindowHandle) {
    ChangeClipboardChain(WindowHandle, NextViewer);
    DeallocateHWnd(WindowHandle);
    WindowHandle = nullptr;
  }
}

void TNkClipDetector::SetOnClipChange(TNotifyEvent value) {
  if (Designing()) {
    FOnClipChange = std::move(value);
    return;
  }
  if (!value) {
    if (WindowHandle) {
      // The chain is told first, while the window still exists, so that the members before this
      // one are linked to NextViewer and not to a destroyed window.
      ChangeClipboardChain(WindowHandle, NextViewer);
      DeallocateHWnd(WindowHandle);
      WindowHandle = nullptr;
      NextViewer = nullptr;
      FOnClipChange = nullptr;
    }
    return;
  }
  if (WindowHandle) {
    FOnClipChange = std::move(value);
    return;
  }
  WindowHandle = AllocateHWnd([this](TMessage& Message) { WndProc(Message); });
  if (!WindowHandle) throw EOutOfResources("TNkClipDetector.SetOnClipChange: Cannot Allocate HWnd");
  FOnClipChange = std::move(value);
  // SetClipboardViewer sends WM_DRAWCLIPBOARD to the new window before it returns. The flag lets
  // WndProc recognise that first notice and, with FIgnoreFirst set, swallow it. NextViewer is
  // still null at that moment, so the notice is not forwarded either.
  JoiningChain = true;
  NextViewer = SetClipboardViewer(WindowHandle);
  JoiningChain = false;
}

void TNkClipDetector::DoClipChange() {
  if (FOnClipChange) FOnClipChange(this);
}

void TNkClipDetector::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case WM_DRAWCLIPBOARD: {
      // The next member hears of the change even when our handler fails; the
      // failure is shown after that.
      std::exception_ptr failure;
      if (!(FIgnoreFirst && JoiningChain)) {
        try {
          DoClipChange();
        } catch (...) {
          failure = std::current_exception();
        }
      }
      if (NextViewer) SendMessageA(NextViewer, WM_DRAWCLIPBOARD, 0, 0);
      if (failure) {
        try {
          std::rethrow_exception(failure);
        } catch (...) {
          HandleApplicationException(this);
        }
      }
      break;
    }
    case WM_CHANGECBCHAIN:
      if (reinterpret_cast<HWND>(Message.WParam) == NextViewer) {
        NextViewer = reinterpret_cast<HWND>(Message.LParam);
        Message.Result = 0;
      } else if (NextViewer) {
        Message.Result = SendMessageA(NextViewer, WM_CHANGECBCHAIN, Message.WParam, Message.LParam);
      }
      break;
    default:
      Message.Result = DefWindowProcA(WindowHandle, Message.Msg, Message.WParam, Message.LParam);
  }
}
