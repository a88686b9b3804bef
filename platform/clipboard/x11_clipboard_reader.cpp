#include "platform/clipboard/x11_clipboard_reader.h"

#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync/poll_thread.h"
#include "platform/win/winapi.h"
#include "platform/x11/xcb_helpers.h"

namespace platform::clipboard {
namespace {

using Clock = std::chrono::steady_clock;

// How long an owner may take to answer one request, or to send the next piece
// of a long text. One that takes longer is taken to hold no text.
constexpr auto kAnswerTimeout = std::chrono::seconds(3);
// A clipboard text beyond this is not read (nobody would listen to it).
constexpr std::size_t kMaxText = std::size_t{512} << 20;
// Real owners offer a few dozen kinds of data; the list an owner gives is cut
// here, so that one offering a million never costs more than a moment.
constexpr std::size_t kMaxTargets = 256;

class Reader {
 public:
  // `selection`: the X selection this reader reads (CLIPBOARD or PRIMARY).
  explicit Reader(const char* selection) : selectionName_(selection) {}
  ~Reader() {
    thread_.Stop();
    if (connection_) xcb_disconnect(connection_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  bool start() {
    if (connection_) return true;
    if (!std::getenv("DISPLAY")) return false;
    const x11::Connection x = x11::Connect();
    if (!x.connection) return false;
    xcb_connection_t* c = x.connection;
    window_ = xcb_generate_id(c);
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, x.root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    std::vector<std::string> names = {selectionName_, "TARGETS", "INCR"};
    for (std::size_t i = 0; i < properties_.size(); ++i)
      names.push_back("QUILLTALK_" + selectionName_ + "_" + std::to_string(i));
    const std::vector<xcb_atom_t> atoms =
        x11::InternAtoms(c, std::vector<std::string_view>(names.begin(), names.end()));
    clipboard_ = atoms[0];
    targets_ = atoms[1];
    incr_ = atoms[2];
    std::copy(atoms.begin() + 3, atoms.end(), properties_.begin());
    xcb_flush(c);
    connection_ = c;
    // Without its thread nothing would ever be read: the caller reads the
    // clipboard its own way instead.
    if (!thread_.Start([this] { run(); })) {
      xcb_disconnect(connection_);
      connection_ = nullptr;
      return false;
    }
    return true;
  }

  void request(std::function<void(ClipboardContent)> done) {
    {
      std::lock_guard lock(mutex_);
      ++requested_;
      done_ = std::move(done);
    }
    thread_.Wake();
  }

 private:
  // The number of the newest request.
  std::uint64_t latest() {
    std::lock_guard lock(mutex_);
    return requested_;
  }

  void run() {
    std::uint64_t handled = 0;
    for (;;) {
      if (thread_.stopping()) return;
      const std::uint64_t generation = latest();
      if (generation == handled) {
        waitForWake(std::nullopt);
        continue;
      }
      handled = generation;
      std::optional<ClipboardContent> content = read(generation);
      if (!content) continue;  // superseded: the next request is read instead
      std::function<void(ClipboardContent)> done;
      {
        std::lock_guard lock(mutex_);
        if (requested_ != generation) continue;
        done = done_;
      }
      PostToGuiThread([this, generation, done = std::move(done), c = std::move(*content)]() mutable {
        // A change that came while this was on its way wins.
        if (latest() == generation && done) done(std::move(c));
      });
    }
  }

  // Waits for the wake signal (or the X connection's events, or the
  // deadline). Returns false when the read of `generation` is superseded or
  // the reader is ending.
  bool waitForWake(std::optional<Clock::time_point> deadline, std::uint64_t generation = 0) {
    pollfd fds[1] = {{xcb_get_file_descriptor(connection_), POLLIN, 0}};
    int timeout = -1;
    if (deadline)
      timeout = static_cast<int>(std::max<std::int64_t>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count()));
    if (!thread_.Wait(fds, timeout)) return false;
    std::lock_guard lock(mutex_);
    return generation == 0 || requested_ == generation;
  }

  // The next event that `wanted` accepts, within the answer timeout; null
  // when it did not come, the read was superseded or the connection broke.
  using Event = std::unique_ptr<xcb_generic_event_t, decltype(&std::free)>;
  template <typename Wanted>
  Event waitForEvent(std::uint64_t generation, Wanted wanted) {
    const auto deadline = Clock::now() + kAnswerTimeout;
    for (;;) {
      while (xcb_generic_event_t* e = xcb_poll_for_event(connection_)) {
        Event event(e, &std::free);
        if (wanted(event.get())) return event;
      }
      if (xcb_connection_has_error(connection_) || Clock::now() >= deadline) return {nullptr, &std::free};
      if (!waitForWake(deadline, generation)) return {nullptr, &std::free};
    }
  }

  // Asks the owner for `target` into `property`; the bytes it gave, or
  // nothing (no owner, refused, no answer, superseded). `type` is the type of
  // the answer. At most `maxBytes` are read: beyond them the answer is cut
  // when `cut`, else it counts as none.
  std::optional<std::string> convert(std::uint64_t generation, xcb_atom_t target, xcb_atom_t property, xcb_atom_t* type,
                                     std::size_t maxBytes, bool cut) {
    xcb_convert_selection(connection_, window_, clipboard_, target, property, XCB_CURRENT_TIME);
    xcb_flush(connection_);
    Event notify = waitForEvent(generation, [&](xcb_generic_event_t* e) {
      if ((e->response_type & 0x7F) != XCB_SELECTION_NOTIFY) return false;
      auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(e);
      return n->requestor == window_ && n->selection == clipboard_ && n->target == target &&
             (n->property == property || n->property == XCB_ATOM_NONE);
    });
    if (!notify) return std::nullopt;
    if (reinterpret_cast<xcb_selection_notify_event_t*>(notify.get())->property == XCB_ATOM_NONE) return std::nullopt;

    std::string bytes;
    bool whole = true;
    if (!takeProperty(property, &bytes, type, maxBytes, &whole)) return std::nullopt;
    if (*type != incr_) return whole || cut ? std::optional(std::move(bytes)) : std::nullopt;

    // INCR: the owner sends the text in pieces, each when the last one was
    // taken (deleted); an empty piece ends it.
    bytes.clear();
    for (;;) {
      Event piece = waitForEvent(generation, [&](xcb_generic_event_t* e) {
        if ((e->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return false;
        auto* n = reinterpret_cast<xcb_property_notify_event_t*>(e);
        return n->window == window_ && n->atom == property && n->state == XCB_PROPERTY_NEW_VALUE;
      });
      if (!piece) return std::nullopt;
      std::string part;
      if (!takeProperty(property, &part, type, maxBytes, &whole)) return std::nullopt;
      if (part.empty()) return bytes;
      if (bytes.size() + part.size() > maxBytes || !whole) {
        if (!cut) return std::nullopt;
        bytes.append(part, 0, maxBytes - std::min(maxBytes, bytes.size()));
        return bytes;
      }
      bytes += part;
    }
  }

  // Reads at most `maxBytes` of the property and deletes it; `whole` is set
  // false when there was more.
  bool takeProperty(xcb_atom_t property, std::string* bytes, xcb_atom_t* type, std::size_t maxBytes, bool* whole) {
    const auto longs = static_cast<std::uint32_t>(std::min<std::size_t>((maxBytes + 3) / 4, UINT32_MAX / 4));
    std::optional<x11::Property> p = x11::ReadProperty(connection_, window_, property, XCB_ATOM_ANY, longs, true);
    if (!p) return false;
    *type = p->type;
    if (!p->whole) {
      *whole = false;
      // Reading with delete leaves the property when not all of it was read.
      xcb_delete_property(connection_, window_, property);
    }
    *bytes = std::move(p->bytes);
    xcb_flush(connection_);
    return true;
  }

  std::vector<std::string> atomNames(const std::string& atoms) {
    const std::size_t n = atoms.size() / sizeof(xcb_atom_t);
    std::vector<xcb_get_atom_name_cookie_t> cookies;
    for (std::size_t i = 0; i < n; ++i) {
      xcb_atom_t atom;
      std::memcpy(&atom, atoms.data() + i * sizeof atom, sizeof atom);
      cookies.push_back(xcb_get_atom_name(connection_, atom));
    }
    std::vector<std::string> names;
    for (auto cookie : cookies) {
      xcb_get_atom_name_reply_t* r = xcb_get_atom_name_reply(connection_, cookie, nullptr);
      if (!r) continue;
      names.emplace_back(xcb_get_atom_name_name(r), static_cast<std::size_t>(xcb_get_atom_name_name_length(r)));
      std::free(r);
    }
    return names;
  }

  // The clipboard's content now; nothing when superseded.
  std::optional<ClipboardContent> read(std::uint64_t generation) {
    // A clipboard without an owner: the program that made the copy went
    // away (known even when a newer change supersedes this read).
    if (selectionOwner() == XCB_NONE) takeOver_.OwnerLeft();
    std::optional<ClipboardContent> content = readContent(generation);
    if (!content || !content->hasText) return content;
    // Another owner offering the very same text a moment after keeps the
    // copy of a program that went away.
    takeOver_.Read(*content);
    return content;
  }

  xcb_window_t selectionOwner() {
    xcb_get_selection_owner_reply_t* r =
        xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, clipboard_), nullptr);
    const xcb_window_t owner = r ? r->owner : XCB_NONE;
    std::free(r);
    return owner;
  }

  std::optional<ClipboardContent> readContent(std::uint64_t generation) {
    const xcb_atom_t property = properties_[generation % properties_.size()];
    xcb_atom_t type = XCB_ATOM_NONE;
    std::optional<std::string> targets =
        convert(generation, targets_, property, &type, kMaxTargets * sizeof(xcb_atom_t), true);
    if (latest() != generation) return std::nullopt;
    if (!targets || type != XCB_ATOM_ATOM) return ClipboardContent{};
    targets->resize(std::min(targets->size(), kMaxTargets * sizeof(xcb_atom_t)) / sizeof(xcb_atom_t) *
                    sizeof(xcb_atom_t));
    const std::string textType = PickTextType(atomNames(*targets));
    if (textType.empty()) return ClipboardContent{};
    std::optional<std::string> bytes =
        convert(generation, x11::InternAtom(connection_, textType), property, &type, kMaxText, false);
    if (latest() != generation) return std::nullopt;
    if (!bytes) return ClipboardContent{};
    return TextContent(TextFromType(textType, std::move(*bytes)));
  }

  std::string selectionName_;
  std::mutex mutex_;
  std::uint64_t requested_ = 0;
  std::function<void(ClipboardContent)> done_;
  sync::PollThread thread_;
  // The last copy read, and when the clipboard was last found without an
  // owner (on the reader's thread only).
  TakeOverWatch takeOver_;
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t window_ = 0;
  xcb_atom_t clipboard_ = 0, targets_ = 0, incr_ = 0;
  std::array<xcb_atom_t, 8> properties_{};
};

Reader& reader() {
  static Reader r("CLIPBOARD");
  return r;
}

// The selection is read by a reader of its own: reading it neither waits for
// nor supersedes a read of the clipboard.
Reader& primaryReader() {
  static Reader r("PRIMARY");
  return r;
}

}  // namespace

bool ReadX11Clipboard(std::function<void(ClipboardContent)> done) {
  if (!reader().start()) return false;
  reader().request(std::move(done));
  return true;
}

bool ReadX11Primary(std::function<void(ClipboardContent)> done) {
  if (!primaryReader().start()) return false;
  primaryReader().request(std::move(done));
  return true;
}

}  // namespace platform::clipboard
