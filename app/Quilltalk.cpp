// The program entry: the application object, the reader window, the message
// loop. The window shows itself for a moment while it is made (that is when it
// reads a file named on the command line) and is then hidden; the tray menu
// brings it back.
#include "app/Unit1.h"

int main() {
  Application->Initialize();
  Application->SetTitle("Quilltalk");
  Application->CreateForm(Form1);
  Application->ShowMainForm = false;
  Form1->SetVisible(false);
  Application->Run();
  // The window and its components leave the tray, the clipboard chain and the
  // desktop while the desktop connection is still there.
  Application->DestroyComponents();
  Form1 = nullptr;
  return 0;
}
