// The file drop target on real forms and controls; drops arrive as drop events
// on the widgets, the way a drop from a file manager does.
#include "components/NewCtrls.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/clipdrop.h"
#include "tests/support/scoped_reporter.h"
#include "tests/support/testing.h"

using namespace std::chrono_literals;
using testing_support::OpenDrops;
using testing_support::ScopedReporter;

namespace {

// One OnFileDrop call as the handler saw it. The names are held as strings of its own, so they can
// be checked after the drop is released.
struct Call {
  TObject* sender;
  int num;
  std::vector<std::string> files;
  int x, y;
};

// A form laid out like the reader window: a memo, a group box and the drop
// target, which hooks the form when the layout has been read.
class DropForm : public TForm {
 public:
  // The design flags are set before the layout finishes loading, because that is when the hook
  // would be installed.
  explicit DropForm(bool withHandler = true, bool designing = false) : TForm(nullptr) {
    if (designing) SetDesigning(true);
    LoadLayout([&] {
      // The memo covers x 10 to 160 and the group box x 170 to 290, both y 10 to 110. The drop
      // points in the tests depend on this: (20, 20) is over the memo, (250, 150) is bare form.
      SetClientSize(300, 200);
      TextPad = new TMemo(this);
      TextPad->SetParent(this);
      TextPad->SetBounds(10, 10, 150, 100);
      GroupBox = new TGroupBox(this);
      GroupBox->SetParent(this);
      GroupBox->SetBounds(170, 10, 120, 100);
      FileDrop1 = new TFileDrop(this);
      if (designing) FileDrop1->SetDesigning(true);
      if (withHandler)
        FileDrop1->OnFileDrop = [this](TObject* s, int num, TStrings* files, int x, int y) {
          // Recorded before the throw, so a failing drop still counts in `calls`.
          calls.push_back({s, num, files->Lines(), x, y});
          if (fail) throw Exception("cannot read " + files->Get(0));
        };
    });
  }
  using TForm::WndProc;
  TMemo* TextPad = nullptr;
  TGroupBox* GroupBox = nullptr;
  TFileDrop* FileDrop1 = nullptr;
  std::vector<Call> calls;
  bool fail = false;
  int custom = 0;

