// The program entry: the application object, the reader window, the message
// loop. The window shows itself for a moment while it is made (that is when it
// reads a file named on the command line) and is then hidden; the tray menu
// brings it back.
#include "app/Unit1.h"
#include "platform/forms/forms.h"
#include "platform/shell/shell.h"

int main() {
  Application->Initialize();
  Application->SetTitle("Quilltalk");
  Application->CreateForm(Form1);
  Application->ShowMainForm = false;
  // The tray menu is the way back to a hidden window. A desktop without a
  // notification area has no tray menu, so the window stays open there
  // (except in command-line mode, which reads its file and ends).
  if (platform::shell::TrayAvailable() || ParamCount() > 0) Form1->SetVisible(false);
  Application->Run();
  // The window and its components leave the tray, the clipboard chain and the
  // desktop while the desktop connection is still there.
  Application->DestroyComponents();
  Form1 = nullptr;
  return 0;
}
