/*
 * Sees the application's events through an event filter and acts when a QMenu is shown. The filter
 * records the menu's place and captions at once, but leaves choosing or closing to a zero timer.
 * It returns false throughout, so the menu still gets its events.
 */
#include "tests/support/popups.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QTimer>

namespace testing_support {

struct PopupWatcher::Filter : QObject {
  std::string choose;
  std::vector<OpenedPopup> opened;

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Show) return false;
    auto* menu = qobject_cast<QMenu*>(watched);
    if (!menu) return false;
    OpenedPopup seen;
    seen.x = menu->pos().x();
    seen.y = menu->pos().y();
    QAction* target = nullptr;
    for (QAction* action : menu->actions()) {
      if (action->isSeparator()) continue;
      seen.captions.push_back(action->text().toStdString());
      // The whole text must match, any mnemonic ampersand included; of several equal captions the
      // last is chosen.
      if (!choose.empty() && action->text().toStdString() == choose) target = action;
    }
    opened.push_back(std::move(seen));
    // After the menu's own event loop has started.
    QPointer<QMenu> guard(menu);
    QTimer::singleShot(0, menu, [guard, target] {
      if (!guard) return;
      if (target) {
        guard->setActiveAction(target);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(guard, &enter);  // chooses and closes
      } else {
        // Also reached when no item has the wanted caption, so a menu run with exec() still
        // returns to its caller.
        guard->close();
      }
    });
    return false;
  }
};

PopupWatcher::PopupWatcher(std::string choose) : filter_(std::make_unique<Filter>()) {
  filter_->choose = std::move(choose);
  // Without an application object no filter is installed and Opened() stays empty.
  if (qApp) qApp->installEventFilter(filter_.get());
}

PopupWatcher::~PopupWatcher() {
  if (qApp) qApp->removeEventFilter(filter_.get());
}

const std::vector<OpenedPopup>& PopupWatcher::Opened() const { return filter_->opened; }

}  // namespace testing_support
