#include "platform/win/toplevel.h"

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QByteArray>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/win/window_table.h"
#include "platform/x11/xcb_helpers.h"

namespace {

using platform::win::FindWindow;
using platform::win::FindWindowByNative;

// --- The desktop connection ----------------------------------------------------
// A connection of our own rather than the toolkit's: the running instance's
// window is brought forward after the toolkit has closed its connection.
// Deliberately never closed or destroyed (static destruction order).

struct Desktop {
  xcb_connection_t* conn = nullptr;
  xcb_window_t root = XCB_NONE;
  std::map<std::string, xcb_atom_t> atoms;
};

Desktop* desktop() {
  static Desktop* d = [] {
    auto* d = new Desktop;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return d;
    xcb_connection_t* conn = xcb_connect(display, nullptr);
    if (xcb_connection_has_error(conn)) {
      xcb_disconnect(conn);
      return d;
    }
    d->conn = conn;
    d->root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
    return d;
  }();
  return d->conn ? d : nullptr;
}

// Errors of requests on our own connection arrive as events nobody reads.
void drainEvents(xcb_connection_t* conn) {
  while (xcb_generic_event_t* e = xcb_poll_for_event(conn)) std::free(e);
}

xcb_atom_t atom(Desktop& d, const char* name) {
  auto it = d.atoms.find(name);
  if (it != d.atoms.end()) return it->second;
  return d.atoms[name] = platform::x11::InternAtom(d.conn, name);
}

// The bytes of a window property, or empty.
std::string property(Desktop& d, xcb_window_t window, xcb_atom_t prop, xcb_atom_t type) {
  if (prop == XCB_NONE) return {};
  auto p = platform::x11::ReadProperty(d.conn, window, prop, type, 4096);
  if (!p || p->type == XCB_NONE || p->format != 8) return {};
  return std::move(p->bytes);
}

// A 32-bit property's first value (a window or a number), or 0.
std::uint32_t cardinal(Desktop& d, xcb_window_t window, const char* name, xcb_atom_t type) {
  const auto p = platform::x11::ReadProperty(d.conn, window, atom(d, name), type, 1);
  return p ? p->FirstWord() : 0;
}

bool viewable(Desktop& d, xcb_window_t window) {
  bool result = false;
  if (auto* reply = xcb_get_window_attributes_reply(d.conn, xcb_get_window_attributes(d.conn, window), nullptr)) {
    result = reply->map_state == XCB_MAP_STATE_VIEWABLE && !reply->override_redirect;
    std::free(reply);
  }
  return result;
}

bool windowManagerRuns(Desktop& d) {
  const xcb_window_t check = cardinal(d, d.root, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW);
  return check != XCB_NONE && cardinal(d, check, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW) == check;
}

std::vector<xcb_window_t> children(Desktop& d, xcb_window_t window) {
  std::vector<xcb_window_t> result;
  if (auto* reply = xcb_query_tree_reply(d.conn, xcb_query_tree(d.conn, window), nullptr)) {
    const xcb_window_t* c = xcb_query_tree_children(reply);
    result.assign(c, c + xcb_query_tree_children_length(reply));
    std::free(reply);
  }
  return result;
}

// The programs' top-level windows, bottom of the stack first. A window
// manager reparents every mapped client into a frame of its own; a client is
// the window that carries WM_STATE. Hidden windows stay children of the root.
std::vector<xcb_window_t> topLevelWindows(Desktop& d) {
  const xcb_atom_t wmState = atom(d, "WM_STATE");
  const std::vector<xcb_window_t> top = children(d, d.root);
  // Whether a window carries WM_STATE; asked for every window first.
  auto ask = [&](xcb_window_t w) { return platform::x11::RequestProperty(d.conn, w, wmState, XCB_ATOM_ANY, 0); };
  auto hasState = [&](xcb_get_property_cookie_t request) {
    const auto p = platform::x11::TakeProperty(d.conn, request);
    return p && p->type != XCB_NONE;
  };
  std::vector<xcb_get_property_cookie_t> cookies;
  cookies.reserve(top.size());
  for (xcb_window_t w : top) cookies.push_back(ask(w));
  std::vector<xcb_window_t> result;
  for (std::size_t i = 0; i < top.size(); ++i) {
    xcb_window_t client = top[i];
    if (!hasState(cookies[i])) {
      for (xcb_window_t inner : children(d, top[i]))
        if (hasState(ask(inner))) {
          client = inner;
          break;
        }
    }
    result.push_back(client);
  }
  drainEvents(d.conn);
  return result;
}

// --- Handles of other programs' windows -----------------------------------------

struct Foreign {
  std::map<xcb_window_t, HWND> byWindow;
  std::map<HWND, xcb_window_t> byHandle;
};

Foreign& foreign() {
  static Foreign* f = new Foreign;  // needed while the program ends: never destroyed
  return *f;
}

xcb_window_t foreignWindow(HWND wnd) {
  auto it = foreign().byHandle.find(wnd);
  return it == foreign().byHandle.end() ? XCB_NONE : it->second;
}

QWidget* localWidget(HWND wnd) {
  auto* info = FindWindow(wnd);
  if (!info || !info->native || !qApp) return nullptr;
  QWidget* candidate = static_cast<QWidget*>(info->native);
  // Compare without touching: the native object need not be a widget.
  return QApplication::allWidgets().contains(candidate) ? candidate : nullptr;
}

bool isApplicationWindow(HWND wnd) {
  auto* info = FindWindow(wnd);
  return info && info->className == "TApplication";
}

// This process's window for an X window, or a handle for another program's.
HWND handleFor(xcb_window_t window) {
  if (qApp) {
    if (QWidget* widget = QWidget::find(static_cast<WId>(window)))
      if (HWND own = FindWindowByNative(widget)) return own;
  }
  Foreign& f = foreign();
  auto it = f.byWindow.find(window);
  if (it != f.byWindow.end()) return it->second;
  HWND wnd = platform::win::CreateWindowHandle(
      platform::win::MakeProcedure([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; }),
      platform::win::WindowInfo{});
  f.byWindow[window] = wnd;
  f.byHandle[wnd] = window;
  return wnd;
}

// --- This process's windows ----------------------------------------------------

QPointer<QWidget>& lastActiveWidget() {
  static QPointer<QWidget> last;
  return last;
}

bool isForm(QWidget* w) {
  const Qt::WindowType type = w->windowType();
  return w->isWindow() && w->isVisible() && type != Qt::Popup && type != Qt::ToolTip && FindWindowByNative(w);
}

// The form that was active last and is still shown, or the first shown one.
QWidget* lastActiveForm() {
  if (QWidget* last = lastActiveWidget(); last && isForm(last)) return last;
  if (QWidget* active = QApplication::activeWindow(); active && isForm(active)) return active;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (isForm(w)) return w;
  return nullptr;
}

void bringForward(QWidget* widget) {
  if (widget->isMinimized()) widget->showNormal();
  widget->raise();
  widget->activateWindow();
  // WORKAROUND: with no window manager Qt sets the focus with the time of the
  // last event it saw, and the X server ignores a focus change older than the
  // last one (the user's click into another program). Set it as of now.
  Desktop* d = desktop();
  if (d && !windowManagerRuns(*d) && widget->testAttribute(Qt::WA_WState_Created)) {
    const auto window = static_cast<xcb_window_t>(widget->winId());
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(d->conn, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    xcb_set_input_focus(d->conn, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
    xcb_flush(d->conn);
    drainEvents(d->conn);
  }
}

std::function<HWND()>& showWhenHidden() {
  static std::function<HWND()> show;
  return show;
}

// Shows what the application shows when it is asked forward with no form in
// sight (its main form); that window, or null when there is none.
QWidget* showMainForm() {
  const auto& show = showWhenHidden();
  HWND wnd = show ? show() : nullptr;
  return wnd ? localWidget(wnd) : nullptr;
}

const char* const ActivateMessage = "_QUILLTALK_ACTIVATE";

// A later start of the program asks this one, the running instance, to bring
// a window forward: the desktop has no window manager to do it.
class ActivationFilter : public QAbstractNativeEventFilter {
 public:
  explicit ActivationFilter(xcb_atom_t message) : message_(message) {}
  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    if (eventType != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
    auto* client = reinterpret_cast<xcb_client_message_event_t*>(event);
    if (client->type != message_ || client->format != 32) return false;
    const xcb_window_t target = client->window;
    // Not from inside the toolkit's event handling: raising and activating
    // talk to the desktop again.
    QMetaObject::invokeMethod(
        qApp,
        [target] {
          QWidget* widget = QWidget::find(static_cast<WId>(target));
          if (!widget) return;
          HWND wnd = FindWindowByNative(widget);
          if (wnd && isApplicationWindow(wnd)) {
            widget = lastActiveForm();
            // A later start asks for the program: with every window hidden
            // (in the tray), that is the main window, shown again.
            if (!widget) widget = showMainForm();
          }
          if (widget && widget->isVisible()) bringForward(widget);
        },
        Qt::QueuedConnection);
    return true;
  }

 private:
  xcb_atom_t message_;
};

void installActivationFilter() {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!app) return;
  QObject::connect(app, &QApplication::focusChanged, app, [](QWidget*, QWidget* now) {
    if (now && now->window() && FindWindowByNative(now->window())) lastActiveWidget() = now->window();
  });
  if (Desktop* d = desktop()) {
    // Never destroyed: the event dispatcher may be gone by the time static
    // objects are, and removing the filter then would touch it.
    static auto* filter = new ActivationFilter(atom(*d, ActivateMessage));
    app->installNativeEventFilter(filter);
  }
}

// Runs while the application object is still being built, when it is not yet
// a widget application and has no event dispatcher: finish from the event loop.
void scheduleActivationFilter() {
  QMetaObject::invokeMethod(QCoreApplication::instance(), installActivationFilter, Qt::QueuedConnection);
}

Q_COREAPP_STARTUP_FUNCTION(scheduleActivationFilter)

int copyText(const std::string& text, char* buffer, int maxCount) {
  if (!buffer || maxCount < 1) return 0;
  const std::size_t n = std::min(text.size(), static_cast<std::size_t>(maxCount - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

void sendClientMessage(Desktop& d, xcb_window_t destination, std::uint32_t eventMask, xcb_window_t window,
                       xcb_atom_t type, std::uint32_t data0) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = type;
  event.data.data32[0] = data0;
  event.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(d.conn, 0, destination, eventMask, reinterpret_cast<const char*>(&event));
}

}  // namespace

BOOL EnumWindows(WNDENUMPROC callback, LPARAM lParam) {
  Desktop* d = desktop();
  if (!d || !callback) return 0;
  std::vector<xcb_window_t> windows = topLevelWindows(*d);
  for (auto it = windows.rbegin(); it != windows.rend(); ++it)
    if (!callback(handleFor(*it), lParam)) break;
  return 1;
}

int GetClassNameA(HWND wnd, char* buffer, int maxCount) {
  if (xcb_window_t window = foreignWindow(wnd)) {
    Desktop* d = desktop();
    if (!d) return copyText({}, buffer, maxCount);
    // WM_CLASS holds the instance name and the class name, each ending in a zero.
    const std::string wmClass = property(*d, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    const std::size_t split = wmClass.find('\0');
    std::string name = split == std::string::npos ? std::string() : wmClass.substr(split + 1);
    name = name.substr(0, name.find('\0'));
    return copyText(name, buffer, maxCount);
  }
  auto* info = FindWindow(wnd);
  return copyText(info ? info->className : std::string(), buffer, maxCount);
}

int GetWindowTextA(HWND wnd, char* buffer, int maxCount) {
  if (xcb_window_t window = foreignWindow(wnd)) {
    Desktop* d = desktop();
    if (!d) return copyText({}, buffer, maxCount);
    std::string title = property(*d, window, atom(*d, "_NET_WM_NAME"), atom(*d, "UTF8_STRING"));
    if (title.empty()) title = property(*d, window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY);
    return copyText(title, buffer, maxCount);
  }
  if (QWidget* widget = localWidget(wnd)) return copyText(widget->windowTitle().toStdString(), buffer, maxCount);
  auto* info = FindWindow(wnd);
  return copyText(info ? info->text : std::string(), buffer, maxCount);
}

HWND GetLastActivePopup(HWND wnd) {
  if (xcb_window_t window = foreignWindow(wnd)) {
    Desktop* d = desktop();
    if (!d || viewable(*d, window)) return wnd;
    // Another program's hidden window: its program's topmost shown window.
    // Toolkits mark every window of one program with the same client leader.
    const xcb_window_t leader = cardinal(*d, window, "WM_CLIENT_LEADER", XCB_ATOM_WINDOW);
    const std::uint32_t pid = cardinal(*d, window, "_NET_WM_PID", XCB_ATOM_CARDINAL);
    if (leader == XCB_NONE && pid == 0) return wnd;
    std::vector<xcb_window_t> windows = topLevelWindows(*d);
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
      if (*it == window || !viewable(*d, *it)) continue;
      const bool same = leader != XCB_NONE ? cardinal(*d, *it, "WM_CLIENT_LEADER", XCB_ATOM_WINDOW) == leader
                                           : cardinal(*d, *it, "_NET_WM_PID", XCB_ATOM_CARDINAL) == pid;
      if (same) return handleFor(*it);
    }
    return wnd;
  }
  if (!FindWindow(wnd)) return nullptr;
  if (isApplicationWindow(wnd))
    if (QWidget* form = lastActiveForm())
      if (HWND formWnd = FindWindowByNative(form)) return formWnd;
  return wnd;
}

BOOL SetForegroundWindow(HWND wnd) {
  // Another program's window first: this also runs while the program ends,
  // when the window table may already be gone.
  if (xcb_window_t window = foreignWindow(wnd)) {
    Desktop* d = desktop();
    if (!d) return 0;
    if (viewable(*d, window) && windowManagerRuns(*d)) {
      // Source indication 2: a pager-like request on the user's behalf, which
      // window managers honour without focus-stealing checks.
      sendClientMessage(*d, d->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY, window,
                        atom(*d, "_NET_ACTIVE_WINDOW"), 2);
    } else {
      // An event mask of 0 sends the message to the program that made the window.
      sendClientMessage(*d, window, 0, window, atom(*d, ActivateMessage), window);
    }
    xcb_flush(d->conn);
    drainEvents(d->conn);
    return 1;
  }
  if (!FindWindow(wnd)) return 0;
  QWidget* widget = localWidget(wnd);
  if (widget && isApplicationWindow(wnd)) {
    widget = lastActiveForm();
    if (!widget) widget = showMainForm();
  }
  if (widget && widget->isVisible()) bringForward(widget);
  return 1;
}

void platform::win::SetShowWhenHidden(std::function<HWND()> show) { showWhenHidden() = std::move(show); }
