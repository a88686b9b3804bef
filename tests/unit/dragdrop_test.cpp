// Files dropped on a window: registration, one drop handle per drop, and what
// the handle answers. Drops go through the window's widget as drop events.
#include "platform/shell/dragdrop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/clipdrop.h"
#include "tests/support/testing.h"

using namespace std::chrono_literals;
using testing_support::TestWindow;

namespace {

struct Received {
  std::vector<std::string> files;
  POINT point;
  BOOL inClient = false;
  UINT nullBufferLength = 0;
};

// A window that reads each drop completely (names through a buffer of `cch`
// bytes) and releases it.
class DropWindow {
 public:
  // The handler reads everything before DragFinish, which ends the handle's life. It captures
  // this, so a DropWindow must stay where it was built.
  explicit DropWindow(UINT cch = 1024)
      : window_([this, cch](TMessage& m) {
          if (m.Msg != WM_DROPFILES) return;
          const auto drop = reinterpret_cast<HDROP>(m.WParam);
          Received r;
          r.inClient = DragQueryPoint(drop, &r.point);
          // The index 0xFFFFFFFF asks for the number of files instead of a name.
          const UINT n = DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0);
          for (UINT i = 0; i < n; ++i) {
            // Filled with X, so a zero found after the copied bytes was written by the call. The
            // extra byte lies beyond the size the call is told.
            std::vector<char> buffer(cch + 1, 'X');
            const UINT copied = DragQueryFileA(drop, i, buffer.data(), cch);
            EXPECT_EQ(buffer[copied], '\0');
            r.files.emplace_back(buffer.data(), copied);
          }
          // Without a buffer the call answers the name's length in bytes, not counting the final
          // zero.
          if (n) r.nullBufferLength = DragQueryFileA(drop, 0, nullptr, 0);
          EXPECT_EQ(DragQueryFileA(drop, n, nullptr, 0), 0u) << "index past the end";
          drops.push_back(r);
          // Kept only so that a test can ask the handle again after its release.
          lastDrop = drop;
          DragFinish(drop);
        }) {}
  HWND wnd() const { return window_.wnd(); }
  std::vector<Received> drops;
  HDROP lastDrop = nullptr;

 private:
  // Declared last, so it is built after the members its handler fills and destroyed before them.
  TestWindow window_;
};

// Waits for at least n drops; a test that needs exactly n pumps a little longer and counts again.
bool Deliver(std::vector<Received>& drops, std::size_t n) {
  return testing_support::WaitUntil([&] { return drops.size() >= n; }, 1000ms);
}

TEST(DragDrop, OnlyARegisteredWindowTakesFiles) {
  DropWindow w;
  EXPECT_FALSE(testing_support::DropFiles(w.wnd(), {"/tmp/a.txt"}, 10, 10)) << "not registered yet";

  DragAcceptFiles(w.wnd(), true);
  EXPECT_TRUE(testing_support::AcceptsDrops(w.wnd()));
  EXPECT_TRUE(testing_support::DropFiles(w.wnd(), {"/tmp/a.txt"}, 10, 10));
  ASSERT_TRUE(Deliver(w.drops, 1));

  DragAcceptFiles(w.wnd(), false);
  EXPECT_FALSE(testing_support::AcceptsDrops(w.wnd()));
  EXPECT_FALSE(testing_support::DropFiles(w.wnd(), {"/tmp/b.txt"}, 10, 10));
  // Gives a drop posted by mistake time to arrive before the count is checked.
  testing_support::Pump(30ms);
  EXPECT_EQ(w.drops.size(), 1u);
}

TEST(DragDrop, OneDropIsOneHandleWithTheNamesInOrderAndTheClientPoint) {
  DropWindow w;
  DragAcceptFiles(w.wnd(), true);
  const std::vector<std::string> files = {"/data/a.bmp", "/data/with space/b.TXT", "/data/日本語/c.txt"};
  ASSERT_TRUE(testing_support::DropFiles(w.wnd(), files, 123, 45));
  // Holds only because no messages are pumped between the drop and this line.
  EXPECT_TRUE(w.drops.empty()) << "the drop is posted, not handled inside the drop event";
  ASSERT_TRUE(Deliver(w.drops, 1));
  testing_support::Pump(30ms);
  ASSERT_EQ(w.drops.size(), 1u);
  EXPECT_EQ(w.drops[0].files, files);
  EXPECT_EQ(w.drops[0].point.x, 123);
  EXPECT_EQ(w.drops[0].point.y, 45);
  EXPECT_TRUE(w.drops[0].inClient);
  EXPECT_EQ(w.drops[0].nullBufferLength, files[0].size());

  // Released: the handle answers nothing any more.
  EXPECT_EQ(DragQueryFileA(w.lastDrop, 0xFFFFFFFF, nullptr, 0), 0u);
  // Starts at 7, so the zero below shows that the failed call cleared the point.
  POINT p{7, 7};
  EXPECT_FALSE(DragQueryPoint(w.lastDrop, &p));
  EXPECT_EQ(p.x, 0);
}

TEST(DragDrop, NamesAreCutToTheBufferLessOneByte) {
  struct Row {
    UINT cch;
    std::size_t expected;
  };
  const std::string longName = "/" + std::string(257, 'n');  // 258 bytes
  // The final zero takes one byte of cch: 255 leaves 254 bytes of the name, 259 just holds all
  // 258, 1000 adds nothing, and 1 has room for the zero alone, so the name comes out empty.
  for (const Row& row : {Row{255, 254}, Row{259, 258}, Row{1000, 258}, Row{1, 0}}) {
    SCOPED_TRACE(row.cch);
    DropWindow w(row.cch);
    DragAcceptFiles(w.wnd(), true);
    ASSERT_TRUE(testing_support::DropFiles(w.wnd(), {longName}, 5, 5));
    ASSERT_TRUE(Deliver(w.drops, 1));
    EXPECT_EQ(w.drops[0].files.at(0), longName.substr(0, row.expected));
  }
}

}  // namespace
