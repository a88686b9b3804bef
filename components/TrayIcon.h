#pragma once
// TTrayIcon: an icon with a tooltip in the desktop's notification area, its
// popup menus, and the mouse activity over it as component events. Up to 100
// tray icons can live in one process; they share one hidden callback window
// (TCallbackWindow) and one registry of icon ids.

#include <memory>
#include <string>

#include "platform/forms/forms.h"
#include "platform/forms/mouse.h"
#include "platform/shell/shell.h"
#include "platform/vcl/classes.h"
#include "platform/vcl/sysutils.h"
#include "platform/vcl/threads.h"

class TTrayIcon;

// A tray icon could not be registered (the process already has 100).
class ENotifyIconError : public Exception {
 public:
  using Exception::Exception;
};

// The message the shell sends to the callback window for the mouse activity
// over an icon: wParam is the icon's id, lParam the mouse message.
constexpr UINT WM_TRAYICON_CALLBACK = WM_USER + 200;  // 1224

// The hidden window that receives the shell's messages for every tray icon of
// the process. Owned by the owner of the first tray icon and destroyed with it.
// Its window handle is made when first asked for.
class TCallbackWindow : public TComponent {
 public:
  explicit TCallbackWindow(TComponent* AOwner);
  ~TCallbackWindow() override;

  HWND Handle();
  bool HandleAllocated() const { return handle_ != nullptr; }

  // The tray icon named by the latest callback message (none at first, and
  // none again once that tray icon is destroyed).
  TTrayIcon* CurrentIcon = nullptr;

  // The end of a single click's wait (GUI thread): delivers the waiting click
  // of CurrentIcon, if it still waits.
  void SingleClickDone(TObject* Sender);

 private:
  void WndProc(TMessage& Message);
  void WMTrayIconCallback(TMessage& Message);
  void openMenu(TTrayIcon* icon, TPopupMenu* menu, int X, int Y);

  HWND handle_ = nullptr;
  // Completion handlers of waiting clicks hold this weakly, so that a wait
  // that ends after the window is gone delivers nothing.
  std::shared_ptr<TCallbackWindow*> life_;
};

// The worker that waits out the double-click time after a left release, so
// that a single click is told apart from a double click. Runs from its
// creation and frees itself once its completion handler has run.
class TSingleClick final : public TThread {
 public:
  TSingleClick();

 protected:
  void Execute() override;
};

class TTrayIcon : public TComponent {
 public:
  // Registers the next icon id; raises ENotifyIconError when 100 tray icons
  // are alive already.
  explicit TTrayIcon(TComponent* AOwner);
  ~TTrayIcon() override;

  void Loaded() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void ReadState() override;

  // --- Properties -------------------------------------------------------------
  TImageList* AnimateIcons() const { return FAnimateIcons; }
  void SetAnimateIcons(TImageList* Value);
  int AnimateRate() const { return FAnimateRate; }
  void SetAnimateRate(int Value);  // at least 100
  bool AutoPopup() const { return FAutoPopup; }
  void SetAutoPopup(bool Value);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);  // False also drops a waiting click
  // The tray icon's own image (empty: the owner form's icon, else the
  // application's icon is shown).
  TIcon* Icon() const { return FIcon.get(); }
  // Copies Value's image into Icon; null empties Icon.
  void SetIcon(TIcon* Value);
  TPopupMenu* LBPopupMenu() const { return FLBPopupMenu; }
  void SetLBPopupMenu(TPopupMenu* Value);
  TPopupMenu* RBPopupMenu() const { return FRBPopupMenu; }
  void SetRBPopupMenu(TPopupMenu* Value);
  const std::string& TipHelp() const { return FTipHelp; }
  void SetTipHelp(const std::string& Value);  // cut to 62 bytes
  bool Visible() const { return FVisible; }
  // True only when an icon is available (own, owner form's or application's).
  void SetVisible(bool Value);

  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  TMouseEvent OnMouseDown;
  TMouseMoveEvent OnMouseMove;
  TMouseEvent OnMouseUp;

  // The registered id (0 for none).
  int IconID() const { return FIconID; }

  // Shows a short notice beside the icon for a few seconds, without waiting
  // for it and with nothing to answer.
  void ShowNotice(const std::string& Text);

 private:
  friend class TCallbackWindow;
  enum class TNotifyAction { Add, Modify, Delete };

  void IconChanged(TObject* Sender);
  HICON ChooseIconHandle() const;
  void NotifyShell(TNotifyAction Action);

  TImageList* FAnimateIcons = nullptr;
  int FAnimateRate = 500;
  bool FAutoPopup = true;
  bool FEnabled = true;
  std::unique_ptr<TIcon> FIcon;
  TPopupMenu* FLBPopupMenu = nullptr;
  TPopupMenu* FRBPopupMenu = nullptr;
  std::string FTipHelp;
  bool FVisible = false;

  int FIconID = 0;
  bool Added = false;
  std::unique_ptr<NOTIFYICONDATAA> NotifyData;
  bool ClickPending = false;
  bool ReadingState = false;
};
