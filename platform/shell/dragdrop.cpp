#include "platform/shell/dragdrop.h"

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/shell/drop_handles.h"
#include "platform/win/window_table.h"

namespace {

struct Drop {
  std::vector<std::string> files;
  POINT point;
  bool inClient = false;
};

struct Drops {
  std::uintptr_t next = 0x2000;
  std::map<std::uintptr_t, Drop> live;
};

Drops& drops() {
  static Drops d;
  return d;
}

Drop* findDrop(HDROP drop) {
  auto it = drops().live.find(reinterpret_cast<std::uintptr_t>(drop));
  return it == drops().live.end() ? nullptr : &it->second;
}

HDROP newDrop(Drop drop) {
  const std::uintptr_t id = drops().next += 4;
  drops().live.emplace(id, std::move(drop));
  return reinterpret_cast<HDROP>(id);
}

// The local files of a drop, as the bytes of their names. text/uri-list
// percent-encodes every byte of a name, so a name that is not UTF-8 comes
// through whole; read as QUrl text, such bytes would be lost.
std::vector<std::string> localFiles(const QMimeData* data) {
  std::vector<std::string> files;
  if (!data || !data->hasUrls()) return files;
  for (QByteArray line : data->data(QStringLiteral("text/uri-list")).split('\n')) {  // in its order
    line = line.trimmed();
    if (line.isEmpty() || line.startsWith('#') || !line.left(5).toLower().startsWith("file:")) continue;
    QByteArray path = line.mid(5);
    if (path.startsWith("//")) {  // file://host/path: this machine's files only
      const qsizetype slash = path.indexOf('/', 2);
      const QByteArray host = path.mid(2, slash < 0 ? -1 : slash - 2).toLower();
      if (slash < 0 || (!host.isEmpty() && host != "localhost")) continue;
      path = path.mid(slash);
    }
    if (const qsizetype end = path.indexOf('?'); end >= 0) path.truncate(end);
    if (const qsizetype end = path.indexOf('#'); end >= 0) path.truncate(end);
    if (path.startsWith('/')) files.push_back(QByteArray::fromPercentEncoding(path).toStdString());
  }
  return files;
}

// Watches the drag events of the whole application and takes those that carry
// local files onto a registered window or any of its children. Children that
// take drops of their own (the memo takes dragged text) still get every other
// drag.
class DropFilter : public QObject {
 public:
  struct Registration {
    HWND wnd = nullptr;
    bool hadAcceptDrops = false;
  };

  static DropFilter* instance(bool create) {
    static QPointer<DropFilter> filter;
    if (!filter && create && QCoreApplication::instance()) {
      filter = new DropFilter(QCoreApplication::instance());
      QCoreApplication::instance()->installEventFilter(filter);
    }
    return filter;
  }

  void add(QWidget* widget, HWND wnd) {
    auto [it, inserted] = registered_.try_emplace(widget);
    if (inserted) {
      it->second.hadAcceptDrops = widget->acceptDrops();
      connect(widget, &QObject::destroyed, this, [this, widget] { registered_.erase(widget); });
    }
    it->second.wnd = wnd;
    widget->setAcceptDrops(true);
  }

  void remove(QWidget* widget) {
    auto it = registered_.find(widget);
    if (it == registered_.end()) return;
    widget->setAcceptDrops(it->second.hadAcceptDrops);
    disconnect(widget, &QObject::destroyed, this, nullptr);
    registered_.erase(it);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) return false;
    if (registered_.empty() || !watched->isWidgetType()) return false;
    auto* receiver = static_cast<QWidget*>(watched);
    QWidget* target = receiver;
    auto reg = registered_.end();
    for (; target; target = target->parentWidget()) {
      reg = registered_.find(target);
      if (reg != registered_.end()) break;
      if (target->isWindow()) return false;
    }
    if (!target) return false;

    auto* dropEvent = static_cast<QDropEvent*>(event);
    std::vector<std::string> files = localFiles(dropEvent->mimeData());
    if (files.empty()) return false;  // not a file drag: the control's own business

    if (dropEvent->possibleActions() & Qt::CopyAction) dropEvent->setDropAction(Qt::CopyAction);
    dropEvent->accept();
    if (type != QEvent::Drop) return true;

    const QPoint local = receiver->mapTo(target, dropEvent->position().toPoint());
    Drop drop;
    drop.files = std::move(files);
    drop.point.x = local.x();
    drop.point.y = local.y();
    drop.inClient = target->rect().contains(local);
    const HDROP handle = newDrop(std::move(drop));
    const HWND wnd = reg->second.wnd;
    // Posted, as the desktop does: the program that dragged the files gets its
    // answer at once and does not wait while the files are read.
    platform::PostToGuiThread([wnd, handle] {
      if (IsWindow(wnd))
        SendMessageA(wnd, WM_DROPFILES, reinterpret_cast<WPARAM>(handle), 0);
      else
        DragFinish(handle);
    });
    return true;
  }

 private:
  using QObject::QObject;
  std::map<QWidget*, Registration> registered_;
};

}  // namespace

void DragAcceptFiles(HWND wnd, BOOL accept) {
  platform::win::WindowInfo* info = platform::win::FindWindow(wnd);
  if (!info || !info->native) return;
  auto* widget = static_cast<QWidget*>(info->native);
  if (accept) {
    if (DropFilter* filter = DropFilter::instance(true)) filter->add(widget, wnd);
  } else if (DropFilter* filter = DropFilter::instance(false)) {
    filter->remove(widget);
  }
}

UINT DragQueryFileA(HDROP drop, UINT index, char* buffer, UINT cch) {
  const Drop* d = findDrop(drop);
  if (!d) return 0;
  if (index == 0xFFFFFFFFu) return static_cast<UINT>(d->files.size());
  if (index >= d->files.size()) return 0;
  const std::string& name = d->files[index];
  if (!buffer) return static_cast<UINT>(name.size());
  if (cch == 0) return 0;
  const std::size_t n = std::min<std::size_t>(name.size(), cch - 1);
  std::memcpy(buffer, name.data(), n);
  buffer[n] = '\0';
  return static_cast<UINT>(n);
}

BOOL DragQueryPoint(HDROP drop, POINT* point) {
  const Drop* d = findDrop(drop);
  if (point) *point = d ? d->point : POINT{};
  return d && d->inClient;
}

void DragFinish(HDROP drop) { drops().live.erase(reinterpret_cast<std::uintptr_t>(drop)); }

namespace platform::shell {
std::size_t OpenDropCount() { return drops().live.size(); }
}  // namespace platform::shell
