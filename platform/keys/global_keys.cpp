// Global keys on X11: a connection of our own to the X server, on which each
// key is grabbed on the root window (with every NumLock and CapsLock state,
// since a grab matches its modifiers exactly), and a thread that waits for the
// presses and hands them to the GUI thread. A key that another client holds
// fails its grab with BadAccess, which each request is checked for.
#define XK_MISCELLANY
#define XK_LATIN1
#include "platform/keys/global_keys.h"

#include <X11/keysymdef.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QKeySequence>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/keys/portal_keys.h"
#include "platform/sync/poll_thread.h"
#include "platform/win/winapi.h"
#include "platform/x11/xcb_helpers.h"

namespace platform::keys {
namespace {

// "Super" is what the desktop calls the key the toolkit calls "Meta".
QString portableText(const std::string& text) {
  QString t = QString::fromStdString(text).trimmed();
  t.replace(QLatin1String("Super+"), QLatin1String("Meta+"), Qt::CaseInsensitive);
  return t;
}

std::optional<QKeyCombination> combination(const std::string& text) {
  const QKeySequence sequence = QKeySequence::fromString(portableText(text), QKeySequence::PortableText);
  if (sequence.count() != 1) return std::nullopt;
  const QKeyCombination c = sequence[0];
  const int key = c.key();
  if (key == 0 || key == Qt::Key_unknown || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Shift ||
      key == Qt::Key_Meta || key == Qt::Key_Super_L || key == Qt::Key_Super_R || key == Qt::Key_AltGr)
    return std::nullopt;
  return c;
}

// The X keysym of a key of the toolkit; 0 when there is none here.
std::uint32_t keysym(int key) {
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return static_cast<std::uint32_t>(key - Qt::Key_A + XK_a);
  if (key >= 0x20 && key <= 0xff) return static_cast<std::uint32_t>(key);  // Latin-1 keys are their keysyms
  if (key >= Qt::Key_F1 && key <= Qt::Key_F35) return static_cast<std::uint32_t>(key - Qt::Key_F1 + XK_F1);
  static const std::map<int, std::uint32_t> named = {
      {Qt::Key_Escape, XK_Escape},
      {Qt::Key_Tab, XK_Tab},
      {Qt::Key_Backspace, XK_BackSpace},
      {Qt::Key_Return, XK_Return},
      {Qt::Key_Enter, XK_KP_Enter},
      {Qt::Key_Insert, XK_Insert},
      {Qt::Key_Delete, XK_Delete},
      {Qt::Key_Pause, XK_Pause},
      {Qt::Key_Print, XK_Print},
      {Qt::Key_Home, XK_Home},
      {Qt::Key_End, XK_End},
      {Qt::Key_Left, XK_Left},
      {Qt::Key_Up, XK_Up},
      {Qt::Key_Right, XK_Right},
      {Qt::Key_Down, XK_Down},
      {Qt::Key_PageUp, XK_Page_Up},
      {Qt::Key_PageDown, XK_Page_Down},
      {Qt::Key_Menu, XK_Menu},
      {Qt::Key_ScrollLock, XK_Scroll_Lock},
  };
  const auto it = named.find(key);
  return it == named.end() ? 0 : it->second;
}

constexpr std::uint16_t kShift = XCB_MOD_MASK_SHIFT, kLock = XCB_MOD_MASK_LOCK, kControl = XCB_MOD_MASK_CONTROL,
                        kAlt = XCB_MOD_MASK_1, kSuper = XCB_MOD_MASK_4;

struct Grab {
  xcb_keycode_t code;
  std::uint16_t modifiers;  // without the lock states
  std::size_t index;
};

class Grabber {
 public:
  ~Grabber() {
    if (!connection_) return;
    thread_.Stop();
    xcb_disconnect(connection_);
  }

