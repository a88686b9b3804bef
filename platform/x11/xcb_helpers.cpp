/*
 * Wraps xcb's split between sending a request and collecting its reply. Atom lookups and property
 * reads first send and keep a cookie, then block on that cookie for the answer. Replies are
 * malloc'd by xcb, so each is copied into a value type and freed here; callers own only the
 * connection.
 */
#include "platform/x11/xcb_helpers.h"

#include <cstdlib>
#include <cstring>

namespace platform::x11 {

Connection Connect() {
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
  // xcb_connect returns an object even on failure, so the failed one must still be disconnected to
  // release it.
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return {};
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  // Roots come in screen order: for DISPLAY ":0.1" screenNumber is 1, so one step reaches its
  // root.
  for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
  return {c, screenNumber, screens.data->root};
}

std::vector<xcb_atom_t> InternAtoms(xcb_connection_t* c, std::span<const std::string_view> names) {
  std::vector<xcb_intern_atom_cookie_t> cookies;
  cookies.reserve(names.size());
  for (std::string_view name : names)
    cookies.push_back(xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()));
  std::vector<xcb_atom_t> atoms;
  atoms.reserve(names.size());
  for (xcb_intern_atom_cookie_t cookie : cookies) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    // A failed lookup still adds an entry, keeping atoms[i] matched to names[i].
    atoms.push_back(reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE});
    std::free(reply);
  }
  return atoms;
}

xcb_atom_t InternAtom(xcb_connection_t* c, std::string_view name) {
  return InternAtoms(c, std::span<const std::string_view>(&name, 1)).front();
}

std::vector<std::uint32_t> Property::Words() const {
  std::vector<std::uint32_t> words;
  if (format != 32) return words;
  // Whole words only: 10 bytes give 2 words and the last 2 bytes are dropped.
  words.resize(bytes.size() / 4);
  // An empty list has no buffer to copy to.
  if (!words.empty()) std::memcpy(words.data(), bytes.data(), words.size() * 4);
  return words;
}

std::uint32_t Property::FirstWord() const {
  std::uint32_t word = 0;
  if (format == 32 && bytes.size() >= 4) std::memcpy(&word, bytes.data(), 4);
  return word;
}

xcb_get_property_cookie_t RequestProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                          xcb_atom_t type, std::uint32_t maxWords, bool remove) {
  // The 0 is the offset, so reading starts at the property's beginning.
  return xcb_get_property(c, remove ? 1 : 0, window, property, type, 0, maxWords);
}

std::optional<Property> TakeProperty(xcb_connection_t* c, xcb_get_property_cookie_t request) {
  xcb_get_property_reply_t* reply = xcb_get_property_reply(c, request, nullptr);
  if (!reply) return std::nullopt;
  Property p;
  p.type = reply->type;
  p.format = reply->format;
  p.bytes.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                 static_cast<std::size_t>(xcb_get_property_value_length(reply)));
  // On a type mismatch the server sends no value and reports the full length as remaining, so a
  // non-empty property comes back with empty bytes and whole false.
  p.whole = reply->bytes_after == 0;
  std::free(reply);
  return p;
}

std::optional<Property> ReadProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                     std::uint32_t maxWords, bool remove) {
  return TakeProperty(c, RequestProperty(c, window, property, type, maxWords, remove));
}

}  // namespace platform::x11
