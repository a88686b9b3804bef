// The program's clipboard chain on its own, for the Wayland session tests: the
// application object and one clipboard detector, as the reader window has
// them; with --window it also shows a window (which the desktop focuses, as
// it does the reader's window when the user opens it). Prints "ready" once it
// watches, then one line per report of the
// detector: "text <the text>" or "no text". With --primary it also reads the
// highlighted text (the primary selection) every fifth of a second and prints
// "primary <the text>" whenever it is not what it printed last. Ends on
// SIGTERM.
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
  std::unique_ptr<TTimer> primary;
  std::string lastPrimary = "\x01";  // nothing printed yet
  if (argc > 1 && std::strcmp(argv[1], "--primary") == 0) {
    primary = std::make_unique<TTimer>(nullptr);
    primary->SetInterval(200);
    primary->OnTimer = [&](TObject*) {
      platform::clipboard::ReadPrimarySelection([&](const std::string& text) {
        if (text == lastPrimary) return;
        lastPrimary = text;
        std::printf("primary %s\n", text.c_str());
        std::fflush(stdout);
      });
    };
  }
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
