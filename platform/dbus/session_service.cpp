/*
 * Finds the session bus, then tells over that connection whether a named service is running, can
 * be started on demand, or is absent.
 */
#include "platform/dbus/session_service.h"

#include <unistd.h>

#include <QDBusConnectionInterface>
#include <cstdlib>
#include <string>

namespace platform::dbus {

std::optional<QDBusConnection> SessionBus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // Checked before Qt connects, because with neither in place the D-Bus library could launch a bus
  // itself.
  if (!(address && *address) && !(runtime && *runtime && ::access((std::string(runtime) + "/bus").c_str(), F_OK) == 0))
    return std::nullopt;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()) return std::nullopt;
  return bus;
}

ServiceState SessionService(const QDBusConnection& bus, const QString& name) {
  if (!bus.interface()) return ServiceState::kAbsent;
  // Asked first, since a running service can be activatable too. If the list below cannot be
  // fetched, it is empty and the answer is kAbsent.
  if (bus.interface()->isServiceRegistered(name)) return ServiceState::kRunning;
  // Desktops start their portals and notification servers on demand.
  return bus.interface()->activatableServiceNames().value().contains(name) ? ServiceState::kStartable
                                                                           : ServiceState::kAbsent;
}

}  // namespace platform::dbus
