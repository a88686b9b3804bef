// The actions' keys on a real X desktop under a window manager: pressed with
// xdotool while another program's window has the focus, with NumLock off and
// on, they read what another program highlighted, stop, pause and switch
// copies; a key that another program holds is named in one message and the
// other keys still work. The reader window runs in this process, speaking on
// the test sink.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/KeysOptions.h"
#include "app/Unit1.h"
#include "components/NkClipDetector.h"
#include "platform/files/executable.h"
#include "platform/keys/global_keys.h"
#include "speech/mSpeech.h"
#include "tests/support/process.h"
#include "tests/support/program_desktop.h"
#include "tests/support/reader_window.h"
#include "tests/support/sink_recorder.h"
#include "tests/support/testing.h"
#include "tests/support/x11.h"

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::HoldsFor;
using testing_support::RawXWindow;
using testing_support::RunShell;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::WaitUntil;
using testing_support::WriteFile;
using Clock = std::chrono::steady_clock;

namespace {

std::string LongText(const std::string& sentence) {
  std::string text;
  for (int i = 0; i < 30; ++i) text += sentence + " ";
  return text;
}

// NumLock on for as long as it lives.
class NumLockOn {
 public:
  NumLockOn() { on_ = RunShell("xdotool key Num_Lock") == 0; }
  ~NumLockOn() {
    if (on_) RunShell("xdotool key Num_Lock");
  }
  bool on() const { return on_; }

 private:
  bool on_ = false;
};

class GlobalKeys : public ::testing::Test, public testing_support::ReaderWindowHost {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing_support::HasDisplay()) << "run inside scripts/desktop-env.sh";
    ASSERT_TRUE(wm.running()) << "openbox did not start";
    ASSERT_TRUE(recorder.WaitUntilRecording()) << "nothing records the test sink";
  }
  void TearDown() override { CloseWindow(); }

  // The reader window as the program in the tray makes it.
  void Open() { OpenWindow(Placement::kHidden); }
  // Another program's window has the focus.
  void FocusElsewhere() {
    // Asked again every half second and watched here: xdotool's own --sync
    // waits without end when the manager does not give the focus at once.
    const std::string activate = "xdotool windowactivate " + std::to_string(other.id()) + " 2>/dev/null";
    ASSERT_TRUE(WaitUntil(
        [&] {
          if (testing_support::WindowName(testing_support::NetActiveWindow()) == "in front") return true;
          RunShell(activate);
          return false;
        },
        5s, 500ms))
        << "the other window did not get the focus";
  }
  // Another program highlights `text` (xclip owns PRIMARY until the test ends).
  void Select(const std::string& text) {
    WriteFile(dir.file("selected.txt"), text);
    owners.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{"xclip", "-quiet", "-selection", "primary", "-i", dir.file("selected.txt")}));
    ASSERT_TRUE(WaitUntil(
        [&] {
          // Bounded: until xclip owns it, the owner may be this process's
          // own text box, which cannot answer while this thread waits here.
          return RunShell("test \"$(timeout 1 xclip -o -selection primary 2>/dev/null)\" = \"$(cat '" + dir.file("selected.txt") +
                          "')\"") == 0;
        },
        10s));
  }
  // Presses `keys` as a person would; the moment the key went down.
  Clock::time_point Press(const std::string& keys) {
    EXPECT_EQ(RunShell("xdotool key " + keys), 0);
    return Clock::now();
  }
  std::string TextPage() { return form->TextPad->Lines().Text(); }

  TempDir runtime;
  ScopedEnv env{"XDG_RUNTIME_DIR", runtime.path().c_str()};
  testing_support::WindowManager wm;
  RawXWindow other{{.className = "Other", .title = "in front", .legacyTitle = {}, .mapped = true}};
  testing_support::SinkRecorder recorder;
  std::vector<std::unique_ptr<ChildProcess>> owners;
};

TEST_F(GlobalKeys, TheDefaultKeysWorkWhereverTheFocusIs) {
  Open();
  EXPECT_TRUE(boxes.empty()) << boxes.front();
  FocusElsewhere();

  struct Row {
    const char* what;
    bool numLock;
    std::string text;
  } rows[] = {
      {"NumLock off", false, LongText("Highlighted in another program.")},
      {"NumLock on", true, LongText("Highlighted again, with NumLock on.")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    std::unique_ptr<NumLockOn> numLock;
    if (r.numLock) {
      numLock = std::make_unique<NumLockOn>();
      ASSERT_TRUE(numLock->on());
    }
    Select(r.text);
    const auto read = Press("ctrl+alt+r");
    ASSERT_TRUE(recorder.WaitUntilHeard(read, 10s)) << "nothing was heard";
    EXPECT_EQ(TextPage(), r.text + "\r\n");

    Press("ctrl+alt+p");
    EXPECT_TRUE(WaitUntil([&] { return form->Speech()->Paused(); }, 2s));
    Press("ctrl+alt+p");
    EXPECT_TRUE(WaitUntil([&] { return !form->Speech()->Paused(); }, 2s));

    // The stop key silences the reading (within a fifth of a second on an idle
    // machine: bench/reader_keys_bench; here with room for a loaded one).
    const auto stop = Press("ctrl+alt+s");
    ASSERT_TRUE(recorder.WaitUntilRecordedTo(stop + 1200ms));
    const auto last = recorder.LastSoundBefore(stop + 1200ms);
    ASSERT_TRUE(last.has_value());
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(*last - stop).count(), 600)
        << "sound went on after the stop key";

    const bool copiesOff = form->popSEn->Checked;
    Press("ctrl+alt+c");
    EXPECT_TRUE(WaitUntil([&] { return form->popSEn->Checked != copiesOff; }, 2s));
  }
  EXPECT_TRUE(boxes.empty()) << boxes.front();
}

