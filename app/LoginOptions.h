#pragma once
// The options page's "ログイン時に起動" (start at login) check box.

class TComponent;
class TWinControl;

// Puts the check box at the top of `page`, owned by `owner`, ticked when the
// program starts with the session now. Ticking it makes the program start at
// login, clearing it stops that; a failure is shown and the box shows again
// what holds.
void MakeStartAtLoginOption(TComponent* owner, TWinControl* page);
