// The clipboard change detector against the real clipboard viewer chain and the
// in-process clipboard (offscreen).
#include "components/NkClipDetector.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/clipboard/clipboard.h"
#include "tests/support/clipdrop.h"
#include "tests/support/scoped_reporter.h"
#include "tests/support/testing.h"

using namespace std::chrono_literals;
using testing_support::ScopedReporter;

namespace {

using Log = std::vector<std::string>;

// Another member of the chain that behaves as a well-mannered viewer: it logs
// what it receives, passes notifications on and takes the next member's
// successor when that one leaves.
class Viewer {
 public:
  // The window must exist before it can join. Joining puts it at the head and returns the former
  // head, which becomes its successor. A notification that arrives during the join finds next_
  // still null and goes no further.
  Viewer(std::string name, Log& log) : name_(std::move(name)), log_(log) {
    wnd_ = AllocateHWnd([this](TMessage& m) { handle(m); });
    next_ = SetClipboardViewer(wnd_);
  }
  // Leaves the chain while the window still exists, naming its successor so that the member before
  // it can link past it. Destroying the window first would leave a dead handle in the chain.
  ~Viewer() {
    ChangeClipboardChain(wnd_, next_);
    DeallocateHWnd(wnd_);
  }
  HWND wnd() const { return wnd_; }
  HWND next() const { return next_; }
  LRESULT answer = 0;  // what it returns for a WM_CHANGECBCHAIN that is not about its next member

 private:
  void handle(TMessage& m) {
    if (m.Msg == WM_DRAWCLIPBOARD) {
      log_.push_back(name_ + ":draw");
      // Logged before it is passed on, so the log shows the members in chain order.
      if (next_) SendMessageA(next_, m.Msg, 0, 0);
    } else if (m.Msg == WM_CHANGECBCHAIN) {
      log_.push_back(name_ + ":change");
      // With A, B, C in the chain and B leaving, A receives B in WParam and C in LParam, links to
      // C and stops the message. Any other departure is passed on, and the answer of the last
      // member travels back.
      if (reinterpret_cast<HWND>(m.WParam) == next_)
        next_ = reinterpret_cast<HWND>(m.LParam);
      else
        m.Result = next_ ? SendMessageA(next_, m.Msg, m.WParam, m.LParam) : answer;
    }
  }
  std::string name_;
  Log& log_;
  HWND wnd_ = nullptr;
  HWND next_ = nullptr;
};

// The head of the chain, found by joining a silent probe and leaving again.
HWND ChainHead() {
  // The probe becomes the head for a moment, learns the former head from the return value and
  // hands the place back. Its empty handler passes nothing on, so the other members log nothing.
  // Null means the chain is empty.
  HWND probe = AllocateHWnd([](TMessage&) {});
  HWND head = SetClipboardViewer(probe);
  ChangeClipboardChain(probe, head);
  DeallocateHWnd(probe);
  return head;
}

// Runs the message loop after the change, so that the notifications are in the log when the caller
// compares it.
void ChangeClipboard(const std::string& text) {
  Clipboard().SetAsText(text);
  testing_support::Pump(20ms);
}

class ClipDetector : public ::testing::Test {
 protected:
  // The fixture has already built its detector here, so this also shows that a detector without a
  // handler has not joined.
  void SetUp() override { ASSERT_EQ(ChainHead(), nullptr) << "a previous test left a member in the chain"; }
  void TearDown() override {
    // The detector must go before the chain is checked. Viewers local to a test are destroyed by
    // then.
    detector.reset();
    EXPECT_EQ(ChainHead(), nullptr) << "the chain was not left";
  }

  TNotifyEvent Recorder(const std::string& name) {
    return [this, name](TObject* sender) {
      // The detector is looked up when the handler runs, so the recorder suits only the fixture's
      // own detector.
      EXPECT_EQ(sender, detector.get());
      log.push_back(name);
    };
  }

