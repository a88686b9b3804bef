// The reader's actions by name: what a later start's command line
// (quilltalk --stop, ...) or a key pressed anywhere on the desktop asks the
// running program to do. Each does what its button or tray menu item does.
#include <memory>
#include <string>

#include "app/Unit1.h"
#include "platform/clipboard/clipboard.h"
#include "speech/mSpeech.h"

const char* const InstanceName = "Ident1815";
const char* const ReadSelectionAction = "read-selection";
const char* const StopAction = "stop";
const char* const PauseAction = "pause";
const char* const ToggleClipboardAction = "toggle-clipboard";

void TForm1::TakeAction(const std::string& action) {
  if (action == ReadSelectionAction) {
    ReadSelection();
  } else if (action == StopAction) {
    Button4Click(this);
  } else if (action == PauseAction) {
    // As the Pause button: only while there is a reading to pause or resume.
    if (Button3->Enabled()) Button3Click(this);
  } else if (action == ToggleClipboardAction) {
    popSEnClick(this);
  }
}

void TForm1::ReadSelection() {
  // The selection's owner is another program that may answer late: the text
  // is read while the window goes on, and read aloud when it comes.
  platform::clipboard::ReadPrimarySelection([this, alive = std::weak_ptr<int>(FAlive)](const std::string& primary) {
    if (alive.expired()) return;
    try {
      const std::string text = !primary.empty()                 ? primary
                               : Clipboard().HasFormat(CF_TEXT) ? Clipboard().AsText()
                                                                : std::string();
      if (text.empty()) return;
      TextPad->Lines().Clear();
      TextPad->Lines().Add(text);
      if (FSpeech) FSpeech->Stop();
      Button2Click(this);
    } catch (...) {
      Application->HandleException(this);
    }
  });
}
