/*
 * Talks to the X server over xcb on behalf of the desktop tests: it makes windows and a clipboard
 * owner as a foreign client would, and asks about focus, titles, stacking and the window tree. The
 * free functions and the window manager wrapper share one lazily opened connection, while each raw
 * window and each clipboard watch opens its own, so their events arrive in queues nobody else
 * reads. Queries send a request and wait for its reply at once; a missing connection or reply
 * turns into zero, an empty result or false. The window manager's start and stop are followed by
 * polling a root property, and the clipboard watch reads its events on a thread that its
 * destructor ends and joins.
 */
#include "tests/support/x11.h"

#include <signal.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "tests/support/process.h"

namespace testing_support {
namespace {

// xcb_connect hands back an object even when it fails, so the error has to be asked for, and the
// failed object still has to be disconnected to free it. The display comes from DISPLAY.
xcb_connection_t* connect() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return nullptr;
  }
  return c;
}

// One connection for the queries of the tests.
xcb_connection_t* shared() {
  // Opened at the first query and kept until the process ends. A failure is kept too: if DISPLAY
  // is not usable at that first call, later queries find null again.
  static xcb_connection_t* c = connect();
  return c;
}

// Looks at the first screen only; callers must have a working connection.
xcb_window_t rootOf(xcb_connection_t* c) { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }

// The 0 means the atom is created if the server does not know it yet, so XCB_NONE comes back only
// when the reply fails.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb_atom_t a = XCB_NONE;
  if (auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                                      nullptr)) {
    a = r->atom;
    std::free(r);
  }
  return a;
}

std::string atomName(xcb_connection_t* c, xcb_atom_t a) {
  std::string name;
  if (auto* r = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, a), nullptr)) {
    // The name in the reply has no terminating NUL, so its length must be passed along.
    name.assign(xcb_get_atom_name_name(r), static_cast<std::size_t>(xcb_get_atom_name_name_length(r)));
    std::free(r);
  }
  return name;
}

// Reads one window id from a property, 0 if there is none. When the property has another type, the
// server reports its format but sends no value, so the length is checked as well as the format
// before four bytes are copied.
std::uint32_t windowProperty(xcb_connection_t* c, xcb_window_t w, const char* name) {
  std::uint32_t value = 0;
  if (auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, w, atom(c, name), XCB_ATOM_WINDOW, 0, 1), nullptr)) {
    if (r->format == 32 && xcb_get_property_value_length(r) >= 4) std::memcpy(&value, xcb_get_property_value(r), 4);
    std::free(r);
  }
  return value;
}

// With format 8 the element count is the byte count, so embedded NULs, as in WM_CLASS, are kept.
void setText(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type, const std::string& value) {
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, prop, type, 8, static_cast<std::uint32_t>(value.size()),
                      value.data());
}

}  // namespace

// If the connection fails, conn_ stays null and id() stays 0, and the other methods then do
// nothing. The window selects no events.
RawXWindow::RawXWindow(const Options& options) {
  auto* c = connect();
  if (!c) return;
  conn_ = c;
  window_ = xcb_generate_id(c);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, screen->root, 100, 100, 200, 150, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  // WM_CLASS is two NUL-terminated strings in a row: class name "Foo" gives "peer", NUL, "Foo",
  // NUL, nine bytes. The NULs are added as characters because appending the literal "\0" would add
  // nothing.
  std::string wmClass = "peer";
  wmClass += '\0';
  wmClass += options.className;
  wmClass += '\0';
  setText(c, window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, wmClass);
  if (!options.title.empty()) setText(c, window_, atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"), options.title);
  if (!options.legacyTitle.empty()) setText(c, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, options.legacyTitle);
  if (options.clientLeader)
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, atom(c, "WM_CLIENT_LEADER"), XCB_ATOM_WINDOW, 32, 1,
                        &options.clientLeader);
  if (options.mapped) xcb_map_window(c, window_);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // a round trip: the window exists now
}

RawXWindow::~RawXWindow() {
  if (auto* c = static_cast<xcb_connection_t*>(conn_)) {
    xcb_destroy_window(c, window_);
    xcb_flush(c);
    xcb_disconnect(c);
  }
}

// Drains the queue, then sleeps 2 ms, until the deadline. Events of other kinds are thrown away;
// messages behind the first match stay queued for the next call. With `ms` 0 the loop is not
// entered, so a message already waiting is not seen.
std::string RawXWindow::WaitForClientMessage(int ms) {
  auto* c = static_cast<xcb_connection_t*>(conn_);
  if (!c) return {};
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
      std::string name;
      // The top bit marks events sent by another client with SendEvent, as client messages are:
      // 161 (0x80 + 33) must count as 33.
      if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
        auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
        if (m->window == window_) name = atomName(c, m->type);
      }
      std::free(e);
      if (!name.empty()) return name;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return {};
}

