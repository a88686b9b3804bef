/*
 * Plays the desktop's part inside the test's own process: clipboard content is set through Qt, and
 * a drop is a sequence of enter, move and drop events sent straight to a widget. Window handles
 * lead to their widgets through the platform's window table. TestWindow enters a bare widget in
 * that table, so that DropFiles can find it.
 */
#include "tests/support/clipdrop.h"

#include <QClipboard>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include "platform/shell/drop_handles.h"
#include "platform/win/window_table.h"

namespace testing_support {

void SetClipboardImage() {
  QImage image(8, 8, QImage::Format_RGB32);
  image.fill(Qt::red);
  QGuiApplication::clipboard()->setImage(image);
}

void ClearClipboard() { QGuiApplication::clipboard()->clear(); }

namespace {
QWidget* widgetOf(HWND wnd) {
  platform::win::WindowInfo* info = platform::win::FindWindow(wnd);
  return info ? static_cast<QWidget*>(info->native) : nullptr;
}
}  // namespace

bool DropFiles(HWND wnd, const std::vector<std::string>& files, int clientX, int clientY) {
  QWidget* top = widgetOf(wnd);
  if (!top) return false;
  const QPoint pos(clientX, clientY);
  // As the desktop does: the drag goes to the deepest widget under the point
  // that takes drops.
  QWidget* target = top->childAt(pos);
  // No child lies under the point: the window itself is then the only candidate, and the climb
  // below stops there at once.
  if (!target) target = top;
  while (target && !target->acceptDrops() && target != top) target = target->parentWidget();
  if (!target || !target->acceptDrops()) return false;
  // Drag events carry positions relative to the widget that gets them: for a child at (50, 40),
  // client point (60, 45) becomes (10, 5).
  const QPoint local = target->mapFrom(top, pos);

  QMimeData data;
  QList<QUrl> urls;
  for (const std::string& f : files) urls.append(QUrl::fromLocalFile(QFile::decodeName(f.c_str())));
  data.setUrls(urls);
  const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;

  QDragEnterEvent enter(local, actions, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &enter);
  // sendEvent returns after delivery, so the answer is known here; a refused enter ends the drag
  // with no move or drop.
  if (!enter.isAccepted()) return false;
  QDragMoveEvent move(local, actions, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &move);
  if (!move.isAccepted()) return false;
  QDropEvent drop(QPointF(local), actions, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &drop);
  return drop.isAccepted();
}

std::size_t OpenDrops() { return platform::shell::OpenDropCount(); }

bool AcceptsDrops(HWND wnd) {
  QWidget* w = widgetOf(wnd);
  return w && w->acceptDrops();
}

TestWindow::TestWindow(TWndMethod proc, int width, int height) {
  auto* widget = new QWidget;
  widget->resize(width, height);
  widget_ = widget;
  proc_ = MakeObjectInstance(std::move(proc));
  platform::win::WindowInfo info;
  info.className = "TestWindow";
  // widgetOf casts this pointer back to a QWidget.
  info.native = widget;
  wnd_ = platform::win::CreateWindowHandle(proc_, std::move(info));
}

TestWindow::~TestWindow() {
  // The handle goes first, while the procedure and widget it was made with still exist.
  platform::win::DestroyWindowHandle(wnd_);
  FreeObjectInstance(proc_);
  delete static_cast<QWidget*>(widget_);
}

}  // namespace testing_support