 protected:
  // Answers one private message with a recognisable result. A test that gets 1234 back knows that
  // the message and its result went through whatever procedure is installed on the window.
  void WndProc(TMessage& m) override {
    if (m.Msg == WM_USER + 7) {
      ++custom;
      m.Result = 1234;
      return;
    }
    TForm::WndProc(m);
  }
};

// The point is in client coordinates of `on`. The tests read true as the drop having been taken.
bool Drop(TControl& on, const std::vector<std::string>& files, int x, int y) {
  return testing_support::DropFiles(on.Handle(), files, x, y);
}

// Runs the message loop briefly; the tests call it after a drop and before they look at the
// recorded calls.
void Deliver() { testing_support::Pump(30ms); }

TEST(FileDrop, DropsOnTheForm) {
  // Grows from 5 bytes in steps of 9 to 302, and the ending makes it 306.
  std::string longName = "/tmp/";
  while (longName.size() < 300) longName += "日本語";  // cut at 254 bytes, it would split a character
  longName += ".txt";
  struct Row {
    const char* what;
    bool handler;
    std::vector<std::string> files;
    int x, y;
    std::vector<std::string> expected;  // empty: no call
  };
  const Row rows[] = {
      {"no handler: nothing read", false, {"/d/a.txt"}, 20, 20, {}},
      {"three files in the desktop's order",
       true,
       {"/d/a.bmp", "/d/b.TXT", "/d/c d/日本.txt"},
       250,
       150,
       {"/d/a.bmp", "/d/b.TXT", "/d/c d/日本.txt"}},
      {"a name of over 300 bytes is taken whole", true, {longName}, 5, 190, {longName}},
      {"a drop on the memo is the form's too", true, {"/d/m.txt"}, 50, 40, {"/d/m.txt"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Counted before the form exists, so the check at the end compares with the state this row
    // found and not with zero.
    const std::size_t openBefore = OpenDrops();
    DropForm form(row.handler);
    // The drop is taken even without a handler; that row differs only in that no call follows, and
    // the drop must be released all the same.
    ASSERT_TRUE(Drop(form, row.files, row.x, row.y));
    Deliver();
    if (row.expected.empty()) {
      EXPECT_TRUE(form.calls.empty());
    } else {
      ASSERT_EQ(form.calls.size(), 1u);
      const Call& c = form.calls[0];
      // The sender is the drop component, not the form it hooks.
      EXPECT_EQ(c.sender, form.FileDrop1);
      EXPECT_EQ(c.num, static_cast<int>(row.files.size()));
      EXPECT_EQ(c.files, row.expected);
      // Coordinates are the form's even over a child: the memo row expects (50, 40), although the
      // memo starts at (10, 10) and would itself call that point (40, 30).
      EXPECT_EQ(c.x, row.x);
      EXPECT_EQ(c.y, row.y);
    }
    EXPECT_EQ(OpenDrops(), openBefore) << "the drop was released";
  }
}

// The handler's exception must not escape into the message loop: it goes to the reporter with the
// drop component as sender, and the drop is released on that path too.
TEST(FileDrop, AFailingHandlerIsReportedAndTheNextDropStillWorks) {
  DropForm form;
  std::vector<std::string> reports;
  ScopedReporter reporter([&](TObject* sender, const std::exception& e) {
    EXPECT_EQ(sender, form.FileDrop1);
    reports.push_back(e.what());
  });
  const std::size_t openBefore = OpenDrops();
  form.fail = true;
  ASSERT_TRUE(Drop(form, {"/d/bad.txt"}, 20, 20));
  Deliver();
  EXPECT_EQ(reports, std::vector<std::string>{"cannot read /d/bad.txt"});
  EXPECT_EQ(OpenDrops(), openBefore);

  form.fail = false;
  ASSERT_TRUE(Drop(form, {"/d/good.txt"}, 20, 20));
  Deliver();
  // Two calls, because the failing one was recorded before it threw; the second added no report.
  ASSERT_EQ(form.calls.size(), 2u);
  EXPECT_EQ(form.calls[1].files, std::vector<std::string>{"/d/good.txt"});
  EXPECT_EQ(reports.size(), 1u);
}

// The same window handle is used throughout, so the switch is seen to act on the existing window.
// The point (200, 150) lies below both children, on the bare form.
TEST(FileDrop, AcceptSwitchesTheRegistrationAtOnce) {
  DropForm form;
  const HWND wnd = form.Handle();
  EXPECT_TRUE(form.FileDrop1->Accept());
  EXPECT_TRUE(testing_support::AcceptsDrops(wnd));

  form.FileDrop1->SetAccept(false);
  EXPECT_FALSE(testing_support::AcceptsDrops(wnd));
  EXPECT_FALSE(Drop(form, {"/d/a.txt"}, 200, 150));
  Deliver();
  EXPECT_TRUE(form.calls.empty());

  form.FileDrop1->SetAccept(true);
  EXPECT_TRUE(testing_support::AcceptsDrops(wnd));
  EXPECT_TRUE(Drop(form, {"/d/a.txt"}, 200, 150));
  Deliver();
  EXPECT_EQ(form.calls.size(), 1u);
}

// The hook sits in front of the form's procedure, so messages that are not drops must be handed
// on: a private one has to return its result, and WM_ACTIVATE still has to fire OnActivate.
TEST(FileDrop, OtherMessagesReachTheFormsOwnProcedureWithTheirResult) {
  DropForm form;
  const HWND wnd = form.Handle();
  EXPECT_EQ(SendMessageA(wnd, WM_USER + 7, 0, 0), 1234);
  EXPECT_EQ(form.custom, 1);

  bool activated = false;
  form.OnActivate = [&](TObject*) { activated = true; };
  SendMessageA(wnd, WM_ACTIVATE, 1, 0);
  EXPECT_TRUE(activated);
}

TEST(FileDrop, ControlMovesTheHookAndItsRemovalIsNoticed) {
  DropForm form;
  const HWND formWnd = form.Handle();
  // The form is hooked already, so this is the hook's procedure. The form's own can be read only
  // after the hook has moved away, while the memo's is read before the hook arrives.
  const LONG_PTR hooked = GetWindowLongA(formWnd, GWL_WNDPROC);
  const HWND memoWnd = form.TextPad->Handle();
  const LONG_PTR memoOwn = GetWindowLongA(memoWnd, GWL_WNDPROC);

  form.FileDrop1->SetControl(form.TextPad);
  const LONG_PTR formOwn = GetWindowLongA(formWnd, GWL_WNDPROC);
  EXPECT_NE(formOwn, hooked) << "the form has its own procedure back";
  EXPECT_EQ(GetWindowLongA(memoWnd, GWL_WNDPROC), hooked) << "the memo is hooked now";
  EXPECT_EQ(SendMessageA(formWnd, WM_USER + 7, 0, 0), 1234);

  EXPECT_FALSE(Drop(form, {"/d/g.txt"}, 200, 50)) << "the form takes no files any more";
  // The memo's (30, 40) is the form's (40, 50), so the expected values tell the two coordinate
  // systems apart.
  EXPECT_TRUE(Drop(*form.TextPad, {"/d/m.txt"}, 30, 40));
  Deliver();
  ASSERT_EQ(form.calls.size(), 1u);
  EXPECT_EQ(form.calls[0].x, 30) << "client coordinates of the memo";
  EXPECT_EQ(form.calls[0].y, 40);

  form.FileDrop1->SetControl(form.GroupBox);
  EXPECT_EQ(GetWindowLongA(memoWnd, GWL_WNDPROC), memoOwn);
  Drop(*form.TextPad, {"/d/m.txt"}, 30, 40);  // the memo may take it as text of its own
  EXPECT_TRUE(Drop(*form.GroupBox, {"/d/g.txt"}, 5, 6));
  Deliver();
  ASSERT_EQ(form.calls.size(), 2u) << "only the group box's drop is reported";
  EXPECT_EQ(form.calls[1].files, std::vector<std::string>{"/d/g.txt"});
  EXPECT_EQ(form.calls[1].x, 5);

  // Deleting the hooked control must clear Control() and end acceptance. The hook does not fall
  // back to the form, whose procedure stays as it was.
  delete form.GroupBox;
  form.GroupBox = nullptr;
  EXPECT_EQ(form.FileDrop1->Control(), nullptr);
  EXPECT_FALSE(form.FileDrop1->Accept());
  EXPECT_EQ(GetWindowLongA(formWnd, GWL_WNDPROC), formOwn) << "nothing was put on the form";
}

TEST(FileDrop, DestructionPutsTheProcedureBack) {
  DropForm form;
  const HWND wnd = form.Handle();
  const LONG_PTR hooked = GetWindowLongA(wnd, GWL_WNDPROC);
  // The component goes while the form's window lives on, so a procedure left behind would point
  // into a deleted object at the next message.
  delete form.FileDrop1;
  form.FileDrop1 = nullptr;
  EXPECT_NE(GetWindowLongA(wnd, GWL_WNDPROC), hooked);
  EXPECT_EQ(SendMessageA(wnd, WM_USER + 7, 0, 0), 1234);
  EXPECT_FALSE(testing_support::AcceptsDrops(wnd)) << "nobody takes drops for the form any more";
}

// The owner is a plain component without a window. ReadState and Loaded are called by hand, in the
// order of a layout load, and the missing window shows up in Loaded as an exception.
TEST(FileDrop, WithoutATargetHookingFails) {
  TComponent owner(nullptr);
  auto* drop = new TFileDrop(&owner);
  drop->ReadState();
  try {
    drop->Loaded();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Invalidate Window Handle in FileDrop");
  }
}

TEST(FileDrop, DesignModeHooksNothing) {
  DropForm form(true, true);
  // The load is over, so clearing the flag now installs no hook; the checks then run on a form in
  // normal mode, and the flag is set again before the form is destroyed.
  form.SetDesigning(false);
  EXPECT_FALSE(testing_support::AcceptsDrops(form.Handle()));
  EXPECT_EQ(SendMessageA(form.Handle(), WM_USER + 7, 0, 0), 1234);
  form.SetDesigning(true);
}

}  // namespace
