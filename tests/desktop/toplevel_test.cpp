// The desktop's top-level windows as the single-instance guard sees them:
// windows of other programs, hidden ones too, their class names and titles,
// the shown window behind a program's hidden one, and bringing a window
// forward with and without a window manager.
#include "platform/win/toplevel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/testing.h"
#include "tests/support/x11.h"

// Windows are described by naming only the options they need.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using testing_support::RawXWindow;
using testing_support::WaitUntil;
using namespace std::chrono_literals;

// One window as the enumeration reported it. The texts are copied into strings, so an entry stays
// readable after the callback's buffers are gone.
struct Seen {
  HWND wnd;
  std::string className;
  std::string title;
};

// Takes a fresh snapshot on each call, in the order EnumWindows reports the windows; the stacking
// test relies on that order being kept.
std::vector<Seen> allWindows() {
  std::vector<Seen> seen;
  // The callback captures nothing, so it can be passed as a plain function pointer; the vector
  // reaches it through the LPARAM instead.
  EnumWindows(
      [](HWND wnd, LPARAM lParam) -> BOOL {
        char cls[512], title[512];
        GetClassNameA(wnd, cls, sizeof cls);
        GetWindowTextA(wnd, title, sizeof title);
        reinterpret_cast<std::vector<Seen>*>(lParam)->push_back({wnd, cls, title});
        // Nonzero asks for the next window; zero would end the list here.
        return 1;
      },
      reinterpret_cast<LPARAM>(&seen));
  return seen;
}

std::vector<HWND> byClass(const std::string& className) {
  std::vector<HWND> found;
  for (const Seen& s : allWindows())
    if (s.className == className) found.push_back(s.wnd);
  return found;
}

// Gives nullptr both when no window has the class and when several do, so a null check on the
// result also catches duplicates.
HWND onlyByClass(const std::string& className) {
  auto found = byClass(className);
  return found.size() == 1 ? found[0] : nullptr;
}

class TopLevel : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
    // display.
    ASSERT_TRUE(testing_support::HasDisplay()) << "needs the X server of scripts/desktop-env.sh";
  }
};

TEST_F(TopLevel, OtherProgramsWindowsAreListedHiddenOnesTooWithStableHandles) {
  // Left unmapped, which makes it the hidden one of the pair.
  RawXWindow hidden({.className = "TApplication", .title = "Quilltalk"});
  RawXWindow shown({.className = "PeerForm", .title = "設定", .mapped = true});

  const auto seen = allWindows();
  auto find = [&](const std::string& cls) {
    for (const Seen& s : seen)
      if (s.className == cls) return s;
    // A null handle marks a class that was not listed; the assertions below check for it before
    // the titles are compared.
    return Seen{nullptr, "", ""};
  };
  const Seen app = find("TApplication"), form = find("PeerForm");
  ASSERT_NE(app.wnd, nullptr);
  ASSERT_NE(form.wnd, nullptr);
  EXPECT_EQ(app.title, "Quilltalk");
  EXPECT_EQ(form.title, "設定");
  EXPECT_TRUE(IsWindow(app.wnd));
  // The same window keeps its handle from one enumeration to the next.
  EXPECT_EQ(onlyByClass("TApplication"), app.wnd);
  EXPECT_EQ(onlyByClass("PeerForm"), form.wnd);
}

TEST_F(TopLevel, ListsTopmostFirstAndStopsWhenAsked) {
  RawXWindow lower({.className = "Lower", .mapped = true});
  RawXWindow upper({.className = "Upper", .mapped = true});
  std::vector<std::string> order;
  // The desktop may hold other windows, so just these two are kept and their relative order is
  // compared.
  for (const Seen& s : allWindows())
    if (s.className == "Lower" || s.className == "Upper") order.push_back(s.className);
  EXPECT_EQ(order, (std::vector<std::string>{"Upper", "Lower"}));

  int calls = 0;
  // The first call counts to 1, and 1 < 2 goes on; the second counts to 2 and returns 0, which
  // must end the enumeration. The two windows above ensure there is a second call.
  EnumWindows([](HWND, LPARAM lParam) -> BOOL { return ++*reinterpret_cast<int*>(lParam) < 2; },
              reinterpret_cast<LPARAM>(&calls));
  EXPECT_EQ(calls, 2);
}

