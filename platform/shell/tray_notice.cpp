#include "platform/shell/tray_notice.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>
#include <optional>

#include "platform/dbus/session_service.h"
#include "platform/forms/native.h"
#include "platform/shell/shell.h"

namespace platform::shell {

const char* const kNoticeTitle = "Quilltalk のお知らせ";

namespace {

// A frame that goes away when clicked.
class NoticeWindow : public QFrame {
 public:
  NoticeWindow() : QFrame(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFrameShape(QFrame::Box);
    setWindowTitle(forms::Q(kNoticeTitle));
  }

 protected:
  void mousePressEvent(QMouseEvent*) override { close(); }
};

QPointer<NoticeWindow>& current() {
  static QPointer<NoticeWindow> window;
  return window;
}

// The icon's place once the tray host has given it one: a host that has not
// embedded the icon yet reports it at the screen's origin.
std::optional<IconRect> placedIcon(HWND wnd, UINT id) {
  const auto icon = DesktopIconRect(wnd, id);
  if (!icon || icon->width <= 0 || (icon->x == 0 && icon->y == 0)) return std::nullopt;
  return icon;
}

void showNotice(HWND wnd, UINT id, const std::string& text, int triesLeft) {
  if (!placedIcon(wnd, id) && triesLeft > 0 && TrayAvailable()) {
    QTimer::singleShot(200, qApp, [=] { showNotice(wnd, id, text, triesLeft - 1); });
    return;
  }
  if (current()) current()->close();
  auto* window = new NoticeWindow;
  current() = window;
  auto* label = new QLabel(forms::Q(text), window);
  label->setWordWrap(true);
  // The pages' font: the text is Japanese.
  TFont font;
  font.Name = "IPAPGothic";
  font.Height = 13;
  label->setFont(forms::QtFont(font));
  label->setMinimumWidth(260);
  label->setMaximumWidth(320);
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(10, 8, 10, 8);
  layout->addWidget(label);
  window->adjustSize();

  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  QPoint at(area.right() - window->width() - 4, area.top() + 4);
  if (const auto icon = placedIcon(wnd, id)) {
    // Below an icon in a panel at the top, above one at the bottom.
    const bool top = icon->y < area.center().y();
    at = QPoint(icon->x + icon->width / 2 - window->width() / 2,
                top ? icon->y + icon->height + 4 : icon->y - window->height() - 4);
  }
  at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - window->width())));
  at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - window->height())));
  window->move(at);
  // A class of its own: the notice is no window of the reader, and whatever
  // looks for the reader's windows (or its tray icon) passes it by.
  forms::SetWindowClass(window, "TrayNotice", "tray-notice");
  forms::SetLegacyWindowName(window, kNoticeTitle);
  window->show();
  QTimer::singleShot(10000, window, [window] { window->close(); });
}

}  // namespace

bool ShowDesktopNotice(const std::string& text) {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
  const std::optional<QDBusConnection> bus = dbus::SessionBus();
  const QString service = QStringLiteral("org.freedesktop.Notifications");
  if (!bus || dbus::SessionService(*bus, service) == dbus::ServiceState::kAbsent) return false;
  QDBusMessage notify =
      QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/Notifications"), service, "Notify");
  notify << QStringLiteral("Quilltalk") << 0u << QStringLiteral("io.github.quilltalk.Quilltalk")
         << QStringLiteral("Quilltalk") << forms::Q(text) << QStringList() << QVariantMap() << -1;
  bus->asyncCall(notify);
  return true;
}

void ShowTrayNotice(HWND wnd, UINT id, const std::string& text) {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  // At a start the tray host takes a moment to place the icon: the notice
  // waits for it up to two seconds, then stands at the screen's corner.
  showNotice(wnd, id, text, 10);
}

}  // namespace platform::shell
