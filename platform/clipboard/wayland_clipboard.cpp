// The Wayland clipboard through libwayland-client and the data-control
// protocols, whose client code wayland-scanner generates at build time from
// platform/clipboard/protocols. The connection is the program's own (Qt runs
// on X11); its socket and the pipes of the reads are watched by the GUI
// thread's event loop, so an idle clipboard costs nothing.
#include "platform/clipboard/wayland_clipboard.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ext-data-control-v1-client-protocol.h"
#include "platform/x11/xcb_helpers.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace platform::clipboard {
namespace {

using Clock = std::chrono::steady_clock;

// A read gives up on a source that has sent nothing for this long, and on
// more bytes than this (the same limits as the X side's).
constexpr auto kReadTimeout = std::chrono::seconds(3);
constexpr std::size_t kReadLimit = std::size_t{512} << 20;
// One turn of the event loop reads at most this much, or for this long, then
// lets the window answer: a source that writes as fast as it can (or without
// end) never holds the GUI thread.
constexpr std::size_t kStepBytes = std::size_t{1} << 20;
constexpr auto kStepTime = std::chrono::milliseconds(5);

// An X program's copy that the compositor also offers on the Wayland side
// arrives there within this time.
constexpr auto kMirrorWindow = std::chrono::seconds(2);

// --- The two protocols, behind one face ------------------------------------------

// ext-data-control-v1 and zwlr_data_control_manager_v1 are the same protocol
// under two sets of names; their requests and events line up one to one.
struct Protocol {
  const wl_interface* manager;
  void* (*getDevice)(void* manager, wl_seat* seat);
  void (*destroyManager)(void*);
  void (*destroyDevice)(void*);
  void (*destroyOffer)(void*);
  void (*receive)(void* offer, const char* type, int fd);
  int (*addDeviceListener)(void* device, const void* listener, void* data);
  int (*addOfferListener)(void* offer, const void* listener, void* data);
};

const Protocol kExt{
    &ext_data_control_manager_v1_interface,
    [](void* m, wl_seat* s) -> void* {
      return ext_data_control_manager_v1_get_data_device(static_cast<ext_data_control_manager_v1*>(m), s);
    },
    [](void* m) { ext_data_control_manager_v1_destroy(static_cast<ext_data_control_manager_v1*>(m)); },
    [](void* d) { ext_data_control_device_v1_destroy(static_cast<ext_data_control_device_v1*>(d)); },
    [](void* o) { ext_data_control_offer_v1_destroy(static_cast<ext_data_control_offer_v1*>(o)); },
    [](void* o, const char* t, int fd) {
      ext_data_control_offer_v1_receive(static_cast<ext_data_control_offer_v1*>(o), t, fd);
    },
    [](void* d, const void* l, void* data) {
      return ext_data_control_device_v1_add_listener(static_cast<ext_data_control_device_v1*>(d),
                                                     static_cast<const ext_data_control_device_v1_listener*>(l), data);
    },
    [](void* o, const void* l, void* data) {
      return ext_data_control_offer_v1_add_listener(static_cast<ext_data_control_offer_v1*>(o),
                                                    static_cast<const ext_data_control_offer_v1_listener*>(l), data);
    },
};

const Protocol kWlr{
    &zwlr_data_control_manager_v1_interface,
    [](void* m, wl_seat* s) -> void* {
      return zwlr_data_control_manager_v1_get_data_device(static_cast<zwlr_data_control_manager_v1*>(m), s);
    },
    [](void* m) { zwlr_data_control_manager_v1_destroy(static_cast<zwlr_data_control_manager_v1*>(m)); },
    [](void* d) { zwlr_data_control_device_v1_destroy(static_cast<zwlr_data_control_device_v1*>(d)); },
    [](void* o) { zwlr_data_control_offer_v1_destroy(static_cast<zwlr_data_control_offer_v1*>(o)); },
    [](void* o, const char* t, int fd) {
      zwlr_data_control_offer_v1_receive(static_cast<zwlr_data_control_offer_v1*>(o), t, fd);
    },
    [](void* d, const void* l, void* data) {
      return zwlr_data_control_device_v1_add_listener(static_cast<zwlr_data_control_device_v1*>(d),
                                                      static_cast<const zwlr_data_control_device_v1_listener*>(l),
                                                      data);
    },
    [](void* o, const void* l, void* data) {
      return zwlr_data_control_offer_v1_add_listener(static_cast<zwlr_data_control_offer_v1*>(o),
                                                     static_cast<const zwlr_data_control_offer_v1_listener*>(l), data);
    },
};

// One offer: the types it announced so far.
struct Offer {
  void* object = nullptr;
  std::vector<std::string> types;
};

// --- The watch ---------------------------------------------------------------------

class Watch {
 public:
  explicit Watch(std::function<void(ClipboardContent)> changed) : changed_(std::move(changed)) {}
  ~Watch() { disconnect(); }

