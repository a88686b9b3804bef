// TTrayIcon against a recording tray: the exact requests it makes of the
// shell, and what the shell's callback messages make it do.

#include "components/TrayIcon.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/forms/forms.h"
#include "tests/support/popups.h"
#include "tests/support/recording_tray.h"
#include "tests/support/testing.h"

using namespace std::chrono_literals;
using testing_support::Pump;
using testing_support::RecordingTray;
using testing_support::WaitUntil;

namespace {

// XPM text: the header gives 4 columns, 4 rows, 2 colours and 1 character per pixel, then come the
// two colour lines and four rows of four pixels.
const char* const kIconXpm[] = {"4 4 2 1", "  c #000000", ". c #FF0000", "....", ".  .", ".  .", "...."};
const char* const kOtherXpm[] = {"4 4 2 1", "  c #FFFFFF", ". c #0000FF", "....", "....", ".  .", "...."};

// A form whose layout the test gives, read by the window framework's loader.
class LayoutForm : public TForm {
 public:
  // The layout runs inside this constructor, before a caller's own form pointer has been assigned,
  // so the form is handed to it as an argument.
  LayoutForm(std::function<void(LayoutForm*)> layout) : TForm(nullptr) {
    LoadLayout([&] { layout(this); });
  }
};

// Gives each test an empty recording tray, its own application object and a plain form to own the
// tray icons. Tests that need another form delete this one first and store the replacement, or
// null, in form.
class TrayIconTest : public ::testing::Test {
 protected:
  TrayIconTest() : previous_(Application) { Application = &app; }
  ~TrayIconTest() override {
    // The form goes first, while app and tray still exist for whatever its components do on the
    // way out. A test that has already deleted it leaves null here, which delete ignores. The
    // global is put back before app is destroyed, so it is not left pointing at a dead object.
    delete form;
    Application = previous_;
  }

  // A tray icon on `form`, built outside any layout.
  TTrayIcon* NewIcon() { return new TTrayIcon(form); }

  // A shown tray icon with an icon of its own.
  TTrayIcon* ShownIcon() {
    TTrayIcon* t = NewIcon();
    TIcon icon;
    icon.LoadFromXpm(kIconXpm);
    t->SetIcon(&icon);
    t->SetVisible(true);
    // Drops the NIM_ADD that showing the icon caused, so a test's request counts start from zero.
    tray.Clear();
    return t;
  }

  // Delivers the shell's callback message for the tray icon and waits until
  // it has been handled.
  void Mouse(TTrayIcon* t, LPARAM message) {
    // A failed ASSERT in a helper leaves only the helper: the failure is recorded, but the calling
    // test carries on.
    ASSERT_TRUE(tray.Post(static_cast<UINT>(t->IconID()), message));
    platform::ProcessPendingMessages();
  }

  // Declared first, so it is built before app and form and outlives both. Requests made during
  // teardown still have somewhere to go.
  RecordingTray tray;
  TApplication app;
  TForm* form = new TForm(nullptr);

