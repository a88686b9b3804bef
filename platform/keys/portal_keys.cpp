// Keys of the whole desktop on Wayland: the desktop's GlobalShortcuts portal
// (xdg-desktop-portal) on the session bus. The program asks for a session,
// binds its actions with its keys as preferred triggers (the desktop has the
// last word and may ask the user), and hears each press as the Activated
// signal. Everything runs on the GUI thread's event loop, asynchronously.
#include "platform/keys/portal_keys.h"

#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QKeySequence>
#include <QObject>
#include <QVariantMap>
#include <cstdlib>
#include <map>
#include <memory>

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

class PortalSession : public QObject {
  Q_OBJECT

 public:
  PortalSession(std::vector<std::string> keys, std::vector<std::string> names, std::function<void(std::size_t)> pressed)
      : keys_(std::move(keys)), names_(std::move(names)), pressed_(std::move(pressed)) {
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
    request("CreateSession", [this](const QVariantMap& results) {
      // A string in the portal's description; an object path in older portals.
      const QVariant handle = results.value("session_handle");
      session_ = handle.canConvert<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path() : handle.toString();
      if (!session_.isEmpty()) bind();
    });
  }

  void bind() {
    QList<PortalShortcut> shortcuts;
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      QVariantMap properties{{"description", QString::fromStdString(i < names_.size() ? names_[i] : keys_[i])}};
      const QString trigger = triggerText(keys_[i]);
      if (!trigger.isEmpty()) properties.insert("preferred_trigger", trigger);
      shortcuts.push_back({QString("action-%1").arg(i), properties});
    }
    request("BindShortcuts", nullptr, [&](QDBusMessage& m) {
      m << QVariant::fromValue(QDBusObjectPath(session_)) << QVariant::fromValue(shortcuts) << QString();
    });
  }

 public slots:
  void activated(const QDBusObjectPath& session, const QString& id, qulonglong, const QVariantMap&) {
    if (session.path() != session_ || !id.startsWith("action-")) return;
    bool ok = false;
    const std::size_t i = id.mid(7).toULong(&ok);
    if (ok && i < keys_.size() && pressed_) pressed_(i);
  }
  void response(uint code, const QVariantMap& results) {
    auto done = std::move(responses_[sender_]);
    if (code == 0 && done) done(results);
  }

 private:
  // Calls `method` with a fresh request token (the arguments before the
  // options come from `arguments`) and runs `done` with the results of its
  // Response.
  void request(const char* method, std::function<void(const QVariantMap&)> done,
               const std::function<void(QDBusMessage&)>& arguments = nullptr) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString token = QString("quilltalk%1").arg(++tokens_);
    QString sender = bus.baseService().mid(1);
    sender.replace('.', '_');
    const QString path = QString("%1/request/%2/%3").arg(kPath, sender, token);
    sender_ = path;
    responses_[path] = std::move(done);
    bus.connect(kService, path, "org.freedesktop.portal.Request", "Response", this, SLOT(response(uint, QVariantMap)));
    QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kShortcuts, method);
    if (arguments) arguments(m);
    QVariantMap options{{"handle_token", token}};
    if (std::string(method) == "CreateSession") options.insert("session_handle_token", "quilltalk");
    m << options;
    bus.asyncCall(m);
  }

  std::vector<std::string> keys_, names_;
  std::function<void(std::size_t)> pressed_;
  QString session_;
  int tokens_ = 0;
  QString sender_;
  std::map<QString, std::function<void(const QVariantMap&)>> responses_;
};

bool PortalOffersShortcuts() {
  // Without a session bus to find, none is started for this question.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!(address && *address) && !(runtime && *runtime && ::access((std::string(runtime) + "/bus").c_str(), F_OK) == 0))
    return false;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()) return false;
  if (!bus.interface()->isServiceRegistered(kService)) return false;
  QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, "org.freedesktop.DBus.Properties", "Get");
  get << QString(kShortcuts) << QString("version");
  const QDBusMessage reply = bus.call(get, QDBus::Block, 1000);
  return reply.type() == QDBusMessage::ReplyMessage;
}

void BindPortalShortcuts(const std::vector<std::string>& keys, const std::vector<std::string>& names,
                         std::function<void(std::size_t)> pressed) {
  static std::unique_ptr<PortalSession> session;
  // A session binds once; new keys need a new session.
  session = std::make_unique<PortalSession>(keys, names, std::move(pressed));
}

}  // namespace platform::keys

#include "portal_keys.moc"