  bool Start() {
    display_ = wl_display_connect(nullptr);
    if (!display_) return false;
    registry_ = wl_display_get_registry(display_);
    static const wl_registry_listener registryListener{
        [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
          static_cast<Watch*>(data)->global(registry, name, interface, version);
        },
        [](void*, wl_registry*, uint32_t) {},
    };
    wl_registry_add_listener(registry_, &registryListener, this);
    // The globals are all announced before the answer to this sync.
    sync_ = wl_display_sync(display_);
    static const wl_callback_listener syncListener{[](void* data, wl_callback* callback, uint32_t) {
      wl_callback_destroy(callback);
      auto* self = static_cast<Watch*>(data);
      self->sync_ = nullptr;
      self->globalsKnown();
    }};
    wl_callback_add_listener(sync_, &syncListener, this);
    wl_display_flush(display_);
    notifier_ = std::make_unique<QSocketNotifier>(wl_display_get_fd(display_), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { dispatch(); });
    return true;
  }

  bool watching() const { return device_ != nullptr; }

  // The change reported last, by which side, and when.
  ClipboardSide lastSide = ClipboardSide::X11;
  ClipboardContent last;
  Clock::time_point lastAt;

 private:
  void global(wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    const std::string i = interface;
    if (i == wl_seat_interface.name && !seat_) {
      seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (i == ext_data_control_manager_v1_interface.name) {
      if (manager_ && protocol_ == &kWlr) kWlr.destroyManager(manager_);
      protocol_ = &kExt;
      manager_ = wl_registry_bind(registry, name, kExt.manager, 1);
    } else if (i == zwlr_data_control_manager_v1_interface.name && !manager_) {
      // Version 2 tells the primary selection (what is highlighted) as well.
      protocol_ = &kWlr;
      manager_ = wl_registry_bind(registry, name, kWlr.manager, std::min<uint32_t>(version, 2));
    }
  }

  void globalsKnown() {
    if (!seat_ || !manager_) {
      // No data-control protocol (GNOME): the X clipboard stays the source.
      disconnect();
      return;
    }
    device_ = protocol_->getDevice(manager_, seat_);
    // Both protocols' device listeners have the same shape.
    static const zwlr_data_control_device_v1_listener deviceListener{
        [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
          static_cast<Watch*>(data)->newOffer(offer);
        },
        [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
          static_cast<Watch*>(data)->selection(offer);
        },
        [](void* data, zwlr_data_control_device_v1*) { static_cast<Watch*>(data)->finished(); },
        [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
          static_cast<Watch*>(data)->primarySelection(offer);
        },
    };
    protocol_->addDeviceListener(device_, &deviceListener, this);
    // What the clipboard holds now is told before the answer to this sync,
    // if at all: sway tells an empty clipboard too (a selection of nothing),
    // KWin tells nothing for it. Only what comes after the answer is a copy.
    sync_ = wl_display_sync(display_);
    static const wl_callback_listener startedListener{[](void* data, wl_callback* callback, uint32_t) {
      wl_callback_destroy(callback);
      auto* self = static_cast<Watch*>(data);
      self->sync_ = nullptr;
      self->started_ = true;
    }};
    wl_callback_add_listener(sync_, &startedListener, this);
    wl_display_flush(display_);
  }

  void newOffer(void* object) {
    auto offer = std::make_unique<Offer>();
    offer->object = object;
    static const zwlr_data_control_offer_v1_listener offerListener{
        [](void* data, zwlr_data_control_offer_v1*, const char* type) {
          static_cast<Offer*>(data)->types.emplace_back(type);
        },
    };
    protocol_->addOfferListener(object, &offerListener, offer.get());
    offers_.push_back(std::move(offer));
  }

  std::unique_ptr<Offer> takeOffer(void* object) {
    for (auto it = offers_.begin(); it != offers_.end(); ++it)
      if ((*it)->object == object) {
        auto offer = std::move(*it);
        offers_.erase(it);
        return offer;
      }
    return nullptr;
  }

  void dropOffer(void* object) {
    if (object && takeOffer(object)) protocol_->destroyOffer(object);
  }

  // The primary selection changed: its offer is kept until the next change,
  // and read only when asked for.
  void primarySelection(void* object) {
    if (primary_) protocol_->destroyOffer(primary_->object);
    primary_ = object ? takeOffer(object) : nullptr;
  }

 public:
  // Reads the primary selection's text, with the clipboard's rules; `done`
  // runs later with it. A read still running is superseded. False when no
  // text is highlighted on this side (nothing, a picture, files).
  bool ReadPrimary(std::function<void(ClipboardContent)> done) {
    cancelRead(primaryRead_);
    const std::string type = primary_ && device_ ? PickTextType(primary_->types) : std::string();
    if (type.empty()) return false;
    beginRead(primaryRead_, primary_->object, type, std::move(done));
    return true;
  }

 private:
  void selection(void* object) {
    std::unique_ptr<Offer> offer = object ? takeOffer(object) : nullptr;
    // Before the start is answered, a selection event tells what the
    // clipboard held when the watch started: start-up content, not a change.
    const bool startUp = !started_;
    cancelRead();
    if (startUp) {
      if (offer) protocol_->destroyOffer(offer->object);
      return;
    }
    // Nothing offered: the program that made the copy went away.
    if (!offer) takeOver_.OwnerLeft();
    const std::string type = offer ? PickTextType(offer->types) : std::string();
    if (type.empty()) {
      if (offer) protocol_->destroyOffer(offer->object);
      report({});
      return;
    }
    startRead(std::move(offer), type);
  }

  void finished() {
    // The seat went away: the X clipboard is all that is left.
    cancelRead();
    disconnect();
  }

  void startRead(std::unique_ptr<Offer> offer, const std::string& type) {
    beginRead(read_, offer->object, type, [this](ClipboardContent c) { report(std::move(c)); });
    // The offer has served its purpose once the request has gone out.
    protocol_->destroyOffer(offer->object);
  }

  struct Read;
  // Asks the source of `object` for its content as `type` into a pipe that
  // `slot` reads; `done` gets the content, or no text when the source fails.
  void beginRead(std::unique_ptr<Read>& slot, void* object, const std::string& type,
                 std::function<void(ClipboardContent)> done) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      done({});
      return;
    }
    protocol_->receive(object, type.c_str(), fds[1]);
    wl_display_flush(display_);
    ::close(fds[1]);
    slot = std::make_unique<Read>();
    slot->fd = fds[0];
    slot->type = type;
    slot->done = std::move(done);
    slot->notifier = std::make_unique<QSocketNotifier>(fds[0], QSocketNotifier::Read);
    QObject::connect(slot->notifier.get(), &QSocketNotifier::activated, [this, &slot] { readMore(slot); });
    slot->timer.setSingleShot(true);
    QObject::connect(&slot->timer, &QTimer::timeout, [this, &slot] {
      // A source that stopped writing: no text from this change.
      finishRead(slot, {});
    });
    slot->timer.start(kReadTimeout);
  }