 private:
  TApplication* previous_;
};

// --- Ids and the limit ---------------------------------------------------------------

TEST_F(TrayIconTest, IdsFollowTheLastRegisteredOne) {
  TTrayIcon* a = NewIcon();
  TTrayIcon* b = NewIcon();
  TTrayIcon* c = NewIcon();
  EXPECT_EQ(a->IconID(), 1);
  EXPECT_EQ(b->IconID(), 2);
  EXPECT_EQ(c->IconID(), 3);
  delete c;  // the most recent one: its id is given again
  TTrayIcon* d = NewIcon();
  EXPECT_EQ(d->IconID(), 3);
  delete a;  // an earlier one: the next still follows the last
  TTrayIcon* e = NewIcon();
  // With 1 gone the ids in use are 2 and 3, so the new one is 3 + 1 = 4; the gap at 1 is not
  // filled.
  EXPECT_EQ(e->IconID(), 4);
}

TEST_F(TrayIconTest, HundredAndFirstIconFailsUntilOneGoes) {
  std::vector<TTrayIcon*> icons;
  for (int i = 0; i < 100; ++i) icons.push_back(NewIcon());
  // Counted with the limit reached, so the refused icon can be shown to leave the form's component
  // list as it was.
  const int components = form->ComponentCount();
  try {
    NewIcon();
    FAIL() << "a 101st tray icon was registered";
  } catch (const ENotifyIconError& e) {
    EXPECT_EQ(e.Message, "タスクトレイにアイコンを登録できません。");
  }
  EXPECT_EQ(form->ComponentCount(), components) << "the failed one is not left on its owner";
  // icons[50] holds id 51. Removing it makes room for one more, but the id still follows the last
  // one, 100, and becomes 101: the limit is on the number of icons, not on the id.
  delete icons[50];
  TTrayIcon* again = NewIcon();
  EXPECT_EQ(again->IconID(), 101);
  // Ids 100 and 101 both go, leaving 99 as the last, so the next icon gets 100 again.
  delete icons[99];
  delete again;
  EXPECT_EQ(NewIcon()->IconID(), 100);
}

// --- Requests to the shell ------------------------------------------------------------

TEST_F(TrayIconTest, LayoutAddsTheIconOnlyWhenLoaded) {
  delete form;
  form = nullptr;
  TTrayIcon* icon = nullptr;
  // Starts at a count the layout should not produce, so the zero expected below can only come from
  // the layout having run.
  std::size_t requestsWhileReading = 99;
  form = new LayoutForm([&](LayoutForm* f) {
    f->Icon()->LoadFromXpm(kIconXpm);
    icon = new TTrayIcon(f);
    icon->SetTipHelp("Quillex");
    icon->SetVisible(true);
    requestsWhileReading = tray.Requests().size();
  });
  EXPECT_EQ(requestsWhileReading, 0u);
  ASSERT_EQ(tray.Requests().size(), 1u);
  const auto r = tray.Requests()[0];  // a copy: later requests move the list
  EXPECT_EQ(r.message, NIM_ADD);
  EXPECT_EQ(r.data.cbSize, 88u);
  EXPECT_TRUE(IsWindow(r.data.hWnd));
  EXPECT_EQ(r.data.uID, static_cast<UINT>(icon->IconID()));
  // NIF_MESSAGE 1, NIF_ICON 2 and NIF_TIP 4 add up to 7. An icon without a tip leaves out the 4
  // and sends 3.
  EXPECT_EQ(r.data.uFlags, 7u);
  EXPECT_EQ(r.data.uCallbackMessage, 1224u);
  EXPECT_EQ(r.data.hIcon, form->Icon()->Handle()) << "no icon of its own: the form's";
  EXPECT_EQ(r.Tip(), "Quillex");

  delete form;
  form = nullptr;
  // Deleting the form takes its tray icon with it, which adds exactly one request to the earlier
  // NIM_ADD.
  ASSERT_EQ(tray.Requests().size(), 2u);
  EXPECT_EQ(tray.Requests()[1].message, NIM_DELETE);
  EXPECT_EQ(tray.Requests()[1].data.uID, r.data.uID);
  EXPECT_TRUE(tray.Shown().empty());
}

TEST_F(TrayIconTest, TipHelpOfALayoutWithoutOneIsEmpty) {
  delete form;
  form = nullptr;
  TTrayIcon* fromLayout = nullptr;
  form = new LayoutForm([&](LayoutForm* f) {
    f->Icon()->LoadFromXpm(kIconXpm);
    fromLayout = new TTrayIcon(f);
    fromLayout->SetVisible(true);
  });
  EXPECT_EQ(fromLayout->TipHelp(), "");
  ASSERT_EQ(tray.Requests().size(), 1u);
  EXPECT_EQ(tray.Requests()[0].data.uFlags, 3u);
  EXPECT_EQ(tray.Requests()[0].data.szTip[0], '\0');
  EXPECT_EQ(NewIcon()->TipHelp(), "TipHelp") << "built outside a layout";
}

TEST_F(TrayIconTest, TipHelpIsCutTo62BytesAndChangesModifyTheShownIcon) {
  TTrayIcon* t = ShownIcon();
  const std::string seventy(70, 'x');
  t->SetTipHelp(seventy);
  EXPECT_EQ(t->TipHelp(), seventy.substr(0, 62));
  ASSERT_EQ(tray.Requests().size(), 1u);
  EXPECT_EQ(tray.Requests()[0].message, NIM_MODIFY);
  EXPECT_EQ(tray.Requests()[0].Tip(), seventy.substr(0, 62));

  // Cut to 62 bytes, this 65-byte text equals the stored one, so it is no change and sends
  // nothing.
  t->SetTipHelp(seventy.substr(0, 62) + "yyy");  // same first 62 bytes
  EXPECT_EQ(tray.Requests().size(), 1u);

  t->SetTipHelp("");
  ASSERT_EQ(tray.Requests().size(), 2u);
  // An empty tip clears the NIF_TIP bit: 7 - 4 = 3.
  EXPECT_EQ(tray.Requests()[1].data.uFlags, 3u);
  EXPECT_EQ(tray.Requests()[1].Tip(), "");

  t->SetVisible(false);
  tray.Clear();
  t->SetTipHelp("hidden");
  EXPECT_TRUE(tray.Requests().empty()) << "nothing is sent for an icon that is not shown";
}

TEST_F(TrayIconTest, IconFallsBackToTheFormsThenTheApplicationsIcon) {
  form->Icon()->LoadFromXpm(kOtherXpm);
  app.Icon()->LoadFromXpm(kIconXpm);
  TTrayIcon* t = ShownIcon();
  TIcon own;
  own.LoadFromXpm(kOtherXpm);
  // The form and the application have icons too, so this shows that the tray icon's own one comes
  // first.
  t->SetIcon(&own);
  ASSERT_EQ(tray.Requests().size(), 1u);
  EXPECT_EQ(tray.Requests()[0].message, NIM_MODIFY);
  EXPECT_EQ(tray.Requests()[0].data.hIcon, t->Icon()->Handle());

  // Null empties the tray icon's own icon but keeps the object, so Icon() can still be asked
  // whether it is empty. The shown icon is modified at once to use the form's.
  t->SetIcon(nullptr);
  ASSERT_EQ(tray.Requests().size(), 2u);
  EXPECT_TRUE(t->Icon()->Empty());
  EXPECT_EQ(tray.Requests()[1].data.hIcon, form->Icon()->Handle());

  // Takes the form's icon away without a request of its own. The tip change that follows causes
  // the next NIM_MODIFY, which picks the icon afresh and now finds only the application's.
  form->Icon()->ReleaseHandle();
  t->SetTipHelp("refresh");
  ASSERT_EQ(tray.Requests().size(), 3u);
  EXPECT_EQ(tray.Requests()[2].data.hIcon, app.Icon()->Handle());

  t->SetIcon(t->Icon());  // its own icon: nothing
  EXPECT_EQ(tray.Requests().size(), 3u);
}

TEST_F(TrayIconTest, VisibleNeedsAnIcon) {
  TTrayIcon* t = NewIcon();
  // Neither the tray icon, the form nor the application has an icon yet, so the request to show is
  // dropped and Visible stays false. It is not remembered either: the test has to ask again once
  // an icon exists.
  t->SetVisible(true);
  EXPECT_FALSE(t->Visible());
  EXPECT_TRUE(tray.Requests().empty());

  app.Icon()->LoadFromXpm(kIconXpm);
  t->SetVisible(true);
  EXPECT_TRUE(t->Visible());
  ASSERT_EQ(tray.Requests().size(), 1u);
  EXPECT_EQ(tray.Requests()[0].message, NIM_ADD);
  EXPECT_EQ(tray.Requests()[0].data.hIcon, app.Icon()->Handle());

  t->SetVisible(false);
  // Hiding twice sends one NIM_DELETE, so the total is one add plus one delete.
  t->SetVisible(false);
  ASSERT_EQ(tray.Requests().size(), 2u);
  EXPECT_EQ(tray.Requests()[1].message, NIM_DELETE);
  delete t;
  EXPECT_EQ(tray.Requests().size(), 2u) << "a hidden icon is not deleted again";
}

TEST_F(TrayIconTest, DesignModeTakesAnIdButTouchesNoTray) {
  form->SetDesigning(true);
  form->Icon()->LoadFromXpm(kIconXpm);
  TTrayIcon* t = NewIcon();
  EXPECT_EQ(t->IconID(), 1);
  // While designing, Visible keeps the value it is given, but neither showing, changing the tip,
  // loading nor deleting sends a request.
  t->SetVisible(true);
  EXPECT_TRUE(t->Visible());
  t->SetTipHelp("x");
  t->Loaded();
  delete t;
  EXPECT_TRUE(tray.Requests().empty());
}

TEST_F(TrayIconTest, SettersAndRemovalNotices) {
  TTrayIcon* t = NewIcon();
  // Rates below 100 are raised to 100, so 50, 99 and -5 all store 100, while 100 and 750 are kept
  // as given.
  struct Rate {
    int set, stored;
  } rates[] = {{50, 100}, {100, 100}, {99, 100}, {750, 750}, {-5, 100}};
  for (const Rate& r : rates) {
    t->SetAnimateRate(r.set);
    EXPECT_EQ(t->AnimateRate(), r.stored) << r.set;
  }

  auto* menu = new TPopupMenu(form);
  auto* images = new TImageList(form);
  // One menu in both places, so a single deletion has to clear both pointers while the image list
  // stays set.
  t->SetLBPopupMenu(menu);
  t->SetRBPopupMenu(menu);
  t->SetAnimateIcons(images);
  delete menu;
  EXPECT_EQ(t->LBPopupMenu(), nullptr);
  EXPECT_EQ(t->RBPopupMenu(), nullptr);
  EXPECT_EQ(t->AnimateIcons(), images);
  delete images;
  EXPECT_EQ(t->AnimateIcons(), nullptr);

  // Menus owned elsewhere are watched too.
  auto* foreign = new TPopupMenu(nullptr);
  // This menu has no owner, so word of its deletion cannot come by way of the form that owns the
  // tray icon.
  t->SetRBPopupMenu(foreign);
  delete foreign;
  EXPECT_EQ(t->RBPopupMenu(), nullptr);
  EXPECT_TRUE(tray.Requests().empty());
}

// --- Callback messages ----------------------------------------------------------------

// Every handler set, no menus: what each mouse message raises.
TEST_F(TrayIconTest, DispatchTable) {
  TTrayIcon* t = ShownIcon();
  std::vector<std::string> events;
  // Reset to -1, -1 before each row, so a position left over from an earlier message cannot pass
  // for a new one.
  POINT at{-1, -1};
  auto pos = [&](int X, int Y) {
    at.x = X;
    at.y = Y;
  };
  auto button = [](TMouseButton b) {
    return b == TMouseButton::mbLeft ? "left" : b == TMouseButton::mbRight ? "right" : "middle";
  };
  t->OnMouseMove = [&](TObject* s, TShiftState shift, int X, int Y) {
    EXPECT_EQ(s, t);
    events.push_back("move " + std::to_string(shift));
    pos(X, Y);
  };
  t->OnMouseDown = [&](TObject* s, TMouseButton b, TShiftState shift, int X, int Y) {
    EXPECT_EQ(s, t);
    events.push_back(std::string("down ") + button(b) + " " + std::to_string(shift));
    pos(X, Y);
  };
  t->OnMouseUp = [&](TObject* s, TMouseButton b, TShiftState shift, int X, int Y) {
    EXPECT_EQ(s, t);
    events.push_back(std::string("up ") + button(b) + " " + std::to_string(shift));
    pos(X, Y);
  };
  t->OnDblClick = [&](TObject* s) {
    EXPECT_EQ(s, t);
    events.push_back("dblclick");
  };
  t->OnClick = [&](TObject*) { events.push_back("click"); };

  // A button event carries the bit of its own button in the shift state, on release as well as on
  // press; a plain move carries 0.
  const std::string L = std::to_string(ssLeft), R = std::to_string(ssRight), M = std::to_string(ssMiddle);
  // Each row pairs a callback message with the complete list of events it may raise. An empty list
  // means the message must be ignored.
  struct Row {
    LPARAM message;
    std::vector<std::string> raised;
  } rows[] = {
      {WM_MOUSEMOVE, {"move 0"}},
      {WM_LBUTTONDOWN, {"down left " + L}},
      {WM_LBUTTONUP, {"up left " + L}},  // OnMouseUp set: no click rule
      {WM_LBUTTONDBLCLK, {"dblclick"}},
      {WM_RBUTTONDOWN, {"down right " + R}},
      {WM_RBUTTONUP, {"up right " + R}},
      {WM_RBUTTONDBLCLK, {}},
      {WM_MBUTTONDOWN, {"down middle " + M}},
      {WM_MBUTTONUP, {"up middle " + M}},
      {0x0209 /* middle double click */, {}},
      {0x020A /* wheel */, {}},
  };
  POINT cursor;
  // The callback's lParam holds the mouse message, not a position, so handlers are expected to
  // report the cursor's place. It is read once here, so the pointer has to stay still during the
  // loop.
  GetCursorPos(&cursor);
  for (const Row& row : rows) {
    events.clear();
    at = {-1, -1};
    Mouse(t, row.message);
    EXPECT_EQ(events, row.raised) << "lParam " << row.message;
    // OnDblClick passes no coordinates, so at keeps its -1, -1 after that row.
    if (!row.raised.empty() && row.raised[0] != "dblclick") {
      EXPECT_EQ(at.x, cursor.x);
      EXPECT_EQ(at.y, cursor.y);
    }
  }
  // A click would be raised only after the double-click time, so wait that long plus 150 ms.
  // events was last cleared for the final row, so a late click would still be in it.
  Pump(GetDoubleClickTime() * 1ms + 150ms);
  EXPECT_TRUE(std::find(events.begin(), events.end(), "click") == events.end());

  // An id that is not registered, and a disabled icon: nothing.
  events.clear();
  const HWND callback = tray.Shown().at(0).hWnd;
  PostMessageA(callback, 1224, 77, WM_LBUTTONDOWN);
  t->SetEnabled(false);
  for (const Row& row : rows) Mouse(t, row.message);
  EXPECT_TRUE(events.empty());
}

TEST_F(TrayIconTest, PressOpensTheButtonsMenuInsteadOfMouseDown) {
  // Hidden on purpose: opening a menu brings the form forward, and that must not make it visible.
  form->SetVisible(false);
  TTrayIcon* t = ShownIcon();
  auto* menu = new TPopupMenu(form);
  std::vector<std::string> clicked;
  for (const char* caption : {"設定", "終了"}) {
    auto* item = new TMenuItem(form);
    item->Caption = caption;
    // item is captured by value because the loop variable is gone by the time the menu opens;
    // clicked outlives the handlers' use and is taken by reference.
    item->OnClick = [&clicked, item](TObject*) { clicked.push_back(item->Caption); };
    menu->Add(item);
  }
  std::vector<TMouseButton> downs;
  t->OnMouseDown = [&](TObject*, TMouseButton b, TShiftState, int, int) { downs.push_back(b); };
  t->SetLBPopupMenu(menu);
  t->SetRBPopupMenu(menu);

  {
    // The watcher is given the second caption, and that item's OnClick is then expected once for
    // each of the two presses.
    testing_support::PopupWatcher watcher("終了");
    Mouse(t, WM_LBUTTONDOWN);
    Mouse(t, WM_RBUTTONDOWN);
    ASSERT_EQ(watcher.Opened().size(), 2u);
    EXPECT_EQ(watcher.Opened()[0].captions, (std::vector<std::string>{"設定", "終了"}));
  }
  EXPECT_EQ(clicked, (std::vector<std::string>{"終了", "終了"}));
  EXPECT_TRUE(downs.empty());
  EXPECT_FALSE(form->Visible()) << "the foreground does not show a hidden window";

  // Both menus stay assigned. With automatic opening off, the same two presses go to OnMouseDown
  // instead, which has recorded nothing up to here.
  t->SetAutoPopup(false);
  {
    testing_support::PopupWatcher watcher;
    Mouse(t, WM_LBUTTONDOWN);
    Mouse(t, WM_RBUTTONDOWN);
    EXPECT_TRUE(watcher.Opened().empty());
  }
  EXPECT_EQ(downs, (std::vector<TMouseButton>{TMouseButton::mbLeft, TMouseButton::mbRight}));
}

TEST_F(TrayIconTest, MenuThatGoesWhileTheFormComesForwardIsNotOpened) {
  TTrayIcon* t = ShownIcon();
  auto* menu = new TPopupMenu(form);
  t->SetLBPopupMenu(menu);
  // Something queued before the press frees the menu while the press lets the
  // waiting messages run.
  ASSERT_TRUE(tray.Post(static_cast<UINT>(t->IconID()), WM_LBUTTONDOWN));
  // Queued behind the press, so the menu still exists when handling of the press starts. Mouse
  // cannot be used for this, since it would handle the press before the deletion was queued.
  platform::PostToGuiThread([menu] { delete menu; });
  testing_support::PopupWatcher watcher;
  platform::ProcessPendingMessages();
  EXPECT_EQ(t->LBPopupMenu(), nullptr);
  EXPECT_TRUE(watcher.Opened().empty());
}

// --- Single and double clicks ------------------------------------------------------------

class ClickTest : public TrayIconTest {
 protected:
  // Sets OnClick and OnDblClick but leaves OnMouseUp empty, because a release becomes a click only
  // when no OnMouseUp handler takes it.
  void SetUp() override {
    icon = ShownIcon();
    icon->OnClick = [this](TObject* s) {
      EXPECT_EQ(s, icon);
      ++clicks;
    };
    icon->OnDblClick = [this](TObject*) { ++doubleClicks; };
  }
  // Long enough for any waiting click to be delivered.
  static void WaitOut() { Pump(GetDoubleClickTime() * 1ms + 300ms); }

