// The desktop's tray behind Shell_NotifyIconA. A StatusNotifierItem host on the
// session bus shows the icons where the desktop runs one (KDE Plasma, GNOME
// with its AppIndicator extension); an XEmbed tray (QSystemTrayIcon) shows
// them otherwise. Both kinds of host are watched, so that the program hears
// when one ends or a new one starts, and each icon moves to the host there is.

#include <xcb/xcb.h>

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "platform/forms/icon_handles.h"
#include "platform/shell/shell.h"
#include "platform/shell/status_notifier.h"
#include "platform/x11/xcb_helpers.h"

namespace platform::shell {
namespace {

// The XEmbed tray host of the screen: whoever owns the selection
// _NET_SYSTEM_TRAY_S<screen>. A new host announces itself with a MANAGER
// message to the root window; a host that ends takes its selection window with
// it. Both arrive as events on a connection of our own, so nothing is asked
// again and again.
class TrayHostWatch {
 public:
  explicit TrayHostWatch(std::function<void(bool)> changed) : changed_(std::move(changed)) {
    const x11::Connection x = x11::Connect();
    if (!x.connection) return;
    conn_ = x.connection;
    root_ = x.root;
    const std::string trayName = "_NET_SYSTEM_TRAY_S" + std::to_string(x.screen);
    const auto [selection, manager] = x11::InternAtoms(conn_, {trayName, "MANAGER"});
    selection_ = selection;
    manager_ = manager;
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(conn_, root_, XCB_CW_EVENT_MASK, &mask);
    owner_ = followOwner();
    notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(conn_), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { readEvents(); });
    readEvents();
  }
  ~TrayHostWatch() {
    notifier_.reset();
    if (conn_) xcb_disconnect(conn_);
  }
  bool watching() const { return conn_ != nullptr; }
  bool available() const { return owner_ != XCB_NONE; }

 private:
  // The selection's owner now, watched so that its end is heard.
  xcb_window_t followOwner() {
    xcb_window_t owner = XCB_NONE;
    if (auto* reply = xcb_get_selection_owner_reply(conn_, xcb_get_selection_owner(conn_, selection_), nullptr)) {
      owner = reply->owner;
      std::free(reply);
    }
    if (owner != XCB_NONE) {
      const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
      xcb_change_window_attributes(conn_, owner, XCB_CW_EVENT_MASK, &mask);
    }
    xcb_flush(conn_);
    return owner;
  }

  void readEvents() {
    while (conn_) {
      bool check = false;
      while (xcb_generic_event_t* e = xcb_poll_for_event(conn_)) {
        const std::uint8_t type = e->response_type & 0x7f;
        if (type == XCB_CLIENT_MESSAGE) {
          auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
          if (m->type == manager_ && m->format == 32 && m->data.data32[1] == selection_) check = true;
        } else if (type == XCB_DESTROY_NOTIFY) {
          if (reinterpret_cast<xcb_destroy_notify_event_t*>(e)->window == owner_) check = true;
        }
        std::free(e);
      }
      if (!check) return;
      // The owner's replies may have brought more events: look again.
      const xcb_window_t owner = followOwner();
      if (owner == owner_) continue;
      owner_ = owner;
      const bool available = owner != XCB_NONE;
      // Posted: the handler may stop the watch.
      platform::PostToGuiThread([changed = changed_, available] { changed(available); });
    }
  }

  std::function<void(bool)> changed_;
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = XCB_NONE;
  xcb_atom_t selection_ = XCB_ATOM_NONE;
  xcb_atom_t manager_ = XCB_ATOM_NONE;
  xcb_window_t owner_ = XCB_NONE;
  std::unique_ptr<QSocketNotifier> notifier_;
};

class DesktopTray final : public TrayService {
 public:
  using Key = std::pair<HWND, UINT>;

  BOOL NotifyIcon(UINT message, const NOTIFYICONDATAA& data) override {
    if (data.cbSize != NOTIFYICONDATAA_V1_SIZE) return 0;
    // QSystemTrayIcon is a widget-module class: it needs the widget application.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return 0;
    const Key key{data.hWnd, data.uID};
    auto it = icons_.find(key);
    switch (message) {
      case NIM_ADD: {
        if (it != icons_.end()) return 0;
        Icon& icon = icons_[key];
        apply(icon, data);
        show(key, icon);
        return 1;
      }
      case NIM_MODIFY:
        if (it == icons_.end()) return 0;
        apply(it->second, data);
        return 1;
      case NIM_DELETE:
        if (it == icons_.end()) return 0;
        hide(it->second);
        icons_.erase(it);
        return 1;
      default:
        return 0;
    }
  }

  std::optional<IconRect> Place(const Key& key) const {
    auto it = icons_.find(key);
    if (it == icons_.end() || !it->second.native) return std::nullopt;
    const QRect r = it->second.native->geometry();
    if (r.isEmpty()) return std::nullopt;
    return IconRect{r.x(), r.y(), r.width(), r.height()};
  }

  bool Available() override {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
    return busHost() || QSystemTrayIcon::isSystemTrayAvailable();
  }

