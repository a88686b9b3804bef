/*
 * Keeps tray icons registered with the shell and turns the mouse messages the shell sends back
 * into events and popup menus. All icons share one callback window, which finds the icon meant by
 * looking up the id from the message in a process-wide registry. An icon enters the registry in
 * its constructor, but reaches the shell only when it is visible and its layout has been loaded.
 * After that, changes of picture or tooltip are sent as modifications. A single click is held back
 * by a waiting thread until it is clear that no double click follows.
 */
#include "components/TrayIcon.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/shell/tray_notice.h"
#include "platform/win/toplevel.h"

namespace {

constexpr std::size_t MaxIcons = 100;
// The old shell record has a 64-byte tooltip field, so this length leaves room for the terminating
// zero.
constexpr std::size_t MaxTipBytes = 62;
constexpr const char* RegisterFailedMessage = "タスクトレイにアイコンを登録できません。";

// The registry of icon ids: the decimal text of each id with its tray icon, in
// the order of registration, so the ids ascend from first to last.
struct IconEntry {
  std::string id;
  TTrayIcon* icon;
};
std::vector<IconEntry> IconList;

TTrayIcon* FindIcon(const std::string& id) {
  for (const IconEntry& e : IconList)
    if (e.id == id) return e.icon;
  return nullptr;
}

// The one callback window of the process; made by the first tray icon.
TCallbackWindow* CallbackWindow = nullptr;

}  // namespace

// --- TCallbackWindow ------------------------------------------------------------

TCallbackWindow::TCallbackWindow(TComponent* AOwner)
    : TComponent(AOwner), life_(std::make_shared<TCallbackWindow*>(this)) {}

TCallbackWindow::~TCallbackWindow() {
  // Expires the weak pointers held by waiting single clicks, so a wait that ends later no longer
  // calls into this window.
  life_.reset();
  if (handle_) DeallocateHWnd(handle_);
  if (CallbackWindow == this) CallbackWindow = nullptr;
}

// The window is made on first use, so every caller has to go through here and be ready for
// EOutOfResources.
HWND TCallbackWindow::Handle() {
  if (!handle_) handle_ = AllocateHWnd([this](TMessage& Message) { WndProc(Message); });
  if (!handle_) throw EOutOfResources("Error creating window");
  return handle_;
}

void TCallbackWindow::WndProc(TMessage& Message) {
  if (Message.Msg != WM_TRAYICON_CALLBACK) {
    Message.Result = DefWindowProcA(handle_, Message.Msg, Message.WParam, Message.LParam);
    return;
  }
  try {
    WMTrayIconCallback(Message);
  } catch (...) {
    HandleApplicationException(this);
  }
}

