#include "platform/clipboard/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <memory>
#include <utility>

#include "platform/clipboard/clipboard_content.h"
#include "platform/clipboard/wayland_clipboard.h"
#include "platform/clipboard/x11_clipboard_reader.h"

namespace {

HWND& chainHead() {
  static HWND head = nullptr;
  return head;
}

// What the latest change held, as far as it has been read.
ClipboardContent& current() {
  static ClipboardContent content;
  return content;
}

// On a Wayland desktop the compositor mirrors a copy to the other side (a
// Wayland copy into X, an X copy into Wayland while the X program has the
// focus): each copy is published once, by the side that read it first.
void publishFrom(platform::clipboard::ClipboardSide side, ClipboardContent content) {
  if (platform::clipboard::RepeatsOtherSide(side, content)) return;
  PublishClipboardChange(std::move(content));
}

QClipboard* desktopClipboard() {
  return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

// Which clipboard the desktop has (X11, which also covers XWayland, or this
// process's own when offscreen) does not change during a run: it is decided
// once, the first time it is needed with the application object in place.
bool onX11() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
  static const bool x11 = QGuiApplication::platformName() == QLatin1String("xcb");
  return x11;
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
  const bool x11 = onX11();
  QObject::connect(clipboard, &QClipboard::dataChanged, QCoreApplication::instance(), [x11] {
    // On X11 the owner is another program that may answer late or never: it
    // is asked off the GUI thread, and the chain hears of the change once its
    // content is known.
    if (platform::clipboard::XClipboardChangeIsWaylands()) return;
    if (x11 && platform::clipboard::ReadX11Clipboard(
                   [](ClipboardContent c) { publishFrom(platform::clipboard::ClipboardSide::X11, std::move(c)); }))
      return;
    // Elsewhere (offscreen) the clipboard lives in this process and answers at once.
    ClipboardContent content;
    if (QClipboard* c = desktopClipboard())
      if (const QMimeData* data = c->mimeData(QClipboard::Clipboard)) {
        const QStringList formats = data->formats();
        std::vector<std::string> types;
        for (const QString& f : formats) types.push_back(f.toStdString());
        if (!IsFileCopy(types) && data->hasText()) content = TextContent(data->text().toStdString());
      }
    PublishClipboardChange(std::move(content));
  });
  platform::clipboard::WatchWaylandClipboard(
      [](ClipboardContent c) { publishFrom(platform::clipboard::ClipboardSide::Wayland, std::move(c)); });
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

void PublishClipboardChange(ClipboardContent content) {
  const bool takenOver = content.takenOver;
  current() = std::move(content);
  if (takenOver) return;
  if (HWND head = chainHead()) SendMessageA(head, WM_DRAWCLIPBOARD, 0, 0);
}

bool TClipboard::HasFormat(UINT format) const { return format == CF_TEXT && current().hasText; }

std::string TClipboard::AsText() const {
  const ClipboardContent& c = current();
  return c.hasText && c.text ? *c.text : std::string();
}

SharedText TClipboard::AsSharedText() const {
  const ClipboardContent& c = current();
  if (c.hasText && c.text) return c.text;
  static const SharedText none = std::make_shared<const std::string>();
  return none;
}

void TClipboard::SetAsText(const std::string& text) {
  QClipboard* clipboard = desktopClipboard();
  if (!clipboard) return;
  // Known at once, before the change has gone round.
  current() = TextContent(text);
  clipboard->setText(QString::fromStdString(text), QClipboard::Clipboard);
}

TClipboard& Clipboard() {
  static TClipboard clipboard;
  return clipboard;
}

namespace platform::clipboard {

void ReadPrimarySelection(std::function<void(const std::string&)> done) {
  auto finish = [done = std::move(done)](ClipboardContent c) {
    static const std::string none;
    done(c.hasText && c.text ? *c.text : none);
  };
  const bool x11 = onX11();
  // On a Wayland desktop the compositor keeps an X program's highlight to X
  // while no X window has the focus, and neither side says which came last:
  // the Wayland side's text comes first, else X's.
  if (x11 && (ReadWaylandPrimary(finish) || ReadX11Primary(finish))) return;
  // Elsewhere (offscreen) the selection, where there is one, lives in this
  // process and answers at once.
  ClipboardContent content;
  if (QClipboard* c = desktopClipboard(); c && c->supportsSelection())
    if (const QMimeData* data = c->mimeData(QClipboard::Selection)) {
      std::vector<std::string> types;
      for (const QString& f : data->formats()) types.push_back(f.toStdString());
      if (!IsFileCopy(types) && data->hasText()) content = TextContent(data->text().toStdString());
    }
  platform::PostToGuiThread(
      [finish = std::move(finish), content = std::move(content)]() mutable { finish(std::move(content)); });
}

}  // namespace platform::clipboard
