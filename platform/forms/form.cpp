// Forms: top-level windows whose desktop events (close button, minimise,
// activation) reach the form as messages through its current window procedure.

#include <QCloseEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindowStateChangeEvent>

#include "platform/forms/icon_handles.h"
#include "platform/forms/native.h"
#include "platform/win/window_table.h"

using namespace platform::forms;

namespace {
constexpr WPARAM WA_INACTIVE = 0;
constexpr WPARAM WA_ACTIVE = 1;
}  // namespace

namespace platform::forms {

class FormWindow : public QWidget {
 public:
  TForm* form = nullptr;

 protected:
  void closeEvent(QCloseEvent* e) override {
    // The desktop's close (button, Alt+F4, the window menu) is a system
    // command the form's procedure decides on; Qt closes nothing by itself.
    e->ignore();
    QTimer::singleShot(0, this, [this] {
      if (form) Guarded(form, [&] { SendMessageA(form->Handle(), WM_SYSCOMMAND, SC_CLOSE, 0); });
    });
  }

  void changeEvent(QEvent* e) override {
    QWidget::changeEvent(e);
    if (!form) return;
    if (e->type() == QEvent::WindowStateChange) {
      const auto* sc = static_cast<QWindowStateChangeEvent*>(e);
      const bool wasMinimized = sc->oldState() & Qt::WindowMinimized;
      if (!wasMinimized && (windowState() & Qt::WindowMinimized) && !form->minimizing_) {
        // WORKAROUND: Qt reports the desktop's minimise only after it
        // happened; the procedure then decides whether it stands.
        QTimer::singleShot(0, this, [this] {
          if (form) form->desktopMinimized();
        });
      }
    } else if (e->type() == QEvent::ActivationChange) {
      if (isActiveWindow() && isVisible())
        form->setActive(true);
      else if (!isActiveWindow())
        form->setActive(false);
    }
  }

  void showEvent(QShowEvent* e) override {
    QWidget::showEvent(e);
    // Before the window is mapped: a window manager honours the mark from the
    // start.
    if (ApplicationIsToolWindow()) SetSkipTaskbar(this, true);
  }
};

}  // namespace platform::forms

namespace {

struct FormNative : TControl::Native {
  FormNative() : Native(new FormWindow) { visible = false; }
  FormWindow* window() const { return static_cast<FormWindow*>(widget.data()); }
  void attach(TWinControl*) override {}
  void applyCaption() override {
    if (widget) widget->setWindowTitle(Q(caption));
  }
};

FormNative& formNative(const TControl& c) { return static_cast<FormNative&>(c.native()); }

}  // namespace

TForm::TForm(TComponent* AOwner)
    : TWinControl(AOwner, std::make_unique<FormNative>()), icon_(std::make_unique<TIcon>()) {
  if (auto* app = dynamic_cast<TApplication*>(AOwner)) app->formConstructing(this);
  FormNative& n = formNative(*this);
  n.window()->form = this;
  n.window()->setAttribute(Qt::WA_QuitOnClose, false);
  icon_->OnChange = [this](TObject*) {
    if (QWidget* w = native().widget) w->setWindowIcon(IconFromHandle(icon_->Handle()));
  };

  platform::win::WindowInfo info;
  info.className = "TForm";
  info.native = n.widget.data();
  info.defaultProc = [this](HWND, UINT msg, WPARAM w, LPARAM l) {
    TMessage m{msg, w, l, 0};
    DefaultHandler(m);
    return m.Result;
  };
  info.exStyleChanged = [this](LONG_PTR exStyle) {
    if (QWidget* w = native().widget) SetSkipTaskbar(w, exStyle & WS_EX_TOOLWINDOW);
  };
  WNDPROC proc = platform::win::MakeProcedure([this](HWND, UINT msg, WPARAM w, LPARAM l) {
    TMessage m{msg, w, l, 0};
    WndProc(m);
    return m.Result;
  });
  n.ownProc = proc;
  n.handle = platform::win::CreateWindowHandle(proc, std::move(info));
  applyWindowFlags();
}

TForm::~TForm() {
  // The controls go while the form is still whole.
  DestroyComponents();
  if (FormWindow* w = formNative(*this).window()) w->form = nullptr;
}

TWindowState TForm::WindowState() const {
  QWidget* w = native().widget;
  if (!w) return TWindowState::wsNormal;
  if (w->windowState() & Qt::WindowMinimized) return TWindowState::wsMinimized;
  if (w->windowState() & Qt::WindowMaximized) return TWindowState::wsMaximized;
  return TWindowState::wsNormal;
}

