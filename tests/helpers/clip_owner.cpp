// A clipboard owner of another process, as tests need it: it takes the X11
// CLIPBOARD selection, prints "owned" and serves requests until it is killed.
//
//   clip_owner text|files|html DELAY_MS TEXT
//
// text:  offers UTF8_STRING and STRING (an editor's plain copy);
// files: offers text/uri-list, x-special/gnome-copied-files and the paths as
//        UTF8_STRING (a file manager's copy of the file TEXT);
// html:  offers text/html besides UTF8_STRING (a browser's copy).
// manytargets: as text, but its list of targets holds a million entries
//        (the built-in atoms over and over) before the real ones.
// Each answer waits DELAY_MS first; with a negative DELAY_MS it never answers.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {
xcb_connection_t* c;

xcb_atom_t atom(const char* name) {
  auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(r);
  return a;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string mode = argv[1];
  const int delay = std::atoi(argv[2]);
  const std::string text = argv[3];
  c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 1;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t w = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  const xcb_atom_t clipboard = atom("CLIPBOARD"), targets = atom("TARGETS");
  std::map<xcb_atom_t, std::string> offered;
  offered[atom("UTF8_STRING")] = text;
  if (mode == "text" || mode == "manytargets") offered[XCB_ATOM_STRING] = text;
  std::vector<xcb_atom_t> padding;
  if (mode == "manytargets")
    for (std::uint32_t i = 0; i < 1000000; ++i) padding.push_back(1 + i % 68);  // XA_PRIMARY .. XA_WM_TRANSIENT_FOR
  if (mode == "files") {
    offered[atom("text/uri-list")] = "file://" + text + "\r\n";
    offered[atom("x-special/gnome-copied-files")] = "copy\nfile://" + text;
  }
  if (mode == "html") offered[atom("text/html")] = "<meta charset=\"utf-8\"><b>" + text + "</b>";
  xcb_set_selection_owner(c, w, clipboard, XCB_CURRENT_TIME);
  auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr);
  if (!owner || owner->owner != w) return 1;
  std::free(owner);
  std::printf("owned\n");
  std::fflush(stdout);

  while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
    if ((e->response_type & 0x7F) == XCB_SELECTION_REQUEST) {
      std::printf("asked\n");
      std::fflush(stdout);
    }
    if ((e->response_type & 0x7F) == XCB_SELECTION_REQUEST && delay >= 0) {
      auto* req = reinterpret_cast<xcb_selection_request_event_t*>(e);
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      xcb_atom_t property = req->property == XCB_ATOM_NONE ? req->target : req->property;
      if (req->target == targets) {
        std::vector<xcb_atom_t> list{targets};
        list.insert(list.end(), padding.begin(), padding.end());
        for (const auto& [a, bytes] : offered) list.push_back(a);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, req->requestor, property, XCB_ATOM_ATOM, 32,
                            static_cast<uint32_t>(list.size()), list.data());
      } else if (auto it = offered.find(req->target); it != offered.end()) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, req->requestor, property, req->target, 8,
                            static_cast<uint32_t>(it->second.size()), it->second.data());
      } else {
        property = XCB_ATOM_NONE;
      }
      xcb_selection_notify_event_t notify{};
      notify.response_type = XCB_SELECTION_NOTIFY;
      notify.time = req->time;
      notify.requestor = req->requestor;
      notify.selection = req->selection;
      notify.target = req->target;
      notify.property = property;
      xcb_send_event(c, 0, req->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
      xcb_flush(c);
    }
    std::free(e);
  }
  return 0;
}