  void SetChangeHandler(std::function<void(bool)> changed) {
    xembed_.reset();
    changed_ = std::move(changed);
    if (!changed_ || !qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    busHost();
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    xembed_ = std::make_unique<TrayHostWatch>([this](bool) { report(); });
    if (!xembed_->watching()) xembed_.reset();
  }

 private:
  struct Icon {
    QPointer<QSystemTrayIcon> native;           // on an XEmbed tray
    std::unique_ptr<StatusNotifierIcon> onBus;  // on a StatusNotifierItem host
    bool reports = false;                       // NIF_MESSAGE was given
    UINT callbackMessage = 0;
    QIcon image;
    QString tip;
  };

  // Whether a StatusNotifierItem host shows icons now; the watch starts with
  // the first question.
  bool busHost() {
    if (!busWatch_)
      busWatch_ = std::make_unique<StatusNotifierHostWatch>([this](bool) {
        // Posted: the watch is answering a bus message now.
        platform::PostToGuiThread([this] {
          for (auto& [key, icon] : icons_) {
            hide(icon);
            show(key, icon);
          }
          report();
        });
      });
    return busWatch_->available();
  }

  void report() {
    if (!changed_) return;
    const bool available = busHost() || (xembed_ && xembed_->available());
    // Posted: the handler may stop the watches.
    platform::PostToGuiThread([changed = changed_, available] { changed(available); });
  }

  void show(const Key& key, Icon& icon) {
    if (busHost()) {
      icon.onBus = std::make_unique<StatusNotifierIcon>(
          [this, key](StatusNotifierIcon::Click click, int x, int y) { clickedAt(key, click, x, y); });
      icon.onBus->setIcon(icon.image);
      icon.onBus->setToolTip(icon.tip);
      return;
    }
    // Parented to the application so that an icon still shown at exit goes
    // with the application, not after it.
    icon.native = new QSystemTrayIcon(qApp);
    QObject::connect(icon.native, &QSystemTrayIcon::activated, icon.native,
                     [this, key](QSystemTrayIcon::ActivationReason reason) { activated(key, reason); });
    icon.native->setIcon(icon.image);
    icon.native->setToolTip(icon.tip);
    icon.native->show();
  }

  static void hide(Icon& icon) {
    if (icon.native) {
      icon.native->hide();
      delete icon.native.data();
    }
    icon.onBus.reset();
  }

  static void apply(Icon& icon, const NOTIFYICONDATAA& data) {
    if (data.uFlags & NIF_MESSAGE) {
      icon.reports = true;
      icon.callbackMessage = data.uCallbackMessage;
    }
    if (data.uFlags & NIF_ICON) {
      icon.image = platform::forms::IconFromHandle(data.hIcon);
      if (icon.native) icon.native->setIcon(icon.image);
      if (icon.onBus) icon.onBus->setIcon(icon.image);
    }
    if (data.uFlags & NIF_TIP) {
      icon.tip = QString::fromStdString(TipText(data));
      if (icon.native) icon.native->setToolTip(icon.tip);
      if (icon.onBus) icon.onBus->setToolTip(icon.tip);
    }
  }

  // A click the StatusNotifierItem host reported, with its place: the menu
  // opens there, not where the X server last saw the pointer.
  void clickedAt(const Key& key, StatusNotifierIcon::Click click, int x, int y) {
    auto it = icons_.find(key);
    if (it == icons_.end() || !it->second.reports) return;
    const HWND wnd = key.first;
    const UINT id = key.second;
    const UINT msg = it->second.callbackMessage;
    const LPARAM down = click == StatusNotifierIcon::Click::Primary     ? WM_LBUTTONDOWN
                        : click == StatusNotifierIcon::Click::Secondary ? WM_MBUTTONDOWN
                                                                        : WM_RBUTTONDOWN;
    // Sent, not posted: the icon hands clicks over one at a time, each once
    // the one before has been handled (its menu closed).
    platform::ScopedPointerPosition at(x, y);
    SendMessageA(wnd, msg, id, down);
    if (IsWindow(wnd)) SendMessageA(wnd, msg, id, down + 1);  // the button's release
  }

  void activated(const Key& key, QSystemTrayIcon::ActivationReason reason) {
    auto it = icons_.find(key);
    if (it == icons_.end() || !it->second.reports) return;
    const Icon& icon = it->second;
    const HWND wnd = key.first;
    const UINT id = key.second;
    const UINT msg = icon.callbackMessage;
    auto post = [wnd, id, msg](LPARAM mouseMessage) { PostMessageA(wnd, msg, id, mouseMessage); };
    switch (reason) {
      case QSystemTrayIcon::Trigger:
        platform::PostToGuiThread([post] {
          post(WM_LBUTTONDOWN);
          post(WM_LBUTTONUP);
        });
        break;
      case QSystemTrayIcon::DoubleClick:
        // The tray host reports the second press of a double click as a
        // double click only, so this pair follows the first click's pair.
        platform::PostToGuiThread([post] {
          post(WM_LBUTTONDBLCLK);
          post(WM_LBUTTONUP);
        });
        break;
      case QSystemTrayIcon::Context:
        platform::PostToGuiThread([post] {
          post(WM_RBUTTONDOWN);
          post(WM_RBUTTONUP);
        });
        break;
      case QSystemTrayIcon::MiddleClick:
        platform::PostToGuiThread([post] {
          post(WM_MBUTTONDOWN);
          post(WM_MBUTTONUP);
        });
        break;
      default:
        break;
    }
  }

  std::map<Key, Icon> icons_;
  std::function<void(bool)> changed_;
  std::unique_ptr<StatusNotifierHostWatch> busWatch_;
  std::unique_ptr<TrayHostWatch> xembed_;
};

}  // namespace

namespace {
DesktopTray& desktopTray() {
  // Lives for the whole run; its icons belong to the application object.
  static DesktopTray* tray = new DesktopTray;
  return *tray;
}
}  // namespace

TrayService& DesktopTrayService() { return desktopTray(); }

void SetTrayChangeHandler(std::function<void(bool available)> changed) {
  desktopTray().SetChangeHandler(std::move(changed));
}

std::optional<IconRect> DesktopIconRect(HWND wnd, UINT id) { return desktopTray().Place({wnd, id}); }

}  // namespace platform::shell