  bool start() {
    if (connection_) return true;
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return false;
    const x11::Connection x = x11::Connect();
    if (!x.connection) return false;
    root_ = x.root;
    connection_ = x.connection;
    // Without the thread no key would ever be seen: no keys rather than keys
    // that are grabbed and do nothing.
    if (!thread_.Start([this] { run(); })) {
      xcb_disconnect(connection_);
      connection_ = nullptr;
      return false;
    }
    return true;
  }

  std::vector<std::size_t> take(const std::vector<std::string>& keys, std::function<void(std::size_t)> pressed) {
    releaseAll();
    {
      std::lock_guard lock(mutex_);
      pressed_ = std::move(pressed);
    }
    std::vector<std::size_t> failed;
    readKeyboard();
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i].empty()) continue;
      if (!grab(keys[i], i)) failed.push_back(i);
    }
    return failed;
  }

  void releaseAll() {
    if (!connection_) return;
    std::lock_guard lock(mutex_);
    for (const Grab& g : grabs_)
      for (std::uint16_t locks : lockStates()) xcb_ungrab_key(connection_, g.code, root_, g.modifiers | locks);
    grabs_.clear();
    xcb_flush(connection_);
  }

 private:
  // The states of CapsLock and NumLock a key may be pressed in.
  std::vector<std::uint16_t> lockStates() const {
    return {0, kLock, numLock_, static_cast<std::uint16_t>(kLock | numLock_)};
  }

  // The keyboard's keycodes for each keysym, and which modifier NumLock is.
  void readKeyboard() {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    codes_.clear();
    auto* map = xcb_get_keyboard_mapping_reply(
        connection_,
        xcb_get_keyboard_mapping(connection_, setup->min_keycode,
                                 static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1)),
        nullptr);
    if (map) {
      const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
      const int per = map->keysyms_per_keycode;
      const int count = xcb_get_keyboard_mapping_keysyms_length(map);
      for (int i = 0; per > 0 && i < count; ++i)
        // The unshifted and shifted symbols of the first group.
        if (i % per < 2 && syms[i]) codes_.emplace(syms[i], static_cast<xcb_keycode_t>(setup->min_keycode + i / per));
      std::free(map);
    }
    numLock_ = XCB_MOD_MASK_2;
    const auto numLockCode = codes_.find(XK_Num_Lock);
    auto* mods = xcb_get_modifier_mapping_reply(connection_, xcb_get_modifier_mapping(connection_), nullptr);
    if (mods && numLockCode != codes_.end()) {
      const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(mods);
      for (int m = 0; m < 8; ++m)
        for (int k = 0; k < mods->keycodes_per_modifier; ++k)
          if (keycodes[m * mods->keycodes_per_modifier + k] == numLockCode->second)
            numLock_ = static_cast<std::uint16_t>(1 << m);
    }
    std::free(mods);
  }

  bool grab(const std::string& text, std::size_t index) {
    const std::optional<QKeyCombination> c = combination(text);
    if (!c) return false;
    const std::uint32_t sym = keysym(c->key());
    const auto it = codes_.find(sym);
    if (!sym || it == codes_.end()) return false;
    std::uint16_t modifiers = 0;
    const Qt::KeyboardModifiers m = c->keyboardModifiers();
    if (m & Qt::ShiftModifier) modifiers |= kShift;
    if (m & Qt::ControlModifier) modifiers |= kControl;
    if (m & Qt::AltModifier) modifiers |= kAlt;
    if (m & Qt::MetaModifier) modifiers |= kSuper;
    const xcb_keycode_t code = it->second;

    std::vector<xcb_void_cookie_t> cookies;
    for (std::uint16_t locks : lockStates())
      cookies.push_back(xcb_grab_key_checked(connection_, 0, root_, modifiers | locks, code, XCB_GRAB_MODE_ASYNC,
                                             XCB_GRAB_MODE_ASYNC));
    bool all = true;
    for (const xcb_void_cookie_t& cookie : cookies)
      if (xcb_generic_error_t* e = xcb_request_check(connection_, cookie)) {
        all = false;  // BadAccess: another client holds it
        std::free(e);
      }
    if (!all) {
      // The states that were had go back: a key works in every state or not at all.
      for (std::uint16_t locks : lockStates()) xcb_ungrab_key(connection_, code, root_, modifiers | locks);
      xcb_flush(connection_);
      return false;
    }
    std::lock_guard lock(mutex_);
    grabs_.push_back({code, modifiers, index});
    return true;
  }

  void run() {
    const int xfd = xcb_get_file_descriptor(connection_);
    xcb_timestamp_t lastRelease = 0;
    xcb_keycode_t lastReleased = 0;
    for (;;) {
      pollfd fds[1] = {{xfd, POLLIN, 0}};
      if (!thread_.Wait(fds, -1) || xcb_connection_has_error(connection_)) return;
      while (xcb_generic_event_t* e = xcb_poll_for_event(connection_)) {
        const std::uint8_t type = e->response_type & 0x7F;
        if (type == XCB_KEY_RELEASE) {
          auto* k = reinterpret_cast<xcb_key_release_event_t*>(e);
          lastRelease = k->time;
          lastReleased = k->detail;
        } else if (type == XCB_KEY_PRESS) {
          auto* k = reinterpret_cast<xcb_key_press_event_t*>(e);
          // A key held down sends a release and a press at the same moment
          // for each repeat: those are no new presses.
          if (!(k->detail == lastReleased && k->time == lastRelease)) pressed(k->detail, k->state);
        }
        std::free(e);
      }
    }
  }

  void pressed(xcb_keycode_t code, std::uint16_t state) {
    const std::uint16_t modifiers = state & (kShift | kControl | kAlt | kSuper);
    std::lock_guard lock(mutex_);
    for (const Grab& g : grabs_)
      if (g.code == code && g.modifiers == modifiers && pressed_) {
        platform::PostToGuiThread([pressed = pressed_, index = g.index] { pressed(index); });
        return;
      }
  }

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  platform::sync::PollThread thread_;
  std::multimap<xcb_keysym_t, xcb_keycode_t> codes_;
  std::uint16_t numLock_ = XCB_MOD_MASK_2;
  std::mutex mutex_;  // grabs_ and pressed_, which the thread reads
  std::vector<Grab> grabs_;
  std::function<void(std::size_t)> pressed_;
};

