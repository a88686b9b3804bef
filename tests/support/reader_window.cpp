/*
 * Sets up and takes down a reader window for a test, with message boxes diverted into a list from
 * construction to destruction.
 */
#include "tests/support/reader_window.h"

#include <chrono>

namespace testing_support {

ReaderWindowHost::ReaderWindowHost() {
  ReaderSettings = {};
  previousBox_ = platform::forms::SetMessageBoxFunction(
      [this](const std::string&, const std::string& text, bool) { boxes.push_back(text); });
}

ReaderWindowHost::~ReaderWindowHost() {
  // The window goes first, so that a box shown while it closes is still collected.
  CloseWindow();
  platform::forms::SetMessageBoxFunction(previousBox_);
}

void ReaderWindowHost::OpenWindow(Placement placement) {
  form.reset(new TForm1(Application));
  Form1 = form.get();
  if (placement == Placement::kShownAtTopLeft) {
    form->SetLeft(100);
    form->SetTop(100);
    form->Show();
  } else if (placement == Placement::kHidden) {
    form->SetVisible(false);
  }
  Pump(std::chrono::milliseconds(300));
}

void ReaderWindowHost::CloseWindow() {
  // Form1 still points to the window while its destructor runs.
  form.reset();
  Form1 = nullptr;
}

}  // namespace testing_support
