// The StatusNotifierItem tray over Qt's D-Bus module. The icon is an object of
// our own on the bus, not Qt's tray icon: Qt's drops the place of the click
// that the host gives, so its menu opened wherever the X server last saw the
// pointer.

#include "platform/shell/status_notifier.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QGuiApplication>
#include <QImage>
#include <QElapsedTimer>
#include <QMutex>
#include <QTimer>
#include <QtEndian>
#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/win/winapi.h"

namespace platform::shell::sni {

// The image of an icon as the host takes it: ARGB32 pixels in network byte
// order, one entry per size.
struct IconPixmap {
  qint32 width = 0;
  qint32 height = 0;
  QByteArray argb;
};
using IconPixmaps = QList<IconPixmap>;

struct ToolTip {
  QString iconName;
  IconPixmaps pixmaps;
  QString title;
  QString text;
};

QDBusArgument& operator<<(QDBusArgument& a, const IconPixmap& p) {
  a.beginStructure();
  a << p.width << p.height << p.argb;
  a.endStructure();
  return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, IconPixmap& p) {
  a.beginStructure();
  a >> p.width >> p.height >> p.argb;
  a.endStructure();
  return a;
}
QDBusArgument& operator<<(QDBusArgument& a, const ToolTip& t) {
  a.beginStructure();
  a << t.iconName << t.pixmaps << t.title << t.text;
  a.endStructure();
  return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, ToolTip& t) {
  a.beginStructure();
  a >> t.iconName >> t.pixmaps >> t.title >> t.text;
  a.endStructure();
  return a;
}

}  // namespace platform::shell::sni

Q_DECLARE_METATYPE(platform::shell::sni::IconPixmap)
Q_DECLARE_METATYPE(platform::shell::sni::ToolTip)