// WParam carries the icon id and LParam the mouse message. A message for an id no longer in the
// registry is dropped, as one still under way may arrive after its icon was freed.
void TCallbackWindow::WMTrayIconCallback(TMessage& Message) {
  const auto id = static_cast<std::int32_t>(Message.WParam);
  TTrayIcon* icon = FindIcon(IntToStr(id));
  if (!icon) return;
  CurrentIcon = icon;
  if (!icon->FEnabled) return;
  POINT p;
  GetCursorPos(&p);
  const int X = p.x;
  const int Y = p.y;

  switch (Message.LParam) {
    case WM_MOUSEMOVE:
      if (icon->OnMouseMove) icon->OnMouseMove(icon, 0, X, Y);
      break;
    case WM_LBUTTONDOWN:
      // With automatic popup on, an assigned menu takes the button press and OnMouseDown is not
      // raised; the right button follows the same rule.
      if (icon->FLBPopupMenu && icon->FAutoPopup)
        openMenu(icon, icon->FLBPopupMenu, X, Y);
      else if (icon->OnMouseDown)
        icon->OnMouseDown(icon, TMouseButton::mbLeft, ssLeft, X, Y);
      break;
    case WM_LBUTTONUP:
      // An assigned OnMouseUp takes the release, and no click is then started. Otherwise the first
      // release sets ClickPending and starts the wait. In a double click the messages run: release
      // (pending, wait starts), WM_LBUTTONDBLCLK (still pending), release (pending cleared). When
      // the wait ends it finds the flag false and OnClick stays silent.
      if (icon->OnMouseUp) {
        icon->OnMouseUp(icon, TMouseButton::mbLeft, ssLeft, X, Y);
      } else if (!icon->OnClick) {
        icon->ClickPending = false;
      } else if (!icon->ClickPending) {
        icon->ClickPending = true;
        auto* wait = new TSingleClick;
        wait->OnTerminate = [life = std::weak_ptr<TCallbackWindow*>(life_)](TObject* Sender) {
          if (auto window = life.lock()) (*window)->SingleClickDone(Sender);
        };
      } else {
        // The release that ends a double click: the waiting click is dropped.
        icon->ClickPending = false;
      }
      break;
    case WM_LBUTTONDBLCLK:
      // Set even if it is already true, so that the release still to come takes the dropping
      // branch instead of starting another wait. It precedes the handler because the handler may
      // free the icon.
      icon->ClickPending = true;
      if (icon->OnDblClick) icon->OnDblClick(icon);
      break;
    case WM_RBUTTONDOWN:
      if (icon->FRBPopupMenu && icon->FAutoPopup)
        openMenu(icon, icon->FRBPopupMenu, X, Y);
      else if (icon->OnMouseDown)
        icon->OnMouseDown(icon, TMouseButton::mbRight, ssRight, X, Y);
      break;
    case WM_RBUTTONUP:
      if (icon->OnMouseUp) icon->OnMouseUp(icon, TMouseButton::mbRight, ssRight, X, Y);
      break;
    case WM_MBUTTONDOWN:
      if (icon->OnMouseDown) icon->OnMouseDown(icon, TMouseButton::mbMiddle, ssMiddle, X, Y);
      break;
    case WM_MBUTTONUP:
      if (icon->OnMouseUp) icon->OnMouseUp(icon, TMouseButton::mbMiddle, ssMiddle, X, Y);
      break;
    default:  // WM_RBUTTONDBLCLK and anything else
      break;
  }
}

void TCallbackWindow::openMenu(TTrayIcon* icon, TPopupMenu* menu, int X, int Y) {
  if (auto* form = dynamic_cast<TForm*>(icon->Owner())) {
    // The menu closes when the user clicks elsewhere only while the program
    // has the foreground.
    SetForegroundWindow(form->Handle());
    // The id is kept as a copy because the icon may be gone after ProcessMessages. The test below
    // looks the id up first and reads the icon's menus only if the same icon is still registered.
    const std::string id = IntToStr(icon->FIconID);
    if (Application) Application->ProcessMessages();
    // Whatever ran meanwhile may have freed the tray icon or its menu.
    if (FindIcon(id) != icon || (icon->FLBPopupMenu != menu && icon->FRBPopupMenu != menu)) return;
  }
  menu->Popup(X, Y);
}

void TCallbackWindow::SingleClickDone(TObject*) {
  // The tray icon's destructor clears CurrentIcon, so an icon freed during the wait shows up here
  // as null.
  TTrayIcon* icon = CurrentIcon;
  if (!icon) return;
  const bool deliver = icon->OnClick && icon->ClickPending;
  // Cleared first: the click handler may free the tray icon.
  icon->ClickPending = false;
  if (deliver) icon->OnClick(icon);
}

// --- TSingleClick -----------------------------------------------------------------

TSingleClick::TSingleClick() {
  // The thread frees itself when it ends, so nobody keeps a pointer to it or waits for it.
  FreeOnTerminate = true;
  Start();
}

// Outlasts the double-click time by a margin of 50 ms: with a setting of 500 ms the click is
// decided after 550 ms.
void TSingleClick::Execute() { Sleep(GetDoubleClickTime() + 50); }

// --- TTrayIcon ----------------------------------------------------------------------