Grabber& grabber() {
  static Grabber g;
  return g;
}

}  // namespace

std::optional<std::string> NormalKeyText(const std::string& text) {
  if (QString::fromStdString(text).trimmed().isEmpty()) return std::string();
  const std::optional<QKeyCombination> c = combination(text);
  if (!c) return std::nullopt;
  return QKeySequence(*c).toString(QKeySequence::PortableText).toStdString();
}

bool HasCommandModifier(const std::string& keyText) {
  const std::optional<QKeyCombination> c = combination(keyText);
  return c && (c->keyboardModifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

KeySupport GlobalKeySupport() {
  // In a Wayland session an X program's grab sees a key only while an X
  // window has the focus: the portal, where there is one, sees it anywhere.
  static const bool wayland = [] {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    return display && *display;
  }();
  static const bool portal = wayland && QGuiApplication::instance() && PortalOffersShortcuts();
  if (portal) return KeySupport::kPortal;
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return KeySupport::kNone;
  return wayland ? KeySupport::kXWayland : KeySupport::kX11;
}

std::vector<std::size_t> TakeGlobalKeys(const std::vector<std::string>& keys, std::function<void(std::size_t)> pressed,
                                        const std::vector<std::string>& names) {
  if (GlobalKeySupport() == KeySupport::kPortal) {
    BindPortalShortcuts(keys, names, std::move(pressed));
    return {};
  }
  if (!grabber().start()) return {};
  return grabber().take(keys, std::move(pressed));
}

void ReleaseGlobalKeys() { grabber().releaseAll(); }

}  // namespace platform::keys
