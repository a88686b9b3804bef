// Keys of the whole desktop on Wayland: the desktop's GlobalShortcuts portal
// (xdg-desktop-portal) on the session bus. The program asks for a session,
// binds its actions with its keys as preferred triggers (the desktop has the
// last word and may ask the user), and hears each press as the Activated
// signal. Everything runs on the GUI thread's event loop, asynchronously.
#include "platform/keys/portal_keys.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QKeySequence>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantMap>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "platform/dbus/session_service.h"

namespace {

const char* const kService = "org.freedesktop.portal.Desktop";
const char* const kPath = "/org/freedesktop/portal/desktop";
const char* const kShortcuts = "org.freedesktop.portal.GlobalShortcuts";
// The desktop file's id, which the portal knows the program by.
const char* const kAppId = "io.github.quilltalk.Quilltalk";

struct PortalShortcut {
  QString id;
  QVariantMap properties;
};

QDBusArgument& operator<<(QDBusArgument& a, const PortalShortcut& s) {
  a.beginStructure();
  a << s.id << s.properties;
  a.endStructure();
  return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, PortalShortcut& s) {
  a.beginStructure();
  a >> s.id >> s.properties;
  a.endStructure();
  return a;
}

}  // namespace

Q_DECLARE_METATYPE(PortalShortcut)

namespace platform::keys {
namespace {

// A key in the portal's trigger text: "CTRL+ALT+r".
QString triggerText(const std::string& key) {
  const QKeySequence sequence = QKeySequence::fromString(QString::fromStdString(key), QKeySequence::PortableText);
  if (sequence.isEmpty()) return {};
  const QKeyCombination c = sequence[0];
  QString text;
  if (c.keyboardModifiers() & Qt::ControlModifier) text += "CTRL+";
  if (c.keyboardModifiers() & Qt::AltModifier) text += "ALT+";
  if (c.keyboardModifiers() & Qt::ShiftModifier) text += "SHIFT+";
  if (c.keyboardModifiers() & Qt::MetaModifier) text += "LOGO+";
  return text + QKeySequence(c.key()).toString(QKeySequence::PortableText).toLower();
}

}  // namespace

// One request to the portal: the portal answers each call that asks the
// desktop something with a Response signal on a request object of its own,
// whose path the call's token makes known in advance. Each request listens on
// its own path only, and gives up after its time limit (a portal that never
// answers holds nothing).
class PortalRequest : public QObject {
  Q_OBJECT

 public:
  enum class Outcome { kDone, kRefused, kNoAnswer };
  using Done = std::function<void(Outcome, const QVariantMap&)>;

  PortalRequest(const QString& path, Done done, std::chrono::milliseconds limit, QObject* parent)
      : QObject(parent), done_(std::move(done)) {
    listenAt(path);
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { finish(Outcome::kNoAnswer, {}); });
    timer_.start(limit);
  }

  // The call itself failed (no such method, no portal): nothing will answer.
  void failed() { finish(Outcome::kRefused, {}); }

  // Older portals may make the request object elsewhere than the token says:
  // the path the call returned is heard too.
  void listenAt(const QString& path) {
    if (paths_.contains(path)) return;
    paths_.push_back(path);
    QDBusConnection::sessionBus().connect(kService, path, "org.freedesktop.portal.Request", "Response", this,
                                          SLOT(response(uint, QVariantMap)));
  }

 public slots:
  void response(uint code, const QVariantMap& results) {
    finish(code == 0 ? Outcome::kDone : Outcome::kRefused, results);
  }

 private:
  void finish(Outcome outcome, const QVariantMap& results) {
    if (!done_) return;
    timer_.stop();
    for (const QString& path : paths_)
      QDBusConnection::sessionBus().disconnect(kService, path, "org.freedesktop.portal.Request", "Response", this,
                                               SLOT(response(uint, QVariantMap)));
    auto done = std::move(done_);
    done_ = nullptr;
    deleteLater();
    done(outcome, results);
  }

  Done done_;
  QTimer timer_;
  QStringList paths_;
};

