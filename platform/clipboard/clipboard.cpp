#include "platform/clipboard/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <utility>

#include "platform/clipboard/wayland_clipboard.h"

namespace {

HWND& chainHead() {
  static HWND head = nullptr;
  return head;
}

// The content of the latest change the Wayland watch reported; it answers for
// the clipboard until the X clipboard changes again.
struct WaylandContent {
  bool current = false;
  platform::clipboard::WaylandClipboardChange change;
};
WaylandContent& waylandContent() {
  static WaylandContent content;
  return content;
}

QClipboard* desktopClipboard() {
  return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

// Connects the desktop clipboard's change signal to the chain, once per
// application object.
void watchClipboard() {
  static QPointer<QClipboard> watched;
  QClipboard* clipboard = desktopClipboard();
  if (!clipboard || watched == clipboard) return;
  watched = clipboard;
  // dataChanged is the CLIPBOARD selection only; it fires for text, pictures,
  // the same text set again, and an owner that went away. Each one is a change
  // of content the chain hears of.
  QObject::connect(clipboard, &QClipboard::dataChanged, QCoreApplication::instance(), [] {
    // On a Wayland desktop each copy is heard once, from the side it was made on.
    if (platform::clipboard::XClipboardChangeIsWaylands()) return;
    waylandContent().current = false;
    if (HWND head = chainHead()) SendMessageA(head, WM_DRAWCLIPBOARD, 0, 0);
  });
  platform::clipboard::WatchWaylandClipboard([](platform::clipboard::WaylandClipboardChange change) {
    waylandContent() = {true, std::move(change)};
    if (HWND head = chainHead()) SendMessageA(head, WM_DRAWCLIPBOARD, 0, 0);
  });
}

}  // namespace

HWND SetClipboardViewer(HWND wnd) {
  if (!IsWindow(wnd)) return nullptr;
  watchClipboard();
  HWND former = chainHead();
  chainHead() = wnd;
  SendMessageA(wnd, WM_DRAWCLIPBOARD, 0, 0);
  return former;
}

BOOL ChangeClipboardChain(HWND remove, HWND next) {
  HWND& head = chainHead();
  if (!remove || !head) return 0;
  if (remove == head) {
    // The leaving window is the head: nobody holds it as the next member.
    head = next;
    return 0;
  }
  return static_cast<BOOL>(
      SendMessageA(head, WM_CHANGECBCHAIN, reinterpret_cast<WPARAM>(remove), reinterpret_cast<LPARAM>(next)));
}

bool TClipboard::HasFormat(UINT format) const {
  if (format != CF_TEXT) return false;
  if (waylandContent().current) return waylandContent().change.hasText;
  QClipboard* clipboard = desktopClipboard();
  if (!clipboard) return false;
  const QMimeData* data = clipboard->mimeData(QClipboard::Clipboard);
  return data && data->hasText();
}

std::string TClipboard::AsText() const {
  if (waylandContent().current) return waylandContent().change.text;
  QClipboard* clipboard = desktopClipboard();
  if (!clipboard) return {};
  std::string text = clipboard->text(QClipboard::Clipboard).toStdString();
  platform::clipboard::NoteXClipboardText(text);
  return text;
}

void TClipboard::SetAsText(const std::string& text) {
  if (QClipboard* clipboard = desktopClipboard())
    clipboard->setText(QString::fromStdString(text), QClipboard::Clipboard);
}

TClipboard& Clipboard() {
  static TClipboard clipboard;
  return clipboard;
}
