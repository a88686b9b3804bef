#include "components/NewCtrls.h"

#include <string>

#include "platform/shell/dragdrop.h"

TFileDrop::TFileDrop(TComponent* AOwner) : TComponent(AOwner) {
  FAccept = true;
  NewWndProc = MakeObjectInstance([this](TMessage& Message) { WndProc(Message); });
}

TFileDrop::~TFileDrop() {
  UnhookWindow();
  FreeObjectInstance(NewWndProc);
}

void TFileDrop::Loaded() {
  TComponent::Loaded();
  if (!FControl) SetControl(FControl);
}

void TFileDrop::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (AComponent == FControl && Operation == TOperation::opRemove) {
    // The control's window goes with the control: nothing to put back.
    FControl = nullptr;
    SetAccept(false);
  }
}

void TFileDrop::SetAccept(bool value) {
  if (value == FAccept) return;
  FAccept = value;
  if (HookedWindow) DragAcceptFiles(HookedWindow, FAccept);
}

void TFileDrop::SetControl(TWinControl* value) {
  UnhookWindow();
  FControl = value;
  if (value) FreeNotification(value);
  HookWindow();
}

TWinControl* TFileDrop::Target() const {
  if (FControl) return FControl;
  return dynamic_cast<TForm*>(Owner());
}

void TFileDrop::HookWindow() {
  if (Designing()) return;
  TWinControl* target = Target();
  if (!target) throw Exception("Invalidate Window Handle in FileDrop");
  HookedWindow = target->Handle();
  OldWndProc = reinterpret_cast<WNDPROC>(GetWindowLongA(HookedWindow, GWL_WNDPROC));
  SetWindowLongA(HookedWindow, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(NewWndProc));
  DragAcceptFiles(HookedWindow, FAccept);
}

void TFileDrop::UnhookWindow() {
  if (Designing()) return;
  if (HookedWindow) {
    TWinControl* target = Target();
    // A target whose window changed, or that is gone, is left alone.
    if (target && target->HandleAllocated() && target->Handle() == HookedWindow) {
      SetWindowLongA(HookedWindow, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(OldWndProc));
      // Nobody would take the files any more: the window stops offering to
      // take them, and no drop is left unreleased.
      DragAcceptFiles(HookedWindow, false);
    }
  }
  HookedWindow = nullptr;
}

void TFileDrop::WndProc(TMessage& Message) {
  if (Message.Msg == WM_DROPFILES) {
    const auto hDrop = reinterpret_cast<HDROP>(Message.WParam);
    try {
      DropFiles(hDrop);
    } catch (...) {
      HandleApplicationException(this);
    }
    DragFinish(hDrop);
    return;
  }
  Message.Result = CallWindowProcA(OldWndProc, HookedWindow, Message.Msg, Message.WParam, Message.LParam);
}

void TFileDrop::DropFiles(HDROP hDrop) {
  if (!OnFileDrop) return;
  TStringList files;
  POINT point;
  DragQueryPoint(hDrop, &point);
  const int count = static_cast<int>(DragQueryFileA(hDrop, 0xFFFFFFFFu, nullptr, 0));
  for (int i = 0; i < count; ++i) {
    // The whole name, however long: a Linux path may be thousands of bytes, and
    // a cut one loses its ".txt" or splits a character.
    const UINT length = DragQueryFileA(hDrop, static_cast<UINT>(i), nullptr, 0);
    std::string name(length + 1, '\0');
    name.resize(DragQueryFileA(hDrop, static_cast<UINT>(i), name.data(), length + 1));
    files.Add(name);
  }
  OnFileDrop(this, count, &files, point.x, point.y);
}
