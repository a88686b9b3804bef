// The desktop's tray behind Shell_NotifyIconA: one QSystemTrayIcon per shown
// icon. Qt picks the StatusNotifierItem host when the desktop runs one and an
// XEmbed tray otherwise.

#include <QApplication>
#include <QPointer>
#include <QSystemTrayIcon>
#include <map>
#include <memory>
#include <utility>

#include "platform/forms/icon_handles.h"
#include "platform/shell/shell.h"

namespace platform::shell {
namespace {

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
        // Parented to the application so that an icon still shown at exit goes
        // with the application, not after it.
        icon.native = new QSystemTrayIcon(qApp);
        QObject::connect(icon.native, &QSystemTrayIcon::activated, icon.native,
                         [this, key](QSystemTrayIcon::ActivationReason reason) { activated(key, reason); });
        apply(icon, data);
        icon.native->show();
        return 1;
      }
      case NIM_MODIFY:
        if (it == icons_.end()) return 0;
        apply(it->second, data);
        return 1;
      case NIM_DELETE:
        if (it == icons_.end()) return 0;
        if (it->second.native) {
          it->second.native->hide();
          delete it->second.native.data();
        }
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
    return qobject_cast<QApplication*>(QCoreApplication::instance()) && QSystemTrayIcon::isSystemTrayAvailable();
  }

 private:
  struct Icon {
    QPointer<QSystemTrayIcon> native;
    bool reports = false;  // NIF_MESSAGE was given
    UINT callbackMessage = 0;
  };

  static void apply(Icon& icon, const NOTIFYICONDATAA& data) {
    if (data.uFlags & NIF_MESSAGE) {
      icon.reports = true;
      icon.callbackMessage = data.uCallbackMessage;
    }
    if (!icon.native) return;
    if (data.uFlags & NIF_ICON) icon.native->setIcon(platform::forms::IconFromHandle(data.hIcon));
    if (data.uFlags & NIF_TIP) icon.native->setToolTip(QString::fromStdString(TipText(data)));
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

std::optional<IconRect> DesktopIconRect(HWND wnd, UINT id) { return desktopTray().Place({wnd, id}); }

}  // namespace platform::shell