namespace platform::shell {
namespace {

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kItem = QStringLiteral("org.kde.StatusNotifierItem");
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kBus = QStringLiteral("org.freedesktop.DBus");
const QString kBusPath = QStringLiteral("/org/freedesktop/DBus");
constexpr unsigned kDoNotQueue = 4;  // RequestName's DBUS_NAME_FLAG_DO_NOT_QUEUE

void registerTypes() {
  static const bool registered = [] {
    qDBusRegisterMetaType<sni::IconPixmap>();
    qDBusRegisterMetaType<sni::IconPixmaps>();
    qDBusRegisterMetaType<sni::ToolTip>();
    return true;
  }();
  (void)registered;
}

QDBusMessage hostQuestion() {
  QDBusMessage m = QDBusMessage::createMethodCall(kWatcher, kWatcherPath, kProperties, QStringLiteral("Get"));
  m << kWatcher << QStringLiteral("IsStatusNotifierHostRegistered");
  return m;
}

bool hostAnswer(const QDBusMessage& reply) {
  return reply.type() == QDBusMessage::ReplyMessage &&
         reply.arguments().value(0).value<QDBusVariant>().variant().toBool();
}

// A watcher that is there but did not answer in time (KDE's answers its first
// call only once it has loaded its modules: 16.8 s measured).
bool answeredLate(const QDBusMessage& reply) {
  return reply.type() == QDBusMessage::ErrorMessage &&
         (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
          reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.Timeout"));
}

// A watcher that answers late is asked again after this, twice as long each
// time up to the longest, for as long as the last figure.
constexpr int kFirstAskAgainMs = 1000;
constexpr int kLongestAskAgainMs = 16000;
constexpr qint64 kAskAgainForMs = 180000;

sni::IconPixmaps pixmapsOf(const QIcon& icon) {
  sni::IconPixmaps out;
  QList<QSize> sizes = icon.availableSizes();
  if (sizes.isEmpty() && !icon.isNull()) sizes = {QSize(32, 32)};
  for (const QSize& size : sizes) {
    const QImage image = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
    if (image.isNull()) continue;
    sni::IconPixmap p{image.width(), image.height(), {}};
    p.argb.resize(static_cast<qsizetype>(image.width()) * image.height() * 4);
    auto* to = reinterpret_cast<quint32*>(p.argb.data());
    for (int y = 0; y < image.height(); ++y) {
      const auto* from = reinterpret_cast<const quint32*>(image.constScanLine(y));
      for (int x = 0; x < image.width(); ++x) *to++ = qToBigEndian(from[x]);
    }
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace

// --- The host watch -----------------------------------------------------------------

class StatusNotifierHostWatch::Impl : public QObject {
  Q_OBJECT

 public:
  explicit Impl(std::function<void(bool)> changed) : changed_(std::move(changed)), bus_(QDBusConnection::sessionBus()) {
    if (!bus_.isConnected()) return;
    auto* names = new QDBusServiceWatcher(kWatcher, bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(names, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString& oldOwner, const QString& newOwner) {
              if (newOwner.isEmpty())
                settle(false, false);
              else
                ask(!oldOwner.isEmpty());
            });
    for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
      bus_.connect(kWatcher, kWatcherPath, kWatcher, QString::fromLatin1(signal), this, SLOT(hostChanged()));
    bus_.connect(kWatcher, kWatcherPath, kProperties, QStringLiteral("PropertiesChanged"), this, SLOT(hostChanged()));
    // Waited for: whether the window hides at start depends on it. A watcher
    // that does not answer within a second counts as none until it does.
    const QDBusMessage reply = bus_.call(hostQuestion(), QDBus::Block, 1000);
    available_ = hostAnswer(reply);
    if (answeredLate(reply)) askAgainLater();
  }

  bool available() const { return available_; }

 private slots:
  void hostChanged() { ask(false); }

 private:
  // Asks the watcher again; only the latest question's answer counts.
  void ask(bool restarted) {
    const int asked = ++asked_;
    auto* call = new QDBusPendingCallWatcher(bus_.asyncCall(hostQuestion(), 2000), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this, call, asked, restarted] {
      call->deleteLater();
      if (asked != asked_) return;
      if (answeredLate(call->reply())) return askAgainLater();
      lateSince_.invalidate();
      askAgainMs_ = kFirstAskAgainMs;
      settle(hostAnswer(call->reply()), restarted);
    });
  }

  // The watcher is busy: asked again a little later, for a few minutes.
  void askAgainLater() {
    if (!lateSince_.isValid()) lateSince_.start();
    if (lateSince_.elapsed() > kAskAgainForMs) return;
    const int asked = asked_;
    QTimer::singleShot(askAgainMs_, this, [this, asked] {
      if (asked == asked_) ask(false);
    });
    askAgainMs_ = std::min(askAgainMs_ * 2, kLongestAskAgainMs);
  }

  void settle(bool available, bool restarted) {
    if (available == available_ && !restarted) return;
    available_ = available;
    changed_(available);
  }

  std::function<void(bool)> changed_;
  QDBusConnection bus_;
  bool available_ = false;
  int asked_ = 0;
  QElapsedTimer lateSince_;
  int askAgainMs_ = kFirstAskAgainMs;
};

StatusNotifierHostWatch::StatusNotifierHostWatch(std::function<void(bool)> changed)
    : impl_(std::make_unique<Impl>(std::move(changed))) {}
StatusNotifierHostWatch::~StatusNotifierHostWatch() = default;
bool StatusNotifierHostWatch::available() const { return impl_->available(); }

// --- One icon -----------------------------------------------------------------------

namespace {

// The clicks the host reported, waiting for the GUI thread. A click opens the
// menu, whose own event loop runs until the user closes it: a click handled
// from inside it would open the menu again inside that, one level deeper for
// each click another program sends. So clicks are taken one at a time, each
// from the event loop after the one before it, and one that comes while a
// click is being handled (its menu open) goes to that click: it is dropped.
// Only a few wait; more that come meanwhile are dropped as well, so that a
// program calling without end costs neither memory nor time.
class ClickQueue : public std::enable_shared_from_this<ClickQueue> {
 public:
  using Click = StatusNotifierIcon::Click;
  explicit ClickQueue(std::function<void(Click, int, int)> clicked) : clicked_(std::move(clicked)) {}

  // Any thread.
  void add(Click click, int x, int y) {
    std::lock_guard lock(mutex_);
    if (waiting_.size() < kMaxWaiting) waiting_.push_back({click, x, y});
    postLocked();
  }

 private:
  struct Waiting {
    Click click;
    int x, y;
  };
  static constexpr std::size_t kMaxWaiting = 4;

  // One turn of the event loop takes one click.
  void postLocked() {
    if (posted_ || waiting_.empty()) return;
    posted_ = true;
    platform::PostToGuiThread([self = shared_from_this()] { self->takeOne(); });
  }

  void takeOne() {
    Waiting next{};
    {
      std::lock_guard lock(mutex_);
      posted_ = false;
      if (handling_) {
        waiting_.clear();
        return;
      }
      if (waiting_.empty()) return;
      next = waiting_.front();
      waiting_.pop_front();
      postLocked();
    }
    handling_ = true;
    struct Done {
      ClickQueue* queue;
      ~Done() { queue->handling_ = false; }
    } done{this};
    clicked_(next.click, next.x, next.y);
  }

  const std::function<void(Click, int, int)> clicked_;
  std::mutex mutex_;
  std::deque<Waiting> waiting_;
  bool posted_ = false;
  bool handling_ = false;  // GUI thread only
};

}  // namespace

class StatusNotifierIcon::Impl : public QDBusVirtualObject {
 public:
  explicit Impl(std::function<void(Click, int, int)> clicked)
      : clicks_(std::make_shared<ClickQueue>(std::move(clicked))),
        service_(QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(::getpid()).arg(++count_)),
        bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, service_)) {
    registerTypes();
    if (!bus_.isConnected()) return;
    bus_.registerVirtualObject(kItemPath, this);
    // The name is asked for without waiting for the answer: the bus takes
    // a connection's messages in order, so it is ours by the time the
    // watcher, told below, asks for it.
    QDBusMessage name = QDBusMessage::createMethodCall(kBus, kBusPath, kBus, QStringLiteral("RequestName"));
    name << service_ << static_cast<uint>(kDoNotQueue);
    bus_.send(name);
    QDBusMessage hello =
        QDBusMessage::createMethodCall(kWatcher, kWatcherPath, kWatcher, QStringLiteral("RegisterStatusNotifierItem"));
    hello << service_;
    bus_.send(hello);
  }

  ~Impl() override {
    bus_.unregisterObject(kItemPath);
    // The connection is ours alone: closing it gives its name back, with no
    // call to wait for (a bus that is slow to answer would hold the end).
    QDBusConnection::disconnectFromBus(service_);
  }

  void setIcon(const QIcon& icon) {
    {
      QMutexLocker lock(&mutex_);
      pixmaps_ = pixmapsOf(icon);
    }
    announce("NewIcon");
  }

  void setToolTip(const QString& text) {
    {
      QMutexLocker lock(&mutex_);
      tip_ = text;
    }
    announce("NewToolTip");
  }

  QString introspect(const QString& path) const override {
    if (path != kItemPath) return {};
    return QStringLiteral(
        "<interface name=\"org.kde.StatusNotifierItem\">"
        "<property name=\"Category\" type=\"s\" access=\"read\"/>"
        "<property name=\"Id\" type=\"s\" access=\"read\"/>"
        "<property name=\"Title\" type=\"s\" access=\"read\"/>"
        "<property name=\"Status\" type=\"s\" access=\"read\"/>"
        "<property name=\"WindowId\" type=\"i\" access=\"read\"/>"
        "<property name=\"IconName\" type=\"s\" access=\"read\"/>"
        "<property name=\"IconPixmap\" type=\"a(iiay)\" access=\"read\"/>"
        "<property name=\"OverlayIconName\" type=\"s\" access=\"read\"/>"
        "<property name=\"OverlayIconPixmap\" type=\"a(iiay)\" access=\"read\"/>"
        "<property name=\"AttentionIconName\" type=\"s\" access=\"read\"/>"
        "<property name=\"AttentionIconPixmap\" type=\"a(iiay)\" access=\"read\"/>"
        "<property name=\"AttentionMovieName\" type=\"s\" access=\"read\"/>"
        "<property name=\"ToolTip\" type=\"(sa(iiay)ss)\" access=\"read\"/>"
        "<property name=\"ItemIsMenu\" type=\"b\" access=\"read\"/>"
        "<method name=\"ContextMenu\"><arg name=\"x\" type=\"i\" direction=\"in\"/>"
        "<arg name=\"y\" type=\"i\" direction=\"in\"/></method>"
        "<method name=\"Activate\"><arg name=\"x\" type=\"i\" direction=\"in\"/>"
        "<arg name=\"y\" type=\"i\" direction=\"in\"/></method>"
        "<method name=\"SecondaryActivate\"><arg name=\"x\" type=\"i\" direction=\"in\"/>"
        "<arg name=\"y\" type=\"i\" direction=\"in\"/></method>"
        "<method name=\"Scroll\"><arg name=\"delta\" type=\"i\" direction=\"in\"/>"
        "<arg name=\"orientation\" type=\"s\" direction=\"in\"/></method>"
        "<signal name=\"NewTitle\"/><signal name=\"NewIcon\"/><signal name=\"NewAttentionIcon\"/>"
        "<signal name=\"NewOverlayIcon\"/><signal name=\"NewToolTip\"/>"
        "<signal name=\"NewStatus\"><arg name=\"status\" type=\"s\"/></signal>"
        "</interface>");
  }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const QString member = message.member();
    const QList<QVariant> args = message.arguments();
    if (message.interface() == kProperties) {
      if (member == QLatin1String("Get") && args.size() == 2) {
        const QVariant value = property(args[1].toString());
        connection.send(value.isValid() ? message.createReply(QVariant::fromValue(QDBusVariant(value)))
                                        : message.createErrorReply(QDBusError::UnknownProperty, args[1].toString()));
        return true;
      }
      if (member == QLatin1String("GetAll")) {
        QVariantMap all;
        for (const char* name : {"Category", "Id", "Title", "Status", "WindowId", "IconName", "IconPixmap",
                                 "OverlayIconName", "OverlayIconPixmap", "AttentionIconName", "AttentionIconPixmap",
                                 "AttentionMovieName", "ToolTip", "ItemIsMenu"})
          all.insert(QString::fromLatin1(name), property(QString::fromLatin1(name)));
        connection.send(message.createReply(QVariant::fromValue(all)));
        return true;
      }
      return false;
    }
    if (!message.interface().isEmpty() && message.interface() != kItem) return false;
    std::optional<Click> click;
    if (member == QLatin1String("Activate"))
      click = Click::Primary;
    else if (member == QLatin1String("SecondaryActivate"))
      click = Click::Secondary;
    else if (member == QLatin1String("ContextMenu"))
      click = Click::Context;
    else if (member != QLatin1String("Scroll"))
      return false;
    connection.send(message.createReply());
    if (click) clicks_->add(*click, args.value(0).toInt(), args.value(1).toInt());
    return true;
  }