namespace {

// A token no other request or session of this process has had (the portal
// names request and session objects by them).
QString uniqueToken() {
  static unsigned next = 0;
  return QString("quilltalk_%1_%2").arg(::getpid()).arg(++next);
}

// How long the portal may take to make a session or list its shortcuts, and
// to bind them: binding may wait for the user to answer the desktop's question.
constexpr std::chrono::milliseconds kAnswerLimit{10000};
constexpr std::chrono::milliseconds kBindLimit{300000};
// A session that could not be made, or that the desktop closed, is made
// again after this, twice as long each time up to a minute.
constexpr std::chrono::milliseconds kFirstRetry{1000};
constexpr std::chrono::milliseconds kLastRetry{60000};

}  // namespace

// The program's shortcuts session: made with the shortcuts in its options
// (some desktops take them only there), then bound unless the desktop
// already holds them all (binding again makes some desktops open their
// shortcut settings), and made again when the desktop closes it.
class PortalSession : public QObject {
  Q_OBJECT

 public:
  PortalSession(std::vector<std::string> keys, std::vector<std::string> names, std::function<void(std::size_t)> pressed,
                bool bindAlways)
      : keys_(std::move(keys)), names_(std::move(names)), pressed_(std::move(pressed)), bindAlways_(bindAlways) {
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Where the portal asks a program outside a sandbox to name itself.
    QDBusMessage reg =
        QDBusMessage::createMethodCall(kService, kPath, "org.freedesktop.host.portal.Registry", "Register");
    reg << QString(kAppId) << QVariantMap();
    bus.asyncCall(reg);
    bus.connect(kService, kPath, kShortcuts, "Activated", this,
                SLOT(activated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, [this] { create(); });
    create();
  }
  ~PortalSession() override { close(); }

 public slots:
  void activated(const QDBusObjectPath& session, const QString& id, qulonglong, const QVariantMap&) {
    if (session_.isEmpty() || session.path() != session_ || !id.startsWith("action-")) return;
    bool ok = false;
    const std::size_t i = id.mid(7).toULong(&ok);
    if (ok && i < keys_.size() && pressed_) pressed_(i);
  }
  void closed(const QVariantMap&) {
    forget();
    again();
  }

 private:
  QList<PortalShortcut> shortcuts() const {
    QList<PortalShortcut> list;
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      QVariantMap properties{{"description", QString::fromStdString(i < names_.size() ? names_[i] : keys_[i])}};
      const QString trigger = triggerText(keys_[i]);
      if (!trigger.isEmpty()) properties.insert("preferred_trigger", trigger);
      list.push_back({QString("action-%1").arg(i), properties});
    }
    return list;
  }

  void create() {
    QVariantMap options{{"session_handle_token", uniqueToken()},
                        {"shortcuts", QVariant::fromValue(shortcuts())}};
    request("CreateSession", {}, options, kAnswerLimit, [this](PortalRequest::Outcome outcome, const QVariantMap& results) {
      if (outcome == PortalRequest::Outcome::kRefused) return;  // the desktop said no
      // A string in the portal's description; an object path in older portals.
      const QVariant handle = results.value("session_handle");
      const QString session =
          handle.canConvert<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path() : handle.toString();
      if (outcome == PortalRequest::Outcome::kNoAnswer || session.isEmpty()) return again();
      session_ = session;
      QDBusConnection::sessionBus().connect(kService, session_, "org.freedesktop.portal.Session", "Closed", this,
                                            SLOT(closed(QVariantMap)));
      list();
    });
  }

  void list() {
    request("ListShortcuts", {QVariant::fromValue(QDBusObjectPath(session_))}, {}, kAnswerLimit,
            [this](PortalRequest::Outcome outcome, const QVariantMap& results) {
              if (!bindAlways_ && outcome == PortalRequest::Outcome::kDone && holdsAll(results)) {
                retryDelay_ = kFirstRetry;
                return;
              }
              bind();
            });
  }

