#pragma once
// Inside the platform only: the StatusNotifierItem tray of KDE Plasma, GNOME's
// AppIndicator extension and the other desktops whose notification area is a
// host on the session bus rather than an XEmbed tray.
//
// The watcher org.kde.StatusNotifierWatcher takes the icons in and tells
// whether a host shows them. An icon is an object on the bus that the host
// asks for its image and tooltip and calls when it is clicked, with the
// place of the click.

#include <QIcon>
#include <QString>
#include <functional>
#include <memory>

namespace platform::shell {

// Whether the session bus has a watcher with a host registered, learned from
// the watcher's own announcements (its name coming and going, its host
// registered and unregistered signals, its property changes).
class StatusNotifierHostWatch {
 public:
  // `changed` is called on the GUI thread with the new answer whenever it
  // changes, and when another watcher takes the place of the last (its icons
  // must register again then).
  explicit StatusNotifierHostWatch(std::function<void(bool available)> changed);
  ~StatusNotifierHostWatch();
  StatusNotifierHostWatch(const StatusNotifierHostWatch&) = delete;
  StatusNotifierHostWatch& operator=(const StatusNotifierHostWatch&) = delete;

  bool available() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// One icon, registered with the watcher from its creation to its end.
class StatusNotifierIcon {
 public:
  enum class Click { Primary, Secondary, Context };
  // `clicked` is called on the GUI thread with the screen point the host gave,
  // one click at a time from the event loop: never from inside the handling
  // of an earlier click (whose menu may be open), and a click that comes
  // while one is handled is dropped.
  explicit StatusNotifierIcon(std::function<void(Click, int x, int y)> clicked);
  ~StatusNotifierIcon();
  StatusNotifierIcon(const StatusNotifierIcon&) = delete;
  StatusNotifierIcon& operator=(const StatusNotifierIcon&) = delete;

  void setIcon(const QIcon& icon);
  void setToolTip(const QString& text);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::shell
