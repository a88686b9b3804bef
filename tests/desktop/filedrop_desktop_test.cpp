// Files dragged from another program onto a form with a file drop target, on a
// real X server: the drag source is a program of its own, moved by xdotool.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "components/NewCtrls.h"
#include "platform/testing/process.h"
#include "platform/testing/testing.h"

using namespace std::chrono_literals;
using platform::testing::ChildProcess;
using platform::testing::TempDir;
using platform::testing::WaitUntil;

namespace {

struct Call {
  int num;
  std::vector<std::string> files;
  int x, y;
};

class DropTarget : public TForm {
 public:
  DropTarget() : TForm(nullptr) {
    LoadLayout([&] {
      SetBounds(100, 100, 300, 200);
      TextPad = new TMemo(this);
      TextPad->SetParent(this);
      TextPad->SetBounds(10, 10, 150, 100);
      FileDrop1 = new TFileDrop(this);
      FileDrop1->OnFileDrop = [this](TObject*, int num, TStrings* files, int x, int y) {
        calls.push_back({num, files->Lines(), x, y});
      };
    });
  }
  TMemo* TextPad = nullptr;
  TFileDrop* FileDrop1 = nullptr;
  std::vector<Call> calls;
};

// Drags the files from a window at (600, 400) to the screen point and lets
// go; returns what the drag source says about the end of the drag. The source
// stays until `received` is true (or 5 s): the target reads the names from it
// after the drop.
std::string DragTo(const std::vector<std::string>& files, int x, int y, const std::function<bool()>& received) {
  std::vector<std::string> argv = {QUILLTALK_BINARY_DIR "/tests/drag_source", "600", "400"};
  argv.insert(argv.end(), files.begin(), files.end());
  ChildProcess source(argv);
  if (!source.WaitForOutput("ready", 10s)) return "source not ready";
  // Several moves: the drag starts after the pointer has left the press point
  // by a few pixels, and every step is an XDND position the target answers.
  std::vector<std::string> xdo = {"xdotool", "mousemove", "660", "440", "mousedown", "1"};
  for (int i = 1; i <= 10; ++i) {
    xdo.insert(xdo.end(), {"sleep", "0.05", "mousemove", std::to_string(660 + (x - 660) * i / 10),
                           std::to_string(440 + (y - 440) * i / 10)});
  }
  xdo.insert(xdo.end(), {"sleep", "0.2", "mousemove", std::to_string(x + 1), std::to_string(y), "sleep", "0.2",
                         "mousemove", std::to_string(x), std::to_string(y), "sleep", "0.3", "mouseup", "1"});
  ChildProcess pointer(xdo);
  if (pointer.Wait(20s) != 0) return "xdotool failed";
  if (!WaitUntil(
          [&] {
            return source.output().find("dropped") != std::string::npos ||
                   source.output().find("refused") != std::string::npos;
          },
          10s))
    return "no end of drag";
  if (source.output().find("dropped") == std::string::npos) return "refused";
  WaitUntil(received, 5s);
  return "dropped";
}

class DesktopDrop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::testing::HasDisplay()) << "needs the X server of scripts/desktop-env.sh";
    for (const char* name : {"a.bmp", "b.TXT", "c d.txt"}) {
      files.push_back(dir.file(name));
      std::ofstream(files.back()) << "text of " << name << "\n";
    }
    form.Show();
    platform::testing::Pump(300ms);
  }
  TempDir dir;
  std::vector<std::string> files;
  DropTarget form;
};

TEST_F(DesktopDrop, FilesFromAnotherProgramArriveInOrderWithTheDropPoint) {
  ASSERT_EQ(DragTo(files, 100 + 220, 100 + 150, [&] { return !form.calls.empty(); }), "dropped");
  ASSERT_EQ(form.calls.size(), 1u);
  EXPECT_EQ(form.calls[0].num, 3);
  EXPECT_EQ(form.calls[0].files, files);
  EXPECT_NEAR(form.calls[0].x, 220, 2);
  EXPECT_NEAR(form.calls[0].y, 150, 2);

  // Onto the memo: still the form's drop, not text for the memo.
  ASSERT_EQ(DragTo({files[1]}, 100 + 60, 100 + 50, [&] { return form.calls.size() == 2; }), "dropped");
  ASSERT_EQ(form.calls.size(), 2u);
  EXPECT_EQ(form.calls[1].files, std::vector<std::string>{files[1]});
  EXPECT_TRUE(form.TextPad->Lines().Text().empty());
}

TEST_F(DesktopDrop, WithAcceptOffTheDragIsRefused) {
  form.FileDrop1->SetAccept(false);
  EXPECT_EQ(DragTo(files, 100 + 220, 100 + 150, [] { return true; }), "refused");
  platform::testing::Pump(300ms);
  EXPECT_TRUE(form.calls.empty());
}

}  // namespace