  // Whether the listed shortcuts are ours, all of them.
  bool holdsAll(const QVariantMap& results) const {
    QList<PortalShortcut> listed;
    const QVariant value = results.value("shortcuts");
    if (value.canConvert<QDBusArgument>()) value.value<QDBusArgument>() >> listed;
    QStringList ids;
    for (const PortalShortcut& s : listed) ids.push_back(s.id);
    for (const PortalShortcut& s : shortcuts())
      if (!ids.contains(s.id)) return false;
    return true;
  }

  void bind() {
    request("BindShortcuts",
            {QVariant::fromValue(QDBusObjectPath(session_)), QVariant::fromValue(shortcuts()), QString()}, {},
            kBindLimit, [this](PortalRequest::Outcome outcome, const QVariantMap&) {
              if (outcome == PortalRequest::Outcome::kDone) retryDelay_ = kFirstRetry;
            });
  }

  // A session of the same shortcuts, a little later.
  void again() {
    if (retry_.isActive()) return;
    retry_.start(retryDelay_);
    retryDelay_ = std::min(retryDelay_ * 2, kLastRetry);
  }

  void forget() {
    if (session_.isEmpty()) return;
    QDBusConnection::sessionBus().disconnect(kService, session_, "org.freedesktop.portal.Session", "Closed", this,
                                             SLOT(closed(QVariantMap)));
    session_.clear();
  }

  // Ends the session on the portal's side too (the shortcuts of a session
  // that is replaced stop there).
  void close() {
    if (session_.isEmpty()) return;
    QDBusConnection::sessionBus().asyncCall(
        QDBusMessage::createMethodCall(kService, session_, "org.freedesktop.portal.Session", "Close"));
    forget();
  }

  // Calls `method` with `arguments`, then the options with a token of its own,
  // and runs `done` once with what its request object answered, or with
  // kNoAnswer after `limit`.
  void request(const char* method, const QVariantList& arguments, QVariantMap options, std::chrono::milliseconds limit,
               PortalRequest::Done done) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString token = uniqueToken();
    QString sender = bus.baseService().mid(1);
    sender.replace('.', '_');
    auto* pending = new PortalRequest(QString("%1/request/%2/%3").arg(kPath, sender, token), std::move(done), limit, this);
    QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kShortcuts, method);
    for (const QVariant& a : arguments) m << a;
    options.insert("handle_token", token);
    m << options;
    QPointer<PortalRequest> guard(pending);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(m), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [guard](QDBusPendingCallWatcher* w) {
      const QDBusPendingReply<QDBusObjectPath> reply = *w;
      if (guard && reply.isValid()) guard->listenAt(reply.value().path());
      if (guard && reply.isError()) guard->failed();
      w->deleteLater();
    });
  }

  std::vector<std::string> keys_, names_;
  std::function<void(std::size_t)> pressed_;
  bool bindAlways_;
  QString session_;
  QTimer retry_;
  std::chrono::milliseconds retryDelay_ = kFirstRetry;
};

bool PortalOffersShortcuts() {
  const std::optional<QDBusConnection> bus = dbus::SessionBus();
  if (!bus) return false;
  // A portal that is not running yet is started by the bus for the question,
  // which takes a moment longer.
  const dbus::ServiceState portal = dbus::SessionService(*bus, kService);
  if (portal == dbus::ServiceState::kAbsent) return false;
  QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, "org.freedesktop.DBus.Properties", "Get");
  get << QString(kShortcuts) << QString("version");
  const QDBusMessage reply = bus->call(get, QDBus::Block, portal == dbus::ServiceState::kRunning ? 1000 : 5000);
  return reply.type() == QDBusMessage::ReplyMessage;
}

void BindPortalShortcuts(const std::vector<std::string>& keys, const std::vector<std::string>& names,
                         std::function<void(std::size_t)> pressed) {
  static std::unique_ptr<PortalSession> session;
  // A session binds once; new keys need a new session. At the start the
  // desktop may already hold the program's shortcuts from its last run; keys
  // the user changes since are bound whatever it holds.
  const bool first = !session;
  session.reset();
  session = std::make_unique<PortalSession>(keys, names, std::move(pressed), !first);
}

}  // namespace platform::keys

#include "portal_keys.moc"
