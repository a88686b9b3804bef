// Popup menus over QMenu.

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QPointer>
#include <algorithm>

#include "platform/forms/icon_handles.h"
#include "platform/forms/native.h"

using namespace platform::forms;

// --- Menus --------------------------------------------------------------------------

TMenuItem::TMenuItem(TComponent* AOwner) : TComponent(AOwner) {}
TMenuItem::~TMenuItem() = default;

void TMenuItem::Click() { Fire(OnClick, this); }

TPopupMenu::TPopupMenu(TComponent* AOwner) : TComponent(AOwner) {}
TPopupMenu::~TPopupMenu() = default;

void TPopupMenu::Add(TMenuItem* item) {
  if (!item || std::find(items_.begin(), items_.end(), item) != items_.end()) return;
  items_.push_back(item);
  item->FreeNotification(this);
}

void TPopupMenu::SetImages(TImageList* images) {
  if (images_) RemoveFreeNotification(images_);
  images_ = images;
  if (images_) images_->FreeNotification(this);
}

void TPopupMenu::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation != TOperation::opRemove) return;
  if (AComponent == images_) images_ = nullptr;
  // Compared as components: an item being destroyed is no longer a TMenuItem
  // when its notice arrives, so it must not be cast down to one.
  std::erase_if(items_, [AComponent](TMenuItem* item) { return static_cast<TComponent*>(item) == AComponent; });
}

void TPopupMenu::Popup(int X, int Y) {
  if (!QCoreApplication::instance()) return;
  QMenu menu;
  std::vector<std::pair<QAction*, QPointer<QObject>>> actions;
  std::vector<TMenuItem*> shown;
  for (TMenuItem* item : items_) {
    if (item->Caption == "-") {
      menu.addSeparator();
      continue;
    }
    QAction* action = menu.addAction(Q(item->Caption));
    if (images_) action->setIcon(IconFromHandle(images_->Image(item->ImageIndex)));
    action->setCheckable(item->Checked);
    action->setChecked(item->Checked);
    action->setEnabled(item->Enabled);
    action->setData(static_cast<qulonglong>(shown.size()));
    shown.push_back(item);
  }
  // The menu's captions and check marks are read now; the click is handled
  // after the menu has closed, like a command from the menu.
  QAction* chosen = menu.exec(QPoint(X, Y));
  if (!chosen || !chosen->data().isValid()) return;
  const auto index = chosen->data().toULongLong();
  if (index >= shown.size()) return;
  TMenuItem* item = shown[index];
  // The item may have gone while the menu was open.
  if (std::find(items_.begin(), items_.end(), item) == items_.end()) return;
  item->Click();
}