// Besides 0 for none, the server may answer 1 (PointerRoot), which is a focus mode and not a
// window id.
std::uint32_t InputFocus() {
  auto* c = shared();
  if (!c) return 0;
  std::uint32_t focus = 0;
  if (auto* r = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)) {
    focus = r->focus;
    std::free(r);
  }
  return focus;
}

std::uint32_t NetActiveWindow() {
  auto* c = shared();
  return c ? windowProperty(c, rootOf(c), "_NET_ACTIVE_WINDOW") : 0;
}

std::string WindowName(std::uint32_t window) {
  auto* c = shared();
  if (!c) return {};
  // The UTF-8 title wins, and WM_NAME is read only when it is missing or empty. Any property type
  // is accepted, and the length is in units of four bytes, so a title is cut at 4096 bytes.
  for (xcb_atom_t prop : {atom(c, "_NET_WM_NAME"), static_cast<xcb_atom_t>(XCB_ATOM_WM_NAME)}) {
    std::string name;
    if (auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, window, prop, XCB_ATOM_ANY, 0, 1024), nullptr)) {
      if (r->format == 8)
        name.assign(static_cast<const char*>(xcb_get_property_value(r)),
                    static_cast<std::size_t>(xcb_get_property_value_length(r)));
      std::free(r);
    }
    if (!name.empty()) return name;
  }
  return {};
}

