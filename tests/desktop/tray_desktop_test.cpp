// The desktop's tray under a real tray host (trayer on Xvfb): icons are
// embedded, moved out again, and real clicks on them arrive as callback
// messages in the order a person makes them.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/forms/forms.h"
#include "platform/shell/shell.h"
#include "tests/support/process.h"
#include "tests/support/testing.h"

using namespace std::chrono_literals;
using testing_support::WaitUntil;

namespace {

// A 16 x 16 icon in two colours.
const char* const kIconXpm[] = {
    "16 16 2 1",        "  c #202080",      ". c #F0C020",      "................", ".              .",
    ".  ..........  .", ".  .        .  .", ".  .  ....  .  .", ".  .  .  .  .  .", ".  .  .  .  .  .",
    ".  .  ....  .  .", ".  .        .  .", ".  ..........  .", ".              .", ".              .",
    ".              .", ".              .", ".              .", "................",
};

// WM_USER is 1024, so this is message 1224, in the range left to a window's own use, where no
// system message is mistaken for it.
constexpr UINT kCallback = WM_USER + 200;
constexpr UINT kId = 7;

// One callback as the window got it. The defaulted comparison lets a test compare whole vectors,
// so order and number count as well as content.
struct Received {
  WPARAM id;
  LPARAM mouse;
  bool operator==(const Received&) const = default;
};

class DesktopTray : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing_support::HasDisplay()) << "needs the X server and tray host of scripts/desktop-env.sh";
    ASSERT_TRUE(WaitUntil([] { return platform::shell::TrayAvailable(); }, 5s)) << "no tray host";
    // Other messages reach this window too; only the tray's callbacks are kept, in order of
    // arrival.
    wnd_ = AllocateHWnd([this](TMessage& m) {
      if (m.Msg == kCallback) received_.push_back({m.WParam, m.LParam});
    });
    icon_.LoadFromXpm(kIconXpm);
    data_.cbSize = NOTIFYICONDATAA_V1_SIZE;
    // Window and id together name the icon: the later modify and delete calls find it by this
    // pair, and so does DesktopIconRect.
    data_.hWnd = wnd_;
    data_.uID = kId;
    data_.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data_.uCallbackMessage = kCallback;
    data_.hIcon = icon_.Handle();
  }
  void TearDown() override {
    // The result is not checked, since some tests have already removed the icon. The window goes
    // last because the icon's callbacks are addressed to it.
    Shell_NotifyIconA(NIM_DELETE, &data_);
    DeallocateHWnd(wnd_);
  }

  // Waits until trayer, at the top right of the 1024-pixel-wide screen, has
  // taken the icon in.
  bool WaitEmbedded() {
    return WaitUntil(
        [&] {
          auto rect = platform::shell::DesktopIconRect(wnd_, kId);
          // The left edge must be at 824 or beyond and the top above 32: an icon at (1000, 4)
          // passes, one still at (0, 0) does not.
          return rect && rect->x >= 1024 - 200 && rect->y < 32 && rect->width > 0 && rect->height > 0;
        },
        5s);
  }

  // Clicks at the middle of the embedded icon with xdotool and waits until
  // `count` messages have arrived.
  void Click(const std::string& clickArgs, std::size_t count) {
    // Looked up afresh for each click, so the pointer goes to where the icon is now. A failed
    // assertion here ends only this helper, not the calling test.
    auto rect = platform::shell::DesktopIconRect(wnd_, kId);
    ASSERT_TRUE(rect);
    // An icon at x = 1000 that is 24 wide is clicked at 1012.
    const std::string cmd = "xdotool mousemove " + std::to_string(rect->x + rect->width / 2) + " " +
                            std::to_string(rect->y + rect->height / 2) + " " + clickArgs;
    ASSERT_EQ(testing_support::RunShell(cmd), 0) << cmd;
    EXPECT_TRUE(WaitUntil([&] { return received_.size() >= count; }, 3s));
    // The wait above already passes at `count` or more; this catches a surplus message that
    // arrives just after.
    EXPECT_TRUE(testing_support::HoldsFor([&] { return received_.size() == count; }, 150ms))
        << received_.size() << " messages, not " << count;
  }

  HWND wnd_ = nullptr;
  TIcon icon_;
  NOTIFYICONDATAA data_;
  std::vector<Received> received_;
};

TEST_F(DesktopTray, IconIsEmbeddedAndLeavesAgain) {
  ASSERT_EQ(Shell_NotifyIconA(NIM_ADD, &data_), 1);
  ASSERT_TRUE(WaitEmbedded());
  ASSERT_EQ(Shell_NotifyIconA(NIM_DELETE, &data_), 1);
  // Checked without waiting: the icon must be gone by the time the delete call returns.
  EXPECT_FALSE(platform::shell::DesktopIconRect(wnd_, kId).has_value());
}

TEST_F(DesktopTray, ClicksArriveAsPressAndRelease) {
  ASSERT_EQ(Shell_NotifyIconA(NIM_ADD, &data_), 1);
  ASSERT_TRUE(WaitEmbedded());
  // In a double click the second press arrives as WM_LBUTTONDBLCLK in place of a second
  // WM_LBUTTONDOWN, so two clicks still make four messages.
  struct Case {
    std::string click;
    std::vector<LPARAM> messages;
  } cases[] = {
      {"click 1", {WM_LBUTTONDOWN, WM_LBUTTONUP}},
      {"click 3", {WM_RBUTTONDOWN, WM_RBUTTONUP}},
      {"click 2", {WM_MBUTTONDOWN, WM_MBUTTONUP}},
      {"click --repeat 2 --delay 80 1", {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}},
  };
  for (const Case& c : cases) {
    // Click counts from an empty list, so messages of the previous case must not remain.
    received_.clear();
    Click(c.click, c.messages.size());
    std::vector<Received> expected;
    for (LPARAM m : c.messages) expected.push_back({kId, m});
    EXPECT_EQ(received_, expected) << c.click;
    testing_support::Pump(600ms);  // the next click is not part of a double click
  }
}

TEST_F(DesktopTray, ModifiedIconStaysAndDeletedIconReportsNothing) {
  ASSERT_EQ(Shell_NotifyIconA(NIM_ADD, &data_), 1);
  ASSERT_TRUE(WaitEmbedded());
  // Copied while the icon is still embedded; after the delete there is no rectangle left to ask
  // for.
  const auto rect = *platform::shell::DesktopIconRect(wnd_, kId);
  std::snprintf(data_.szTip, sizeof data_.szTip, "%s", "changed");
  EXPECT_EQ(Shell_NotifyIconA(NIM_MODIFY, &data_), 1);
  EXPECT_TRUE(platform::shell::DesktopIconRect(wnd_, kId).has_value());

  ASSERT_EQ(Shell_NotifyIconA(NIM_DELETE, &data_), 1);
  const std::string cmd = "xdotool mousemove " + std::to_string(rect.x + rect.width / 2) + " " +
                          std::to_string(rect.y + rect.height / 2) + " click 1";
  ASSERT_EQ(testing_support::RunShell(cmd), 0);
  // Nothing was clicked before the delete, so the list must be empty from the start and stay so.
  EXPECT_TRUE(testing_support::HoldsFor([&] { return received_.empty(); }, 300ms)) << "a removed icon heard a click";
}

}  // namespace
