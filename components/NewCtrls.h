#pragma once
// TFileDrop: makes a window take files dropped on it and reports each drop
// through OnFileDrop. It puts its own window procedure in front of the target
// window's (Control, or else the form that owns it): the drop message ends
// there, every other message goes on to the previous procedure unchanged.

#include <functional>

#include "platform/forms/forms.h"
#include "platform/vcl/classes.h"
#include "platform/win/winapi.h"

// A drop: the number of files, their full names in the order the desktop gave
// them (the list lives only for the call) and the drop point in client
// coordinates of the hooked window.
using TFileDropEvent = std::function<void(TObject* Sender, int Num, TStrings* Files, int X, int Y)>;

class TFileDrop : public TComponent {
 public:
  explicit TFileDrop(TComponent* AOwner);
  ~TFileDrop() override;

  void Loaded() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

  // Whether the hooked window takes dropped files; a change applies at once.
  bool Accept() const { return FAccept; }
  void SetAccept(bool value);
  // The window to hook; none: the owner form. Assigning moves the hook.
  TWinControl* Control() const { return FControl; }
  void SetControl(TWinControl* value);

  TFileDropEvent OnFileDrop;

 protected:
  virtual void DropFiles(HDROP hDrop);
  virtual void HookWindow();
  virtual void UnhookWindow();

 private:
  void WndProc(TMessage& Message);
  // Control, or else the owner when it is a form; null when there is none.
  TWinControl* Target() const;

  bool FAccept = true;
  TWinControl* FControl = nullptr;
  HWND HookedWindow = nullptr;
  WNDPROC NewWndProc = nullptr;
  WNDPROC OldWndProc = nullptr;
};
