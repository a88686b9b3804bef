#pragma once
// The keys dialog: one row per action of the reader (its key, pressed to set
// it; clear; back to the default) and a note on what is wrong with the keys;
// where the keys cannot work everywhere, the commands for the desktop's own
// shortcuts.
// Opened from the fifth page of the reader window.

#include <cstddef>
#include <string>

#include "app/Unit1.h"

class TKeysDialog : public TForm {
 public:
  explicit TKeysDialog(TForm1* reader);

  THotKey* Keys[ReaderActionCount] = {};
  TLabel* Note = nullptr;
  // Where the keys set here do not work everywhere: the commands to give the
  // desktop's own shortcuts, and on GNOME, buttons that add them there (the
  // keys set here with them) and take them out again. None elsewhere.
  TLabel* Commands = nullptr;
  TButton* DesktopShortcuts = nullptr;
  TButton* RemoveShortcuts = nullptr;

  // Sets the key of action `i` as the user asked for it, and takes it from
  // the desktop at once: refused (the box goes back to the key it had, and
  // the note says why) when it is the key of another action, holds none of
  // Ctrl, Alt and Super, or is no key.
  void SetKey(std::size_t i, const std::string& text);
  // Shows the keys as they are kept, and what is wrong with them.
  void Refresh();
  // Writes the actions, with their keys, as GNOME custom shortcuts; a key a
  // shortcut of the user's own uses is left out, and the note says so.
  void AddDesktopShortcuts();
  // Takes the program's GNOME custom shortcuts out again.
  void RemoveDesktopShortcuts();

 private:
  void ReadLayout();
  TForm1* FReader;
};