  TTrayIcon* icon = nullptr;
  int clicks = 0;
  int doubleClicks = 0;
};

TEST_F(ClickTest, SingleClickArrivesAfterTheDoubleClickTime) {
  Mouse(icon, WM_LBUTTONDOWN);
  Mouse(icon, WM_LBUTTONUP);
  EXPECT_EQ(clicks, 0) << "not before the double-click time has passed";
  ASSERT_TRUE(WaitUntil([&] { return clicks > 0; }, 3s));
  // The first wait ends as soon as one click arrives. Waiting again shows that no second one
  // follows.
  WaitOut();
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(doubleClicks, 0);
}

TEST_F(ClickTest, DoubleClickRaisesOnlyOnDblClick) {
  // The order Windows sends for a double click. The first release starts a waiting click, the
  // double click must cancel it, and the last release must not start another.
  for (LPARAM m : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}) Mouse(icon, m);
  WaitOut();
  EXPECT_EQ(doubleClicks, 1);
  EXPECT_EQ(clicks, 0);
  // The next single click is a click again.
  Mouse(icon, WM_LBUTTONUP);
  WaitOut();
  EXPECT_EQ(clicks, 1);
}

TEST_F(ClickTest, ReleaseWithOnMouseUpNeverClicks) {
  int ups = 0;
  // With this handler set, the release is reported as a mouse up and no click is left waiting.
  icon->OnMouseUp = [&](TObject*, TMouseButton, TShiftState, int, int) { ++ups; };
  Mouse(icon, WM_LBUTTONUP);
  WaitOut();
  EXPECT_EQ(ups, 1);
  EXPECT_EQ(clicks, 0);
}

TEST_F(ClickTest, DisablingDropsTheWaitingClick) {
  Mouse(icon, WM_LBUTTONUP);
  // Enabled again at once, so the icon is active when the click would be due. No click may come,
  // which shows that disabling discards it and does not merely hold it back.
  icon->SetEnabled(false);
  icon->SetEnabled(true);
  WaitOut();
  EXPECT_EQ(clicks, 0);
}

TEST_F(ClickTest, WaitingClickOfADestroyedIconReachesNothing) {
  Mouse(icon, WM_LBUTTONUP);
  // The click is still waiting here, and its delivery must not touch the deleted icon or its
  // handler.
  delete icon;
  icon = nullptr;
  WaitOut();
  EXPECT_EQ(clicks, 0);

  // The callback window going with its form while a click waits.
  TTrayIcon* other = ShownIcon();
  other->OnClick = [this](TObject*) { ++clicks; };
  Mouse(other, WM_LBUTTONUP);
  // The form owns the tray icon, so both go while the click waits. Setting form to null keeps the
  // fixture's destructor from deleting it a second time.
  delete form;
  form = nullptr;
  WaitOut();
  EXPECT_EQ(clicks, 0);
}

}  // namespace