TTrayIcon::TTrayIcon(TComponent* AOwner) : TComponent(AOwner) {
  // Refused before anything is registered. As the constructor throws, ~TTrayIcon does not run and
  // the registry stays as it was.
  if (IconList.size() >= MaxIcons) {
    FIconID = 0;
    throw ENotifyIconError(RegisterFailedMessage);
  }
  // One more than the last id keeps the list ascending: after 1, 2, 5 comes 6. If the last entry
  // is removed its id is given out again, while gaps further forward are not filled.
  FIconID = IconList.empty() ? 1 : std::stoi(IconList.back().id) + 1;
  IconList.push_back({IntToStr(FIconID), this});

  FAnimateIcons = nullptr;
  FAnimateRate = 500;
  FAutoPopup = true;
  FEnabled = true;
  FTipHelp = "TipHelp";
  FVisible = false;
  FIcon = std::make_unique<TIcon>();
  Added = false;
  ClickPending = false;

  if (!Designing()) {
    FIcon->OnChange = [this](TObject* Sender) { IconChanged(Sender); };
    // The first icon's owner becomes the owner of the shared window; later icons use the same
    // window whatever their own owner is.
    if (!CallbackWindow) CallbackWindow = new TCallbackWindow(AOwner);
    NotifyData = std::make_unique<NOTIFYICONDATAA>();
    NotifyData->cbSize = NOTIFYICONDATAA_V1_SIZE;
    NotifyData->uCallbackMessage = WM_TRAYICON_CALLBACK;
    NotifyData->uID = static_cast<UINT>(FIconID);
  }
  // Made while its owner's layout is read: the layout's values come next.
  if (Loading()) ReadState();
}

TTrayIcon::~TTrayIcon() {
  if (FIconID != 0) {
    if (!Designing()) {
      // Must come before the record and FIcon are released, since NotifyShell uses both.
      if (Added) NotifyShell(TNotifyAction::Delete);
      NotifyData.reset();
    }
    const std::string id = IntToStr(FIconID);
    IconList.erase(std::remove_if(IconList.begin(), IconList.end(), [&](const IconEntry& e) { return e.id == id; }),
                   IconList.end());
    FIcon.reset();
  }
  if (CallbackWindow && CallbackWindow->CurrentIcon == this) CallbackWindow->CurrentIcon = nullptr;
  // A callback window that nobody owns goes with the last tray icon.
  if (CallbackWindow && !CallbackWindow->Owner() && IconList.empty()) delete CallbackWindow;
}

void TTrayIcon::ReadState() {
  // The flag makes the tooltip reset happen once per load, so a further call does not wipe a
  // tooltip already read. Loaded clears it again.
  if (!ReadingState) {
    ReadingState = true;
    // A stored layout without a tooltip means none, not the creation text.
    SetTipHelp("");
  }
  TComponent::ReadState();
}

void TTrayIcon::Loaded() {
  ReadingState = false;
  // SetVisible only stores its value while loading, so this is where a visible icon first reaches
  // the shell. For an invisible one the Add does nothing.
  if (!Designing()) NotifyShell(TNotifyAction::Add);
  TComponent::Loaded();
}

void TTrayIcon::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation != TOperation::opRemove || !AComponent) return;
  // Compared by address: a component being destroyed is no longer of its own
  // class by the time the notice arrives.
  const bool isMenu =
      AComponent == static_cast<TComponent*>(FLBPopupMenu) || AComponent == static_cast<TComponent*>(FRBPopupMenu);
  if (isMenu) {
    // One menu may serve both buttons, so both fields are checked and cleared.
    if (AComponent == static_cast<TComponent*>(FLBPopupMenu)) FLBPopupMenu = nullptr;
    if (AComponent == static_cast<TComponent*>(FRBPopupMenu)) FRBPopupMenu = nullptr;
  } else if (AComponent == static_cast<TComponent*>(FAnimateIcons)) {
    FAnimateIcons = nullptr;
  }
}

void TTrayIcon::SetAnimateIcons(TImageList* Value) {
  if (Value == FAnimateIcons) return;
  FAnimateIcons = Value;
  if (Value) Value->FreeNotification(this);
}

void TTrayIcon::SetAnimateRate(int Value) {
  // Rates below 100 are raised to it: 40 is stored as 100.
  Value = std::max(Value, 100);
  if (Value != FAnimateRate) FAnimateRate = Value;
}

void TTrayIcon::SetAutoPopup(bool Value) { FAutoPopup = Value; }

