// The X11 properties of the program's top-level windows that Qt has no call
// for: the window class of the hidden application window and the taskbar and
// pager marks of a tool window.

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <algorithm>
#include <string>
#include <vector>

#include "platform/forms/native.h"
#include "platform/x11/xcb_helpers.h"

namespace platform::forms {
namespace {

xcb_connection_t* connection() {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

xcb_window_t rootOf(xcb_connection_t* c) { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }

}  // namespace

void SetWindowClass(QWidget* window, const char* className, const char* instanceName) {
  xcb_connection_t* c = connection();
  if (!c || !window) return;
  const auto id = static_cast<xcb_window_t>(window->winId());
  // WM_CLASS is the instance name and the class name, each ending with a NUL.
  std::string instance = instanceName ? instanceName : QGuiApplication::applicationName().toStdString();
  if (instance.empty()) instance = className;
  std::string value = instance;
  value += '\0';
  value += className;
  value += '\0';
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(value.size()), value.data());
  xcb_flush(c);
}

void SetLegacyWindowName(QWidget* window, const std::string& title) {
  xcb_connection_t* c = connection();
  if (!c || !window) return;
  const auto id = static_cast<xcb_window_t>(window->winId());
  // WORKAROUND: Qt writes only _NET_WM_NAME here; programs that read the
  // older WM_NAME would see the program's file name instead of its title.
  const bool ascii =
      std::all_of(title.begin(), title.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME,
                      ascii ? xcb_atom_t{XCB_ATOM_STRING} : x11::InternAtom(c, "UTF8_STRING"), 8,
                      static_cast<std::uint32_t>(title.size()), title.data());
  xcb_flush(c);
}

void SetSkipTaskbar(QWidget* window, bool skip) {
  xcb_connection_t* c = connection();
  if (!c || !window) return;
  const auto id = static_cast<xcb_window_t>(window->winId());
  const auto [state, skipTaskbar, skipPager] =
      x11::InternAtoms(c, {"_NET_WM_STATE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"});
  const xcb_atom_t marks[2] = {skipTaskbar, skipPager};

  // The window's own list, as Qt and a window manager read it when it is
  // mapped; Qt keeps the atoms it finds there.
  std::vector<xcb_atom_t> atoms;
  if (const auto p = x11::ReadProperty(c, id, state, XCB_ATOM_ATOM, 1024); p && p->type == XCB_ATOM_ATOM)
    atoms = p->Words();
  for (xcb_atom_t mark : marks) {
    std::erase(atoms, mark);
    if (skip) atoms.push_back(mark);
  }
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32, static_cast<std::uint32_t>(atoms.size()),
                      atoms.data());

  // A mapped window belongs to the window manager, which takes the change as
  // a request.
  if (window->isVisible()) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = id;
    ev.type = state;
    ev.data.data32[0] = skip ? 1 : 0;  // add : remove
    ev.data.data32[1] = marks[0];
    ev.data.data32[2] = marks[1];
    ev.data.data32[3] = 1;  // a normal application asks
    xcb_send_event(c, 0, rootOf(c), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
  }
  xcb_flush(c);
}

}  // namespace platform::forms
