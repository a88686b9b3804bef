#pragma once
// The reader window of a test, as the program makes it: fresh settings, the
// executable's folder a temporary one of the test's own (so no settings file
// of another test is read or written), message boxes collected in `boxes`
// rather than shown. A test fixture takes it as a second base; the window is
// gone (and Form1 with it) by the fixture's end.

#include <memory>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "platform/files/executable.h"
#include "platform/forms/forms.h"
#include "tests/support/testing.h"

namespace testing_support {

class ReaderWindowHost {
 public:
  ReaderWindowHost();
  ~ReaderWindowHost();

  enum class Placement { kAsMade, kHidden, kShownAtTopLeft };
  // Makes the window (and Form1): as the constructor leaves it, hidden as the
  // program in the tray has it, or shown at (100, 100). Returns once the
  // window has settled.
  void OpenWindow(Placement placement);
  void CloseWindow();

  TempDir dir;
  platform::ScopedExecutablePath exe{dir.file("quilltalk")};
  std::unique_ptr<TForm1> form;
  std::vector<std::string> boxes;

 private:
  platform::forms::MessageBoxFunction previousBox_;
};

}  // namespace testing_support