  void readMore(std::unique_ptr<Read>& slot) {
    char buffer[65536];
    const auto stepEnd = Clock::now() + kStepTime;
    std::size_t step = 0;
    for (;;) {
      // The rest waits for the next turn: the pipe still has data, so the
      // notifier fires again at once.
      if (step >= kStepBytes || Clock::now() >= stepEnd) return;
      const ssize_t n = ::read(slot->fd, buffer, sizeof buffer);
      if (n > 0) {
        slot->bytes.append(buffer, static_cast<std::size_t>(n));
        step += static_cast<std::size_t>(n);
        slot->timer.start(kReadTimeout);
        if (slot->bytes.size() > kReadLimit) {
          finishRead(slot, {});
          return;
        }
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
      // End of the content (or a broken pipe: what came is what there is).
      finishRead(slot, TextContent(TextFromType(slot->type, std::move(slot->bytes))));
      return;
    }
  }

  void finishRead(std::unique_ptr<Read>& slot, ClipboardContent content) {
    auto done = std::move(slot->done);
    cancelRead(slot);
    if (done) done(std::move(content));
  }

  void cancelRead() { cancelRead(read_); }
  void cancelRead(std::unique_ptr<Read>& slot) {
    if (!slot) return;
    slot->notifier.reset();
    ::close(slot->fd);
    slot.reset();
  }

  void report(ClipboardContent change) {
    // The same text offered again a moment after its program went away (a
    // clipboard manager, or the compositor, keeping it): the same copy.
    takeOver_.Read(change);
    if (changed_) changed_(std::move(change));
  }

  void dispatch() {
    if (!display_) return;
    while (wl_display_prepare_read(display_) != 0) wl_display_dispatch_pending(display_);
    wl_display_flush(display_);
    if (wl_display_read_events(display_) != 0 || wl_display_dispatch_pending(display_) < 0) {
      // The compositor went away: the X clipboard is all that is left.
      cancelRead();
      disconnect();
    }
  }

  void disconnect() {
    notifier_.reset();
    cancelRead(primaryRead_);
    if (primary_) protocol_->destroyOffer(primary_->object);
    primary_.reset();
    for (auto& offer : offers_) protocol_->destroyOffer(offer->object);
    offers_.clear();
    if (device_) protocol_->destroyDevice(device_);
    if (manager_) protocol_->destroyManager(manager_);
    if (seat_) wl_seat_destroy(seat_);
    if (registry_) wl_registry_destroy(registry_);
    device_ = manager_ = nullptr;
    seat_ = nullptr;
    registry_ = nullptr;
    if (display_) wl_display_disconnect(display_);
    display_ = nullptr;
  }

  struct Read {
    int fd = -1;
    std::string type;
    std::string bytes;
    std::function<void(ClipboardContent)> done;
    std::unique_ptr<QSocketNotifier> notifier;
    QTimer timer;
  };

  std::function<void(ClipboardContent)> changed_;
  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_callback* sync_ = nullptr;
  wl_seat* seat_ = nullptr;
  const Protocol* protocol_ = nullptr;
  void* manager_ = nullptr;
  void* device_ = nullptr;
  bool started_ = false;
  // The last copy with text (an empty one before the first), and when the
  // clipboard was last left empty.
  TakeOverWatch takeOver_;
  std::vector<std::unique_ptr<Offer>> offers_;
  std::unique_ptr<Read> read_;
  std::unique_ptr<Offer> primary_;
  std::unique_ptr<Read> primaryRead_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

Watch*& theWatch() {
  static Watch* watch = nullptr;
  return watch;
}

xcb_connection_t* xConnection() {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

}  // namespace

void WatchWaylandClipboard(std::function<void(ClipboardContent)> changed) {
  // Only a program on X11 (XWayland) needs the watch; the offscreen platform
  // of the tests keeps its clipboard to itself.
  if (theWatch() || !xConnection()) return;
  const char* session = std::getenv("WAYLAND_DISPLAY");
  if (!session || !*session) return;
  auto watch = std::make_unique<Watch>(std::move(changed));
  if (!watch->Start()) return;
  // Lives as long as the application object.
  theWatch() = watch.release();
  QObject::connect(QCoreApplication::instance(), &QObject::destroyed, [] {
    delete theWatch();
    theWatch() = nullptr;
  });
}

bool WatchingWaylandClipboard() { return theWatch() && theWatch()->watching(); }

bool ReadWaylandPrimary(std::function<void(ClipboardContent)> done) {
  return WatchingWaylandClipboard() && theWatch()->ReadPrimary(std::move(done));
}

bool XClipboardChangeIsWaylands() {
  if (!WatchingWaylandClipboard()) return false;
  xcb_connection_t* c = xConnection();
  if (!c) return false;
  // The compositor's X window manager (XWayland's) owns the X clipboard when
  // it mirrors a Wayland copy. Its windows carry its connection's resource
  // base, like the window it names in _NET_SUPPORTING_WM_CHECK.
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const auto [wmCheck, clipboard] = x11::InternAtoms(c, {"_NET_SUPPORTING_WM_CHECK", "CLIPBOARD"});
  const auto wmCookie = x11::RequestProperty(c, root, wmCheck, XCB_ATOM_WINDOW, 1);
  const auto ownerCookie = xcb_get_selection_owner(c, clipboard);
  const auto wmCheckProperty = x11::TakeProperty(c, wmCookie);
  const xcb_window_t wm = wmCheckProperty ? wmCheckProperty->FirstWord() : xcb_window_t{XCB_WINDOW_NONE};
  xcb_window_t owner = XCB_WINDOW_NONE;
  if (auto* r = xcb_get_selection_owner_reply(c, ownerCookie, nullptr)) {
    owner = r->owner;
    std::free(r);
  }
  const uint32_t mask = xcb_get_setup(c)->resource_id_mask;
  return wm != XCB_WINDOW_NONE && owner != XCB_WINDOW_NONE && (owner & ~mask) == (wm & ~mask);
}

bool RepeatsOtherSide(ClipboardSide side, const ClipboardContent& content) {
  if (!WatchingWaylandClipboard()) return false;
  Watch& w = *theWatch();
  const auto now = Clock::now();
  if (side != w.lastSide && SameText(content, w.last) && now - w.lastAt < kMirrorWindow)
    return true;
  w.lastSide = side;
  w.last = content;
  w.lastAt = now;
  return false;
}

}  // namespace platform::clipboard