void TForm::SetWindowState(TWindowState state) {
  QWidget* w = native().widget;
  if (!w) return;
  switch (state) {
    case TWindowState::wsMinimized:
      minimize();
      break;
    case TWindowState::wsMaximized:
      w->setWindowState((w->windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
      break;
    case TWindowState::wsNormal:
      w->setWindowState(w->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
      break;
  }
}

void TForm::SetBorderStyle(TFormBorderStyle style) {
  borderStyle_ = style;
  applyWindowFlags();
}

void TForm::SetBorderIcons(unsigned icons) {
  borderIcons_ = icons;
  applyWindowFlags();
}

void TForm::applyWindowFlags() {
  FormNative& n = formNative(*this);
  QWidget* w = n.widget;
  if (!w) return;
  Qt::WindowFlags flags = Qt::Window;
  if (borderStyle_ == TFormBorderStyle::bsNone) {
    flags |= Qt::FramelessWindowHint;
  } else {
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (borderIcons_ & biSystemMenu) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    const bool dialogLike =
        borderStyle_ == TFormBorderStyle::bsDialog || borderStyle_ == TFormBorderStyle::bsToolWindow;
    if ((borderIcons_ & biMinimize) && !dialogLike) flags |= Qt::WindowMinimizeButtonHint;
    if ((borderIcons_ & biMaximize) && !dialogLike) flags |= Qt::WindowMaximizeButtonHint;
  }
  const bool wasVisible = w->isVisible();
  if (w->windowFlags() != flags) {
    w->setWindowFlags(flags);
    if (wasVisible) w->show();
  }
  // A single or dialog border has a fixed size.
  const bool fixedSize = borderStyle_ != TFormBorderStyle::bsSizeable && borderStyle_ != TFormBorderStyle::bsNone;
  if (fixedSize) {
    w->setFixedSize(w->size());
  } else {
    w->setMinimumSize(0, 0);
    w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  }
}

void TForm::SetVisible(bool visible) {
  FormNative& n = formNative(*this);
  if (Loading()) {
    // The layout's value: applied once the form is created.
    visibleAfterLoad_ = visible;
    n.visible = visible;
    return;
  }
  QWidget* w = n.widget;
  if (!w) return;
  if (visible) {
    if (w->isVisible()) return;
    if (OnShow) {
      const TNotifyEvent handler = OnShow;
      handler(this);
    }
    n.visible = true;
    w->show();
    // WORKAROUND: with no window manager (Xvfb) showing alone never activates
    // the window; ask for it, as the desktop does for a program's window.
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) w->raise();
    w->activateWindow();
    // Like a shown window on the desktop the program was built for, the form
    // is active when Show returns: its activation handler has run.
    setActive(true);
  } else {
    n.visible = false;
    if (!w->isVisible()) return;
    if (w->windowState() & Qt::WindowMinimized) {
      // WORKAROUND: Qt maps a window again when its minimised state is taken
      // away, hidden or not, and the window manager then shows it. Take the
      // state away while the window is still there, so it goes for good and
      // comes back in normal state.
      minimizing_ = true;
      w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
      minimizing_ = false;
    }
    w->hide();
    setActive(false);
  }
}

void TForm::setActive(bool active) {
  if (active == active_) return;
  active_ = active;
  Guarded(this, [&] { SendMessageA(Handle(), WM_ACTIVATE, active ? WA_ACTIVE : WA_INACTIVE, 0); });
}

void TForm::Close() {
  TCloseAction action = TCloseAction::caHide;
  if (OnClose) {
    const TCloseEvent handler = OnClose;
    handler(this, action);
  }
  if (action == TCloseAction::caNone) return;
  const bool isMain = Application && Application->MainForm() == this;
  switch (action) {
    case TCloseAction::caMinimize:
      minimize();
      break;
    case TCloseAction::caFree:
    case TCloseAction::caHide:
      SetVisible(false);
      break;
    case TCloseAction::caNone:
      break;
  }
  if (isMain) {
    Application->Terminate();
  } else if (action == TCloseAction::caFree) {
    // After the handler that closed it has returned.
    QTimer::singleShot(0, native().widget.data(), [this] { delete this; });
  }
}

void TForm::LoadLayout(const std::function<void()>& readLayout) {
  ReadState();
  readLayout();
  // Each part finishes loading in the order it was created, the form first.
  const std::vector<TComponent*> parts = Components();
  Loaded();
  for (TComponent* c : parts)
    if (c->Loading()) c->Loaded();
  Fire(OnCreate, this);
  if (visibleAfterLoad_) Guarded(this, [&] { SetVisible(true); });
}

void TForm::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case WM_SYSCOMMAND:
      WMSysCommand(Message);
      break;
    case WM_ACTIVATE:
      if ((Message.WParam & 0xFFFF) != WA_INACTIVE) Fire(OnActivate, this);
      Message.Result = 0;
      break;
    default:
      DefaultHandler(Message);
      break;
  }
}

void TForm::WMSysCommand(TMessage& Message) { DefaultHandler(Message); }

void TForm::DefaultHandler(TMessage& Message) {
  Message.Result = 0;
  QWidget* w = native().widget;
  if (!w) return;
  if (Message.Msg == WM_CLOSE) {
    Close();
  } else if (Message.Msg == WM_SYSCOMMAND) {
    switch (Message.WParam & 0xFFF0) {
      case SC_CLOSE:
        Close();
        break;
      case SC_MINIMIZE:
        minimize();
        break;
      case SC_MAXIMIZE:
        if (borderIcons_ & biMaximize) SetWindowState(TWindowState::wsMaximized);
        break;
      case SC_RESTORE:
        SetWindowState(TWindowState::wsNormal);
        break;
      default:
        break;
    }
  }
}

void TForm::minimize() {
  minimizeDone_ = true;
  QWidget* w = native().widget;
  if (!w || (w->windowState() & Qt::WindowMinimized)) return;
  minimizing_ = true;
  w->setWindowState(w->windowState() | Qt::WindowMinimized);
  minimizing_ = false;
}

void TForm::desktopMinimized() {
  QWidget* w = native().widget;
  if (!w || !(w->windowState() & Qt::WindowMinimized)) return;
  minimizeDone_ = false;
  Guarded(this, [&] { SendMessageA(Handle(), WM_SYSCOMMAND, SC_MINIMIZE, 0); });
  if (minimizeDone_ || !native().widget) return;
  // The procedure kept the window from minimising (it may have hidden it
  // instead): take the minimised state back, so that the next showing is a
  // normal one.
  minimizing_ = true;
  w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
  minimizing_ = false;
}