TEST_F(GlobalKeys, AKeyHeldByAnotherProgramIsNamedOnceAndTheOthersStillWork) {
  // Another program holds Ctrl+Alt+S.
  ChildProcess holder({QUILLTALK_BINARY_DIR "/tests/key_holder", "s"});
  ASSERT_TRUE(holder.WaitForOutput("held\n", 10s)) << holder.output();

  // This one's settings: the default keys, but one that cannot be read.
  WriteFile(dir.file("quilltalk.ini"), "[Keys]\r\nPauseResume=Ctrl+Bogus+P\r\n");
  Open();
  ASSERT_TRUE(WaitUntil([&] { return !boxes.empty(); }, 3s)) << "no message";
  ASSERT_TRUE(HoldsFor([&] { return boxes.size() == 1; }, 300ms)) << "one message per start";
  EXPECT_NE(boxes[0].find("停止 (Ctrl+Alt+S)"), std::string::npos) << boxes[0];
  EXPECT_NE(boxes[0].find("一時停止／再開 (Ctrl+Bogus+P)"), std::string::npos) << boxes[0];
  EXPECT_EQ(boxes[0].find("Ctrl+Alt+R"), std::string::npos) << boxes[0];
  EXPECT_EQ(boxes[0].find("Ctrl+Alt+C"), std::string::npos) << boxes[0];
  EXPECT_EQ(form->KeysProblem(), boxes[0]);

  FocusElsewhere();
  const std::string text = LongText("The other keys still work.");
  Select(text);
  Press("ctrl+alt+r");
  EXPECT_TRUE(WaitUntil([&] { return TextPage() == text + "\r\n"; }, 10s)) << TextPage();
  form->Button4Click(form.get());
}

// A key pressed in the keys dialog is set and taken from the desktop at once;
// pressing another action's key there is refused, not run.
TEST_F(GlobalKeys, AKeyPressedInTheKeysDialogWorksAtOnce) {
  Open();
  form->SetVisible(true);
  form->PageControl1->SetActivePage(form->TabSheet5);
  form->KeysButtonClick(form->KeysButton);
  TKeysDialog* dialog = form->KeysDialog();
  ASSERT_NE(dialog, nullptr);
  std::string id;
  ASSERT_TRUE(WaitUntil(
      [&] {
        id = testing_support::Capture("xdotool search --onlyvisible --name '^キーの設定$' 2>/dev/null | head -1");
        return !id.empty();
      },
      5s));
  // Told when the box takes the keyboard, as the dialog is.
  // (The dialog outlives this function: the flag is held by the handler.)
  auto entered = std::make_shared<bool>(false);
  const TNotifyEvent dialogsEnter = dialog->Keys[0]->OnEnter;
  dialog->Keys[0]->OnEnter = [entered, dialogsEnter](TObject* sender) {
    if (dialogsEnter) dialogsEnter(sender);
    *entered = true;
  };
  // Clicks the read-selection key's box, in the dialog's first row, until it
  // takes the keyboard: the window manager may still be placing the dialog
  // when its position is first read, and the click then misses.
  auto clickBox = [&] {
    *entered = false;
    const auto deadline = std::chrono::steady_clock::now() + 8s;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string geometry = testing_support::Capture("xwininfo -id " + id);
      const auto at = [&](const char* what) {
        const auto p = geometry.find(what);
        return p == std::string::npos ? 0 : std::stoi(geometry.substr(p + std::strlen(what)));
      };
      const int x = at("Absolute upper-left X:") + dialog->Keys[0]->Left() + 20;
      const int y = at("Absolute upper-left Y:") + dialog->Keys[0]->Top() + 10;
      if (RunShell("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1") != 0) return false;
      if (WaitUntil([&] { return *entered; }, 1s)) return true;
    }
    return false;
  };

  ASSERT_TRUE(clickBox()) << "the box did not take the keyboard";
  Press("ctrl+alt+x");
  ASSERT_TRUE(WaitUntil([&] { return ReaderSettings.Keys[0] == "Ctrl+Alt+X"; }, 5s)) << ReaderSettings.Keys[0];

  // The stop key, pressed in the box: the box has it, and it is refused.
  ASSERT_TRUE(clickBox()) << "the box did not take the keyboard";
  Press("ctrl+alt+s");
  ASSERT_TRUE(WaitUntil([&] { return dialog->Note->Caption().find("停止") != std::string::npos; }, 5s))
      << dialog->Note->Caption();
  EXPECT_EQ(ReaderSettings.Keys[0], "Ctrl+Alt+X");
  EXPECT_EQ(dialog->Keys[0]->KeyText(), "Ctrl+Alt+X");

  // The new key works from anywhere at once, the dialog still open.
  FocusElsewhere();
  const std::string text = LongText("Read with the key just set.");
  Select(text);
  Press("ctrl+alt+x");
  EXPECT_TRUE(WaitUntil([&] { return TextPage() == text + "\r\n"; }, 10s)) << TextPage();
  form->Button4Click(form.get());
  EXPECT_TRUE(boxes.empty()) << boxes.front();
}

}  // namespace
