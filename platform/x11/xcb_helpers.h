#pragma once
// The few X11 requests that every room talking to the X server directly needs:
// a connection of its own, atoms by name, and window properties. For the
// platform's X11 code only (it includes xcb).

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::x11 {

// A connection of the caller's own to the X server that DISPLAY names, the
// screen it names and that screen's root window. `connection` is null when no
// server answers. The caller disconnects it.
struct Connection {
  xcb_connection_t* connection = nullptr;
  int screen = 0;
  xcb_window_t root = XCB_WINDOW_NONE;
};
Connection Connect();

// The atom of each name, created where the server has none yet; all are asked
// for before any answer is awaited (one round trip). XCB_ATOM_NONE for a name
// the server gave no answer for.
std::vector<xcb_atom_t> InternAtoms(xcb_connection_t* c, std::span<const std::string_view> names);
xcb_atom_t InternAtom(xcb_connection_t* c, std::string_view name);
// A fixed set: `const auto [a, b] = InternAtoms(c, {"A", "B"});`.
template <std::size_t N>
std::array<xcb_atom_t, N> InternAtoms(xcb_connection_t* c, const std::string_view (&names)[N]) {
  const std::vector<xcb_atom_t> atoms = InternAtoms(c, std::span<const std::string_view>(names));
  std::array<xcb_atom_t, N> result{};
  std::copy(atoms.begin(), atoms.end(), result.begin());
  return result;
}

// A window property as the server gave it.
struct Property {
  xcb_atom_t type = XCB_ATOM_NONE;  // XCB_ATOM_NONE: the window has no such property
  std::uint8_t format = 0;          // bits per value: 8, 16 or 32
  std::string bytes;                // the values, as many as were asked for
  bool whole = true;                // false: the property holds more than was read

  // The values of a 32-bit property (windows, atoms, numbers); none for
  // another format.
  std::vector<std::uint32_t> Words() const;
  // The first of them, or 0.
  std::uint32_t FirstWord() const;
};

// Asks for at most `maxWords` 32-bit units of `property` of `window`, when it
// has type `type` (XCB_ATOM_ANY: any); `remove` deletes a property read whole.
// Several requests can be sent before their answers are taken.
xcb_get_property_cookie_t RequestProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                          xcb_atom_t type, std::uint32_t maxWords, bool remove = false);
// The answer to a request; nothing when the request failed (a window that is
// gone, a lost connection).
std::optional<Property> TakeProperty(xcb_connection_t* c, xcb_get_property_cookie_t request);
// Both at once.
std::optional<Property> ReadProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                     std::uint32_t maxWords, bool remove = false);

}  // namespace platform::x11
