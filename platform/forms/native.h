#pragma once
// Inside the platform only: the Qt widgets behind the controls of forms.h, and
// the helpers the framework's files share.

#include <QFont>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>
#include <string>
#include <vector>

#include "platform/forms/forms.h"

namespace platform::forms {

inline QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
inline std::string S(const QString& s) { return s.toStdString(); }

// The font that stands in for a layout font on this desktop, at its pixel height.
QFont QtFont(const TFont& font);
// A layout colour (system colours included) as a Qt colour.
QColor QtColor(TColor color);

// Calls an event slot from the desktop's dispatch. An exception that leaves the
// handler goes to the application's error report; the dispatch goes on.
void Fire(const TNotifyEvent& event, TObject* sender);
// The same for any handler body.
template <class F>
void Guarded(TObject* sender, F&& body) {
  try {
    body();
  } catch (...) {
    HandleApplicationException(sender);
  }
}

// Starts tracking the program's own key state (GetKeyState). Idempotent.
void InstallKeyStateTracker();

// Marks the program's top-level X window as one the taskbar and the pager
// leave out (or takes the mark away again). Nothing on other platforms.
void SetSkipTaskbar(QWidget* window, bool skip);
// Sets the WM_CLASS class of a top-level X window (the instance name stays the
// program's unless one is given). Nothing on other platforms.
void SetWindowClass(QWidget* window, const char* className, const char* instanceName = nullptr);
// Sets the older WM_NAME title of a top-level X window as well.
void SetLegacyWindowName(QWidget* window, const std::string& title);
// True when the application's hidden window has the tool-window style.
bool ApplicationIsToolWindow();

}  // namespace platform::forms

// The native side of a control: its widget and the settings that Qt does not
// keep the way the layout gives them.
struct TControl::Native {
  explicit Native(QWidget* w) : widget(w) {}
  virtual ~Native();

  QPointer<QWidget> widget;
  TControl* control = nullptr;
  HWND handle = nullptr;
  WNDPROC ownProc = nullptr;  // the procedure the handle was made with

  std::string caption;
  bool ownFont = false;
  TFont font;
  bool ownColor = false;
  TColor color = clBtnFace;
  TAlign align = TAlign::alNone;
  int tabOrder = -1;
  std::string hint;
  bool showHint = true;
  bool visible = true;
  std::vector<TControl*> children;
  QObject* alignFilter = nullptr;

  // Where the children's widgets go.
  virtual QWidget* container() const { return widget; }
  // The part of the control that children aligned to its client area fill,
  // in the control's own coordinates.
  virtual QRect clientRect() const { return widget ? widget->rect() : QRect(); }
  virtual void applyCaption() {}
  // Sets the size of the inside of the control (of a window: without its
  // frame); a window of fixed size stays fixed at the new size.
  void resizeClient(int width, int height);
  // The control's parent changed; the base puts the widget inside the parent's
  // container.
  virtual void attach(TWinControl* parent);
  // Applies the hint as a tooltip when hints are shown.
  void applyHint();
  void applyAlign();
  void applyFont();
};
