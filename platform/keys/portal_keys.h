#pragma once
// Keys of the whole desktop through the desktop's GlobalShortcuts portal (a
// Wayland session of KDE Plasma 5.27+, GNOME 48+). For the GUI thread.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace platform::keys {

// Whether the session bus offers the GlobalShortcuts portal (asks it, waiting
// a second at most).
bool PortalOffersShortcuts();

// Binds one shortcut per key (`names` describe them to the user; the keys are
// the preferred triggers; the desktop may choose others or ask the user), in
// place of the ones bound before. A press calls `pressed(i)` on the GUI
// thread. Everything happens later, on the event loop.
void BindPortalShortcuts(const std::vector<std::string>& keys, const std::vector<std::string>& names,
                         std::function<void(std::size_t)> pressed);

}  // namespace platform::keys
