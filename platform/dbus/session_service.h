#pragma once
// Services on the desktop session's bus (the portal, the notification
// server): whether one is there to ask, without starting a bus for the
// question.

#include <QDBusConnection>
#include <QString>
#include <optional>

namespace platform::dbus {

// The session bus, when the session has one to find (its address in the
// environment, or the bus socket in the runtime folder) and it answers; none
// otherwise, and no bus is started for the question.
std::optional<QDBusConnection> SessionBus();

enum class ServiceState {
  kAbsent,     // neither running nor startable
  kRunning,    // has its name on the bus now
  kStartable,  // not running, but the bus starts it when it is first called
};
ServiceState SessionService(const QDBusConnection& bus, const QString& name);

}  // namespace platform::dbus
