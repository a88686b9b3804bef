#pragma once
// Inside the platform only: the images behind HICON handles.

#include <QIcon>
#include <QPixmap>

#include "platform/win/winapi.h"

namespace platform::forms {
// A new handle for `pixmap`.
HICON CreateIconHandle(const QPixmap& pixmap);
void DestroyIconHandle(HICON icon);
// The image of a handle; a null pixmap for 0 or an unknown handle.
QPixmap PixmapFromHandle(HICON icon);
inline QIcon IconFromHandle(HICON icon) {
  const QPixmap p = PixmapFromHandle(icon);
  return p.isNull() ? QIcon() : QIcon(p);
}
}  // namespace platform::forms
