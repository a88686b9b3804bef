#pragma once
// Keys that work wherever the focus is: each is taken from the whole desktop
// (on X11, a passive grab on the root window, in every NumLock and CapsLock
// state), so that a press of it reaches this program whatever window has the
// keyboard. Keys are written as the toolkit's portable key-sequence text
// ("Ctrl+Alt+R"; "Super" is taken for "Meta"). Everything here is for the GUI
// thread.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::keys {

// The key of `text` written the one way it is written back ("ctrl+alt+r" gives
// "Ctrl+Alt+R"); empty for an empty text; nothing when it is no single key
// combination this desktop knows (several keys in a row, an unknown name, a
// modifier alone).
std::optional<std::string> NormalKeyText(const std::string& text);

// Whether the key holds Ctrl, Alt or Super: a key without one of them would
// be taken from every program's typing.
bool HasCommandModifier(const std::string& keyText);

// Where keys can be taken from the whole desktop.
enum class KeySupport {
  kX11,       // an X11 session: taken here
  kXWayland,  // X11 inside a Wayland session: taken here, but seen only while
              // an X program's window has the focus
  kPortal,  // a Wayland session whose desktop offers its GlobalShortcuts portal: bound there
  kNone,    // elsewhere: the desktop's own shortcut settings and the command line are the way
};
KeySupport GlobalKeySupport();

// Takes `keys` (texts as NormalKeyText gives them; empty ones are skipped)
// from the whole desktop, letting go of the ones taken before. A press of
// keys[i] calls `pressed(i)` on the GUI thread; a key held down repeats
// nothing. Returns the indexes of the keys that could not be had: another
// program holds them, or this desktop has no such key. Through the portal
// (`names` describe the keys to the user there) the desktop decides later
// and nothing is returned; with neither nothing is taken.
std::vector<std::size_t> TakeGlobalKeys(const std::vector<std::string>& keys,
                                        std::function<void(std::size_t index)> pressed,
                                        const std::vector<std::string>& names = {});

// Lets go of every key taken.
void ReleaseGlobalKeys();

}  // namespace platform::keys