void RaiseAndFocus(std::uint32_t window) {
  auto* c = shared();
  if (!c) return;
  const std::uint32_t above = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(c, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
  // The server handles a connection's requests in order, so this reply means that the raise and
  // the focus change have been dealt with. The server refuses focus to a window that is not
  // viewable; that error is not reported to the caller.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

std::vector<std::uint32_t> RootStacking() {
  std::vector<std::uint32_t> result;
  auto* c = shared();
  if (!c) return result;
  if (auto* r = xcb_query_tree_reply(c, xcb_query_tree(c, rootOf(c)), nullptr)) {
    const xcb_window_t* w = xcb_query_tree_children(r);
    // The children lie inside the reply, so they are copied before it is freed.
    result.assign(w, w + xcb_query_tree_children_length(r));
    std::free(r);
  }
  return result;
}

// Climbs parent by parent until the parent is the root. For a client in a frame, the first step
// moves to the frame, and the second finds the root above it and returns the frame. The root
// itself has parent 0 and ends the loop with 0, as does a window that is gone.
std::uint32_t TopLevelAncestor(std::uint32_t window) {
  auto* c = shared();
  if (!c) return 0;
  const xcb_window_t root = rootOf(c);
  while (window) {
    auto* r = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
    if (!r) return 0;
    const xcb_window_t parent = r->parent;
    std::free(r);
    if (parent == root) return window;
    window = parent;
  }
  return 0;
}

namespace {
// Searches depth first. A window that is not viewable is skipped with its whole subtree, since
// nothing below it can be viewable either. Windows that vanish during the walk yield null replies
// and count as no match.
bool iconWindowBelow(xcb_connection_t* c, xcb_window_t window, const std::string& className, xcb_atom_t wmClass) {
  auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
  if (!tree) return false;
  const xcb_window_t* children = xcb_query_tree_children(tree);
  const int count = xcb_query_tree_children_length(tree);
  bool found = false;
  for (int i = 0; i < count && !found; ++i) {
    const xcb_window_t w = children[i];
    auto* attributes = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
    const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    if (!viewable) continue;
    if (auto* p = xcb_get_property_reply(c, xcb_get_property(c, 0, w, wmClass, XCB_ATOM_STRING, 0, 256), nullptr)) {
      // WM_CLASS: instance, NUL, class, NUL.
      const std::string value(static_cast<const char*>(xcb_get_property_value(p)),
                              static_cast<std::size_t>(xcb_get_property_value_length(p)));
      std::free(p);
      const auto nul = value.find('\0');
      // Compares everything after the first NUL, final NUL included, so "Foo" does not match a
      // window of class "Foobar". A missing WM_CLASS has no NUL and is passed over.
      if (nul != std::string::npos && value.compare(nul + 1, std::string::npos, className + '\0') == 0) {
        if (auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr)) {
          // A window of the right class that is too large leaves `found` false, and the search
          // goes on among its children.
          found = g->width <= 64 && g->height <= 64;
          std::free(g);
        }
        if (found) break;
      }
    }
    found = iconWindowBelow(c, w, className, wmClass);
  }
  std::free(tree);
  return found;
}
}  // namespace

bool IconWindowShown(const std::string& className) {
  auto* c = shared();
  if (!c) return false;
  return iconWindowBelow(c, rootOf(c), className, atom(c, "WM_CLASS"));
}

// Ready means that the root names a check window and that window names itself in the same
// property. A leftover root property pointing to a dead window therefore does not count. The wait
// is 500 rounds of 10 ms, about five seconds; after that, or without an X connection, openbox is
// stopped and running() is false.
WindowManager::WindowManager() : openbox_(std::make_unique<Process>(std::vector<std::string>{"openbox"})) {
  if (!openbox_->started()) {
    openbox_.reset();
    return;
  }
  auto* c = shared();
  for (int i = 0; i < 500 && c; ++i) {
    const xcb_window_t check = windowProperty(c, rootOf(c), "_NET_SUPPORTING_WM_CHECK");
    if (check && windowProperty(c, check, "_NET_SUPPORTING_WM_CHECK") == check) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  openbox_->Stop(SIGKILL, std::chrono::hours(1));
  openbox_.reset();
}

WindowManager::~WindowManager() {
  if (!openbox_) return;
  openbox_->Stop(SIGTERM, std::chrono::hours(1));
  openbox_.reset();
  // The manager's check window goes with it; wait until the root no longer
  // names a live one, so the next test runs without a manager.
  auto* c = shared();
  // Gives up after about two seconds (200 rounds of 10 ms) and returns anyway.
  for (int i = 0; i < 200 && c; ++i) {
    const xcb_window_t check = windowProperty(c, rootOf(c), "_NET_SUPPORTING_WM_CHECK");
    if (!check || windowProperty(c, check, "_NET_SUPPORTING_WM_CHECK") != check) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The window is never mapped; it exists to own the selection and receive events. The thread starts
// last because Run uses conn_, and the destructor relies on conn_ being set only when there is
// something to clean up.
ClipboardTakeoverWatch::ClipboardTakeoverWatch() {
  auto* c = connect();
  if (!c) return;
  conn_ = c;
  window_ = xcb_generate_id(c);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    screen->root_visual, 0, nullptr);
  clipboard_ = atom(c, "CLIPBOARD");
  xcb_flush(c);
  thread_ = std::thread([this] { Run(); });
}

ClipboardTakeoverWatch::~ClipboardTakeoverWatch() {
  auto* c = static_cast<xcb_connection_t*>(conn_);
  if (!c) return;
  // A message to the watch's own window ends its thread.
  xcb_client_message_event_t quit{};
  quit.response_type = XCB_CLIENT_MESSAGE;
  quit.format = 32;
  quit.window = window_;
  quit.type = XCB_ATOM_NONE;
  // With an empty event mask the message goes to the client that created the window, which is this
  // connection, and so wakes the waiting thread.
  xcb_send_event(c, 0, window_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&quit));
  xcb_flush(c);
  // The thread must be finished before the disconnect, which frees the connection it waits on.
  if (thread_.joinable()) thread_.join();
  xcb_destroy_window(c, window_);
  xcb_disconnect(c);
}

// The old takeover is cleared before the selection is claimed; the other way round, a program that
// took the clipboard at once could have its takeover wiped out. Claiming again while still the
// owner brings no SelectionClear, so Hold does not record itself.
void ClipboardTakeoverWatch::Hold() {
  auto* c = static_cast<xcb_connection_t*>(conn_);
  if (!c) return;
  {
    std::lock_guard lock(mutex_);
    taken_.reset();
  }
  xcb_set_selection_owner(c, window_, clipboard_, XCB_CURRENT_TIME);
  xcb_flush(c);
}

std::optional<std::chrono::steady_clock::time_point> ClipboardTakeoverWatch::TakenAt() {
  std::lock_guard lock(mutex_);
  return taken_;
}

// Blocks until an event comes, and ends on a client message or when the connection breaks and null
// is returned. The time is taken before the lock, so waiting for the mutex does not delay it.
void ClipboardTakeoverWatch::Run() {
  auto* c = static_cast<xcb_connection_t*>(conn_);
  while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
    const auto now = std::chrono::steady_clock::now();
    const std::uint8_t type = e->response_type & 0x7F;
    bool quit = false;
    if (type == XCB_SELECTION_CLEAR) {
      std::lock_guard lock(mutex_);
      if (!taken_) taken_ = now;
    } else if (type == XCB_SELECTION_REQUEST) {
      // Nothing is offered: every request is refused at once.
      auto* request = reinterpret_cast<xcb_selection_request_event_t*>(e);
      xcb_selection_notify_event_t refusal{};
      refusal.response_type = XCB_SELECTION_NOTIFY;
      refusal.time = request->time;
      refusal.requestor = request->requestor;
      refusal.selection = request->selection;
      refusal.target = request->target;
      // A notification without a property is how a refusal is told to the requestor, which would
      // otherwise wait for its own timeout.
      refusal.property = XCB_ATOM_NONE;
      xcb_send_event(c, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&refusal));
      xcb_flush(c);
    } else if (type == XCB_CLIENT_MESSAGE) {
      quit = true;
    }
    std::free(e);
    if (quit) break;
  }
}

}  // namespace testing_support
