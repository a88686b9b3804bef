// The reader's actions by name: what a later start's command line
// (quilltalk --stop, ...) or a key pressed anywhere on the desktop asks the
// running program to do. Each does what its button or tray menu item does.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "platform/clipboard/clipboard.h"
#include "platform/keys/global_keys.h"
#include "speech/mSpeech.h"

const char* const InstanceName = "Ident1815";
const char* const ReadSelectionAction = "read-selection";
const char* const StopAction = "stop";
const char* const PauseAction = "pause";
const char* const ToggleClipboardAction = "toggle-clipboard";

const char* const ReaderActionNames[ReaderActionCount] = {ReadSelectionAction, StopAction, PauseAction,
                                                          ToggleClipboardAction};
const char* const ReaderActionKeyEntries[ReaderActionCount] = {"ReadSelection", "Stop", "PauseResume",
                                                               "ToggleClipboard"};
const char* const ReaderActionCaptions[ReaderActionCount] = {"選択した文を読む", "停止", "一時停止／再開",
                                                             "クリップボード無効の切り替え"};
const char* const DefaultReaderKeys[ReaderActionCount] = {"Ctrl+Alt+R", "Ctrl+Alt+S", "Ctrl+Alt+P", "Ctrl+Alt+C"};

void TForm1::TakeAction(const std::string& action) {
  if (action == ReadSelectionAction) {
    ReadSelection();
  } else if (action == StopAction) {
    Button4Click(this);
  } else if (action == PauseAction) {
    // As the Pause button: only while there is a reading to pause or resume.
    if (FSpeech && FSpeech->Speaking()) Button3Click(this);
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
      // The text as it was read, not a copy of it: it may be many megabytes.
      const SharedText copied =
          primary.empty() && Clipboard().HasFormat(CF_TEXT) ? Clipboard().AsSharedText() : nullptr;
      const std::string& text = !primary.empty() ? primary : copied ? *copied : primary;
      if (text.empty()) return;
      ReadNow([&](TStrings& page) {
        page.Clear();
        page.Add(text);
      });
    } catch (...) {
      Application->HandleException(this);
    }
  });
}

void TForm1::TakeReaderKeys(bool tell) {
  std::vector<std::string> keys(ReaderActionCount);
  std::string unreadable, unavailable;
  auto name = [](std::size_t i, const std::string& key) {
    return std::string(ReaderActionCaptions[i]) + " (" + key + ")";
  };
  for (std::size_t i = 0; i < ReaderActionCount; ++i) {
    const std::optional<std::string> key = platform::keys::NormalKeyText(ReaderSettings.Keys[i]);
    if (key)
      keys[i] = *key;
    else
      unreadable += (unreadable.empty() ? "" : "、") + name(i, ReaderSettings.Keys[i]);
  }
  const std::vector<std::size_t> failed = platform::keys::TakeGlobalKeys(
      keys,
      [this, alive = std::weak_ptr<int>(FAlive)](std::size_t i) {
        if (alive.expired()) return;
        try {
          TakeAction(ReaderActionNames[i]);
        } catch (...) {
          Application->HandleException(this);
        }
      },
      std::vector<std::string>(ReaderActionCaptions, ReaderActionCaptions + ReaderActionCount));
  for (std::size_t i : failed) unavailable += (unavailable.empty() ? "" : "、") + name(i, keys[i]);
  FKeysProblem.clear();
  if (!unavailable.empty()) FKeysProblem = "ほかのプログラムが使っているため使えないキー: " + unavailable;
  if (!unreadable.empty())
    FKeysProblem += (FKeysProblem.empty() ? "" : "\n") + std::string("設定ファイルの値が読めないキー: ") + unreadable;
  ShowKeysNote();
  if (tell && !FKeysProblem.empty()) {
    // After the start has finished: the box waits for the user.
    platform::PostToGuiThread([this, alive = std::weak_ptr<int>(FAlive)] {
      if (!alive.expired() && !FKeysProblem.empty()) Application->ShowMessage(FKeysProblem);
    });
  }
}