void TTrayIcon::SetEnabled(bool Value) {
  if (Value == FEnabled) return;
  FEnabled = Value;
  // A click still waiting is forgotten, so OnClick does not fire on a disabled icon.
  if (!Value) ClickPending = false;
}

// The TIcon object itself is never exchanged, only its content. Null empties it, and
// ChooseIconHandle then falls back to the form's or the application's icon.
void TTrayIcon::SetIcon(TIcon* Value) {
  if (Value == FIcon.get()) return;
  if (Value)
    FIcon->Assign(Value);
  else
    FIcon->ReleaseHandle();
}

void TTrayIcon::SetLBPopupMenu(TPopupMenu* Value) {
  if (Value == FLBPopupMenu) return;
  FLBPopupMenu = Value;
  if (Value) Value->FreeNotification(this);
}

void TTrayIcon::SetRBPopupMenu(TPopupMenu* Value) {
  if (Value == FRBPopupMenu) return;
  FRBPopupMenu = Value;
  if (Value) Value->FreeNotification(this);
}

void TTrayIcon::ShowNotice(const std::string& Text) {
  if (Designing() || !NotifyData || !CallbackWindow) return;
  platform::shell::ShowTrayNotice(CallbackWindow->Handle(), NotifyData->uID, Text);
}

void TTrayIcon::SetTipHelp(const std::string& Value) {
  // Cut before comparing, so a text that differs only after byte 62 counts as unchanged and sends
  // nothing to the shell.
  std::string cut = Value.substr(0, std::min(Value.size(), MaxTipBytes));
  if (cut == FTipHelp) return;
  FTipHelp = std::move(cut);
  if (!Designing()) IconChanged(this);
}

void TTrayIcon::SetVisible(bool Value) {
  if (Value == FVisible) return;
  // Without any icon handle to show, the property stays false even when true was asked for, so a
  // later attempt is not taken for "no change".
  FVisible = Value && ChooseIconHandle() != nullptr;
  if (Designing() || Loading()) return;
  if (FVisible)
    NotifyShell(TNotifyAction::Add);
  else if (Added)
    NotifyShell(TNotifyAction::Delete);
}

void TTrayIcon::IconChanged(TObject*) {
  // Before the icon is added there is nothing to modify; the Add picks up the current picture and
  // tooltip by itself.
  if (Added) NotifyShell(TNotifyAction::Modify);
}

HICON TTrayIcon::ChooseIconHandle() const {
  if (FIcon && FIcon->Handle()) return FIcon->Handle();
  if (auto* form = dynamic_cast<TForm*>(Owner()))
    if (form->Icon() && form->Icon()->Handle()) return form->Icon()->Handle();
  if (Application && Application->Icon()) return Application->Icon()->Handle();
  return nullptr;
}

// The record is refilled from the current state for each action. Clearing szTip first removes the
// tail of a longer earlier tooltip and supplies the terminating zero. Without NotifyData, as at
// design time, nothing is sent.
void TTrayIcon::NotifyShell(TNotifyAction Action) {
  if (!NotifyData) return;
  NOTIFYICONDATAA& data = *NotifyData;
  data.hIcon = ChooseIconHandle();
  std::memset(data.szTip, 0, sizeof data.szTip);
  std::memcpy(data.szTip, FTipHelp.data(), std::min(FTipHelp.size(), MaxTipBytes));
  data.uFlags = FTipHelp.empty() ? (NIF_MESSAGE | NIF_ICON) : (NIF_MESSAGE | NIF_ICON | NIF_TIP);
  switch (Action) {
    case TNotifyAction::Add:
      if (!FVisible) return;
      // The window is entered only here; Modify and Delete rely on the hWnd and uID left in the
      // record to name the same icon.
      data.hWnd = CallbackWindow ? CallbackWindow->Handle() : nullptr;
      Shell_NotifyIconA(NIM_ADD, &data);
      Added = true;
      break;
    case TNotifyAction::Modify:
      Shell_NotifyIconA(NIM_MODIFY, &data);
      break;
    case TNotifyAction::Delete:
      Shell_NotifyIconA(NIM_DELETE, &data);
      Added = false;
      break;
  }
}
