/*
 * Keeps pixmaps in one table for the whole program and hands out HICON values that are keys into
 * it, not pointers. Icons and image lists own the handles they create and erase them when
 * destroyed. An icon calls OnChange only after its handle has been replaced.
 */
#include <QPixmap>
#include <map>

#include "platform/forms/forms.h"
#include "platform/forms/icon_handles.h"

namespace platform::forms {
namespace {
struct IconTable {
  std::uintptr_t next = 0x10;
  std::map<std::uintptr_t, QPixmap> images;
};
// Never destroyed: icons are still let go while the forms are destroyed at exit.
IconTable& icons() {
  static IconTable* t = new IconTable;
  return *t;
}
}  // namespace

HICON CreateIconHandle(const QPixmap& pixmap) {
  if (pixmap.isNull()) return nullptr;
  // The counter steps before use, so the first handle is 0x14 and the next 0x18; erasing an image
  // does not free its number.
  const std::uintptr_t id = icons().next += 4;
  icons().images[id] = pixmap;
  return reinterpret_cast<HICON>(id);
}

// Erasing an absent key does nothing, so a null handle is accepted.
void DestroyIconHandle(HICON icon) { icons().images.erase(reinterpret_cast<std::uintptr_t>(icon)); }

QPixmap PixmapFromHandle(HICON icon) {
  auto it = icons().images.find(reinterpret_cast<std::uintptr_t>(icon));
  return it == icons().images.end() ? QPixmap() : it->second;
}
}  // namespace platform::forms

using namespace platform::forms;

TIcon::TIcon() = default;

TIcon::~TIcon() { DestroyIconHandle(handle_); }

void TIcon::LoadFromXpm(const char* const* xpm) {
  DestroyIconHandle(handle_);
  handle_ = xpm ? CreateIconHandle(QPixmap(xpm)) : nullptr;
  if (OnChange) OnChange(this);
}

void TIcon::Assign(const TIcon* source) {
  // Assigning an icon to itself would erase the image before it is copied.
  if (source == this) return;
  DestroyIconHandle(handle_);
  // A separate handle, so either icon can go without the other losing its image.
  handle_ = source ? CreateIconHandle(PixmapFromHandle(source->handle_)) : nullptr;
  if (OnChange) OnChange(this);
}

void TIcon::ReleaseHandle() {
  DestroyIconHandle(handle_);
  handle_ = nullptr;
  if (OnChange) OnChange(this);
}

int TIcon::Width() const { return PixmapFromHandle(handle_).width(); }
int TIcon::Height() const { return PixmapFromHandle(handle_).height(); }

TImageList::TImageList(TComponent* AOwner) : TComponent(AOwner) {}

TImageList::~TImageList() {
  for (HICON icon : images_) DestroyIconHandle(icon);
}

int TImageList::AddXpm(const char* const* xpm) {
  // An image that fails to load still takes a slot, as a null handle.
  images_.push_back(CreateIconHandle(QPixmap(xpm)));
  return Count() - 1;
}

HICON TImageList::Image(int index) const {
  return index >= 0 && index < Count() ? images_[static_cast<std::size_t>(index)] : nullptr;
}
