// The pointer's position and the double-click time, over Qt.

#include <QGuiApplication>
#include <QCursor>
#include <QStyleHints>

#include "platform/win/winapi.h"

BOOL GetCursorPos(POINT* point) {
  if (!point || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return 0;
  const QPoint p = QCursor::pos();
  point->x = p.x();
  point->y = p.y();
  return 1;
}

UINT GetDoubleClickTime() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return 500;
  return static_cast<UINT>(QGuiApplication::styleHints()->mouseDoubleClickInterval());
}
