// The pointer's position and the double-click time, over Qt.

#include <QCursor>
#include <QGuiApplication>
#include <QStyleHints>
#include <QThread>
#include <atomic>
#include <utility>

#include "platform/win/winapi.h"

namespace {
const platform::ScopedPointerPosition* reportedPointer = nullptr;
}

platform::ScopedPointerPosition::ScopedPointerPosition(int x, int y)
    : previous_(std::exchange(reportedPointer, this)), point_{x, y} {}

platform::ScopedPointerPosition::~ScopedPointerPosition() { reportedPointer = previous_; }

BOOL GetCursorPos(POINT* point) {
  if (!point || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return 0;
  if (reportedPointer) {
    *point = reportedPointer->point_;
    return 1;
  }
  const QPoint p = QCursor::pos();
  point->x = p.x();
  point->y = p.y();
  return 1;
}

UINT GetDoubleClickTime() {
  // Workers ask too (a click's wait); they get the value the GUI thread read
  // last, so the style hints are only touched from the GUI thread once read.
  static std::atomic<int> lastRead{-1};
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app) return 500;
  if (QThread::currentThread() != app->thread() && lastRead >= 0) return static_cast<UINT>(lastRead.load());
  const int ms = QGuiApplication::styleHints()->mouseDoubleClickInterval();
  lastRead = ms;
  return static_cast<UINT>(ms);
}