  // Declared before the detector and so destroyed after it, since handlers write to it.
  Log log;
  std::unique_ptr<TNkClipDetector> detector = std::make_unique<TNkClipDetector>(nullptr);
};

TEST_F(ClipDetector, JoiningReportsTheCurrentContentOnlyWhenIgnoreFirstIsOff) {
  struct Row {
    bool ignoreFirst;
    Log expected;
  };
  for (const Row& row : {Row{true, {}}, Row{false, {"handler"}}}) {
    SCOPED_TRACE(row.ignoreFirst);
    log.clear();
    ChangeClipboard("already there");
    Viewer other("other", log);
    // Drops what the content change and the viewer's own joining logged, so that the comparison
    // sees only what the detector's joining causes.
    log.clear();
    // Must come before the handler is assigned, because the assignment is what joins the chain.
    detector->SetIgnoreFirst(row.ignoreFirst);
    detector->SetOnClipChange(Recorder("handler"));
    EXPECT_EQ(log, row.expected);
    EXPECT_NE(ChainHead(), other.wnd()) << "the detector is the head now";
    // Taking the handler away leaves the chain, so the next row joins afresh with the same
    // detector.
    detector->SetOnClipChange(nullptr);
    EXPECT_EQ(ChainHead(), other.wnd());
  }
}

TEST_F(ClipDetector, AChangeIsReportedOnceAndThenPassedOn) {
  Viewer other("other", log);
  detector->SetOnClipChange(Recorder("handler"));
  // Joining may already have reported the current content; only later changes count here.
  log.clear();

  ChangeClipboard("one");
  EXPECT_EQ(log, (Log{"handler", "other:draw"}));

  log.clear();
  testing_support::SetClipboardImage();
  testing_support::Pump(20ms);
  EXPECT_EQ(log, (Log{"handler", "other:draw"})) << "a picture is a change of content too";
}

// The order in the log is the point: the exception is held back until the next member has been
// notified, and only then reported. The second change shows that the failure did not cost the
// detector its place.
TEST_F(ClipDetector, AFailingHandlerStillPassesTheChangeOnAndIsReportedAfterwards) {
  Viewer other("other", log);
  ScopedReporter reporter([&](TObject* sender, const std::exception& e) {
    EXPECT_EQ(sender, detector.get());
    log.push_back(std::string("report:") + e.what());
  });
  detector->SetOnClipChange([&](TObject*) {
    log.push_back("handler");
    throw Exception("no engine");
  });
  log.clear();

  ChangeClipboard("two");
  EXPECT_EQ(log, (Log{"handler", "other:draw", "report:no engine"}));

  log.clear();
  ChangeClipboard("three");
  EXPECT_EQ(log, (Log{"handler", "other:draw", "report:no engine"})) << "still a member after a failure";
}

TEST_F(ClipDetector, ChainChangesNamingTheNextViewerAreTakenOtherwisePassedOn) {
  // Each new member becomes the head, so creating them in this order gives detector, middle, last.
  auto last = std::make_unique<Viewer>("last", log);
  auto middle = std::make_unique<Viewer>("middle", log);
  detector->SetOnClipChange(Recorder("handler"));
  log.clear();

  // A window that is not our next member leaves: passed on unchanged, with the
  // answer of the chain.
  HWND stranger = AllocateHWnd([](TMessage&) {});
  EXPECT_EQ(ChangeClipboardChain(stranger, nullptr), 0) << "passed on to the end of the chain";
  EXPECT_EQ(log, (Log{"middle:change", "last:change"}));
  log.clear();
  last->answer = 42;
  // The answer 42 is set on the last viewer and returns through middle and the detector, so each
  // of them has to hand back the result it got.
  EXPECT_EQ(ChangeClipboardChain(stranger, nullptr), 42) << "the result comes back through the detector";
  DeallocateHWnd(stranger);

  // Our next member leaves: the detector takes its successor and stops the
  // message there.
  log.clear();
  // The message names middle as leaving and last as its successor. Neither viewer logs it, because
  // the detector, as head, receives it and keeps it.
  middle.reset();
  EXPECT_EQ(log, Log{}) << "not passed on";
  ChangeClipboard("after middle left");
  EXPECT_EQ(log, (Log{"handler", "last:draw"}));

  // The head leaves this time, so last becomes the head and still hears of changes.
  detector.reset();
  log.clear();
  ChangeClipboard("after the detector left");
  EXPECT_EQ(log, Log{"last:draw"});
  last.reset();
}

TEST_F(ClipDetector, RemovingAndAssigningAgainJoinsWithANewWindow) {
  Viewer other("other", log);
  detector->SetOnClipChange(Recorder("first"));
  // The detector does not show its window, but as the newest member it is the head, so the probe
  // finds it.
  HWND firstWindow = ChainHead();
  ASSERT_NE(firstWindow, other.wnd());

  detector->SetOnClipChange(nullptr);
  EXPECT_EQ(ChainHead(), other.wnd());
  // Removing the handler destroys the window as well as leaving the chain; nothing is kept for the
  // next assignment.
  EXPECT_FALSE(IsWindow(firstWindow));
  log.clear();
  ChangeClipboard("while idle");
  EXPECT_EQ(log, Log{"other:draw"});

  detector->SetOnClipChange(Recorder("again"));
  HWND secondWindow = ChainHead();
  EXPECT_NE(secondWindow, firstWindow);
  EXPECT_NE(secondWindow, other.wnd());
  log.clear();
  ChangeClipboard("member again");
  EXPECT_EQ(log, (Log{"again", "other:draw"}));
  detector.reset();
}

TEST_F(ClipDetector, ASecondHandlerReplacesTheFirstWithoutJoiningAgain) {
  Viewer other("other", log);
  detector->SetOnClipChange(Recorder("first"));
  HWND window = ChainHead();
  log.clear();

  detector->SetOnClipChange(Recorder("second"));
  EXPECT_EQ(log, Log{}) << "no join, so no first notification even with IgnoreFirst off";
  // The same window at the head means that the detector neither left nor joined again; only the
  // handler was exchanged.
  EXPECT_EQ(ChainHead(), window);
  ChangeClipboard("x");
  EXPECT_EQ(log, (Log{"second", "other:draw"}));
  detector.reset();
  EXPECT_EQ(ChainHead(), other.wnd());
}

TEST_F(ClipDetector, IdleAndDesignModeTouchNothing) {
  // Assigning an empty handler to an idle detector must not make it join.
  detector->SetOnClipChange(nullptr);
  EXPECT_EQ(ChainHead(), nullptr);

  detector->SetDesigning(true);
  detector->SetOnClipChange(Recorder("designer"));
  EXPECT_EQ(ChainHead(), nullptr) << "no window, no join in design mode";
  // The handler is stored and can be read back in design mode, though it is not called.
  EXPECT_TRUE(static_cast<bool>(detector->OnClipChange()));
  ChangeClipboard("x");
  EXPECT_EQ(log, Log{});
  detector.reset();
}

TEST_F(ClipDetector, OwnerFreesTheDetectorAndItLeavesTheChain) {
  Viewer other("other", log);
  auto owner = std::make_unique<TComponent>(nullptr);
  auto* owned = new TNkClipDetector(owner.get());
  owned->SetOnClipChange([&](TObject*) { log.push_back("owned"); });
  EXPECT_NE(ChainHead(), other.wnd());
  // Destroying the owner deletes the detector, so `owned` must not be used after this.
  owner.reset();
  EXPECT_EQ(ChainHead(), other.wnd());
  log.clear();
  ChangeClipboard("y");
  EXPECT_EQ(log, Log{"other:draw"});
}

TEST(Clipboard, TextFormatAndContent) {
  struct Row {
    const char* what;
    std::function<void()> set;
    bool hasText;
    std::string text;
  };
  // 8,388,608 bytes. One row's function captures it by reference, so it has to outlive the table.
  const std::string big(8 * 1024 * 1024, 'a');
  const Row rows[] = {
      {"Japanese text", [] { Clipboard().SetAsText("こんにちは、世界"); }, true, "こんにちは、世界"},
      {"lines", [] { Clipboard().SetAsText("one\r\ntwo\n"); }, true, "one\r\ntwo\n"},
      {"picture", testing_support::SetClipboardImage, false, ""},
      {"nothing", testing_support::ClearClipboard, false, ""},
      {"8 MB of text", [&big] { Clipboard().SetAsText(big); }, true, big},
  };
  // The rows share one clipboard and run in order: the picture follows a row with text, so it also
  // shows that the earlier text is gone.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    row.set();
    EXPECT_EQ(Clipboard().HasFormat(CF_TEXT), row.hasText);
    EXPECT_FALSE(Clipboard().HasFormat(2)) << "only text is offered";
    // Compared inside EXPECT_TRUE, so a mismatch in the large row does not print megabytes of
    // text.
    EXPECT_TRUE(Clipboard().AsText() == row.text);
  }
}

}  // namespace
