// The program's clipboard chain on its own, for the Wayland session tests: the
// application object and one clipboard detector, as the reader window has
// them; with --window it also shows a window (which the desktop focuses, as
// it does the reader's window when the user opens it). Prints "ready" once it
// watches, then one line per report of the
// detector: "text <the text>" or "no text". Ends on SIGTERM.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "components/NkClipDetector.h"
#include "platform/clipboard/clipboard.h"
#include "platform/forms/forms.h"

int main(int argc, char** argv) {
  Application->Initialize();
  Application->SetTitle("clip_watch");
  std::unique_ptr<TForm> window;
  if (argc > 1 && std::strcmp(argv[1], "--window") == 0) {
    window = std::make_unique<TForm>(nullptr);
    window->SetCaption("clip_watch");
    window->Show();
  }
  TNkClipDetector detector(nullptr);
  detector.SetOnClipChange([](TObject*) {
    if (Clipboard().HasFormat(CF_TEXT))
      std::printf("text %s\n", Clipboard().AsText().c_str());
    else
      std::printf("no text\n");
    std::fflush(stdout);
  });
  std::printf("ready\n");
  std::fflush(stdout);
  Application->Run();
  return 0;
}