TEST_F(TopLevel, TextsAreCutToTheLimitMinusOne) {
  // 78 + 9 = 87 characters, so a limit of 79 has to cut exactly where the run of q ends.
  const std::string longTitle = std::string(78, 'q') + "-and-more";
  const std::string longClass = std::string(78, 'T') + "Application";
  RawXWindow window({.className = longClass, .title = longTitle});
  RawXWindow legacy({.className = "Legacy", .legacyTitle = "old style title"});
  HWND wnd = onlyByClass(longClass);
  ASSERT_NE(wnd, nullptr);

  // The limit includes the terminating null: 79 leaves 78 characters, 2 leaves one, and 1 leaves
  // an empty but still terminated string. 512 exceeds the 87 characters, so the whole title comes
  // back.
  struct Case {
    int limit;
    std::string title;
  } cases[] = {
      {79, std::string(78, 'q')},  // an 80-byte buffer with a limit of 79, as the guard reads
      {512, longTitle},
      {2, "q"},
      {1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    char buffer[600];
    // With the buffer prefilled, a terminator missing or put too late shows up as extra characters
    // in the comparison.
    std::fill(std::begin(buffer), std::end(buffer), 'X');
    EXPECT_EQ(GetWindowTextA(wnd, buffer, c.limit), static_cast<int>(c.title.size()));
    EXPECT_EQ(std::string(buffer), c.title);
  }
  char buffer[80];
  EXPECT_EQ(GetClassNameA(wnd, buffer, 79), 78);
  EXPECT_EQ(std::string(buffer), std::string(78, 'T'));
  buffer[0] = 'X';
  EXPECT_EQ(GetWindowTextA(wnd, buffer, 0), 0);
  EXPECT_EQ(buffer[0], 'X');  // nothing written without room

  char title[80];
  GetWindowTextA(onlyByClass("Legacy"), title, 79);
  EXPECT_EQ(std::string(title), "old style title");
}

TEST_F(TopLevel, AHiddenWindowLeadsToItsProgramsShownWindow) {
  // The shared client leader is what ties the next three windows together as one program. Only
  // PeerForm among them is mapped, so HiddenForm must be passed over.
  RawXWindow leader({.className = "Leader"});
  RawXWindow app({.className = "TApplication", .title = "Quilltalk", .clientLeader = leader.id()});
  RawXWindow hiddenForm({.className = "HiddenForm", .clientLeader = leader.id()});
  RawXWindow form({.className = "PeerForm", .mapped = true, .clientLeader = leader.id()});
  RawXWindow stranger({.className = "Stranger", .mapped = true});  // on top, but another program's

  HWND appWnd = onlyByClass("TApplication");
  ASSERT_NE(appWnd, nullptr);
  EXPECT_EQ(GetLastActivePopup(appWnd), onlyByClass("PeerForm"));
  // A shown window is its own last active window.
  EXPECT_EQ(GetLastActivePopup(onlyByClass("PeerForm")), onlyByClass("PeerForm"));

  // Has the same title as the TApplication window but no client leader, so the title alone must
  // not link the two; the window leads to itself.
  RawXWindow lonely({.className = "Lonely", .title = "Quilltalk"});
  EXPECT_EQ(GetLastActivePopup(onlyByClass("Lonely")), onlyByClass("Lonely"));
}

TEST_F(TopLevel, WithoutAWindowManagerTheWindowsOwnProgramIsAsked) {
  RawXWindow form({.className = "PeerForm", .mapped = true});
  HWND wnd = onlyByClass("PeerForm");
  ASSERT_NE(wnd, nullptr);
  EXPECT_TRUE(SetForegroundWindow(wnd));
  EXPECT_EQ(form.WaitForClientMessage(2000), "_QUILLTALK_ACTIVATE");
}

TEST_F(TopLevel, UnderAWindowManagerClientsAreListedAndActivated) {
  // Declared before the windows, so it is running when they are mapped and is destroyed after
  // them.
  testing_support::WindowManager wm;
  ASSERT_TRUE(wm.running()) << "openbox did not start";
  RawXWindow first({.className = "First", .title = "first", .mapped = true});
  RawXWindow second({.className = "Second", .title = "second", .mapped = true});
  ASSERT_TRUE(WaitUntil(
      [&] {
        // An unframed window is its own top-level ancestor; once the manager has put it inside a
        // frame, the ancestor is the frame and the ids differ.
        return testing_support::TopLevelAncestor(first.id()) != first.id() &&
               testing_support::TopLevelAncestor(second.id()) != second.id();
      },
      3s))
      << "the window manager did not frame the windows";

  // The programs' own windows, once each, not the manager's frames. The
  // manager lists a window a moment after it frames it.
  EXPECT_TRUE(WaitUntil([&] { return byClass("First").size() == 1u && byClass("Second").size() == 1u; }, 3s));
  HWND firstWnd = onlyByClass("First");
  ASSERT_NE(firstWnd, nullptr);
  EXPECT_EQ(byClass("Second").size(), 1u);

  EXPECT_TRUE(SetForegroundWindow(firstWnd));
  // The manager acts on the request in its own time, so the active window is polled rather than
  // read once.
  EXPECT_TRUE(WaitUntil([&] { return testing_support::NetActiveWindow() == first.id(); }, 3s));
  EXPECT_EQ(first.WaitForClientMessage(100), "") << "the manager did it; the program was not asked";
}

}  // namespace