 private:
  QVariant property(const QString& name) const {
    QMutexLocker lock(&mutex_);
    if (name == QLatin1String("Category")) return QStringLiteral("ApplicationStatus");
    if (name == QLatin1String("Id")) return QCoreApplication::applicationName();
    if (name == QLatin1String("Title")) return QGuiApplication::applicationDisplayName();
    if (name == QLatin1String("Status")) return QStringLiteral("Active");
    if (name == QLatin1String("WindowId")) return 0;
    if (name == QLatin1String("ItemIsMenu")) return false;
    if (name == QLatin1String("IconPixmap")) return QVariant::fromValue(pixmaps_);
    if (name == QLatin1String("OverlayIconPixmap") || name == QLatin1String("AttentionIconPixmap"))
      return QVariant::fromValue(sni::IconPixmaps());
    if (name == QLatin1String("IconName") || name == QLatin1String("OverlayIconName") ||
        name == QLatin1String("AttentionIconName") || name == QLatin1String("AttentionMovieName"))
      return QString();
    if (name == QLatin1String("ToolTip")) return QVariant::fromValue(sni::ToolTip{QString(), {}, tip_, QString()});
    return {};
  }

  void announce(const char* signal) {
    if (bus_.isConnected()) bus_.send(QDBusMessage::createSignal(kItemPath, kItem, QString::fromLatin1(signal)));
  }

  static inline std::atomic<int> count_{0};
  // Shared with the clicks posted to the GUI thread, which may come after the
  // icon is gone.
  std::shared_ptr<ClickQueue> clicks_;
  QString service_;
  QDBusConnection bus_;
  mutable QMutex mutex_;
  sni::IconPixmaps pixmaps_;
  QString tip_;
};

StatusNotifierIcon::StatusNotifierIcon(std::function<void(Click, int, int)> clicked)
    : impl_(std::make_unique<Impl>(std::move(clicked))) {}
StatusNotifierIcon::~StatusNotifierIcon() = default;
void StatusNotifierIcon::setIcon(const QIcon& icon) { impl_->setIcon(icon); }
void StatusNotifierIcon::setToolTip(const QString& text) { impl_->setToolTip(text); }

}  // namespace platform::shell

#include "status_notifier.moc"
