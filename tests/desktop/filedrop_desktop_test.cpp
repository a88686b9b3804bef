// Files dragged from another program onto a form with a file drop target, on a
// real X server: the drag source is a program of its own, moved by xdotool.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "components/NewCtrls.h"
#include "tests/support/process.h"
#include "tests/support/testing.h"

using namespace std::chrono_literals;
using testing_support::TempDir;
using testing_support::WaitUntil;

namespace {

// One recorded drop. DropTarget's handler appends an entry per OnFileDrop event, so a test waits
// on the vector's size and then compares the count, the paths and the point.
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
      // The paths are stored by value in the Call, so a test can compare them after the handler
      // has returned.
      FileDrop1->OnFileDrop = [this](TObject*, int num, TStrings* files, int x, int y) {
        calls.push_back({num, files->Lines(), x, y});
      };
    });
  }
  TMemo* TextPad = nullptr;
  TFileDrop* FileDrop1 = nullptr;
  std::vector<Call> calls;
};

std::string DragTo(const std::vector<std::string>& files, int x, int y, const std::function<bool()>& received) {
  return testing_support::DragFiles(QUILLTALK_BINARY_DIR "/tests/drag_source", files, x, y, received);
}

class DesktopDrop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing_support::HasDisplay()) << "needs the X server of scripts/desktop-env.sh";
    // An upper-case extension and a space in a name check that paths come through the transfer
    // unchanged.
    for (const char* name : {"a.bmp", "b.TXT", "c d.txt"}) {
      files.push_back(dir.file(name));
      std::ofstream(files.back()) << "text of " << name << "\n";
    }
    form.Show();
    testing_support::Pump(300ms);
  }
  TempDir dir;
  std::vector<std::string> files;
  DropTarget form;
};

TEST_F(DesktopDrop, FilesFromAnotherProgramArriveInOrderWithTheDropPoint) {
  // The form is placed at 100, 100, so screen point 320, 250 should arrive as 220, 150. That is
  // bare form: the memo ends at 160, 110.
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
  // Point 60, 50 lies inside the memo, which spans 10 to 160 across and 10 to 110 down.
  EXPECT_TRUE(form.TextPad->Lines().Text().empty());
}

TEST_F(DesktopDrop, WithAcceptOffTheDragIsRefused) {
  form.FileDrop1->SetAccept(false);
  // The condition holds at once because a refused drag gives no call to wait for.
  EXPECT_EQ(DragTo(files, 100 + 220, 100 + 150, [] { return true; }), "refused");
  // Watching for 300 ms also catches a drop that arrives late.
  EXPECT_TRUE(testing_support::HoldsFor([&] { return form.calls.empty(); }, 300ms)) << "a refused drag was dropped";
}

}  // namespace
