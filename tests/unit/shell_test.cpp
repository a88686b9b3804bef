#include "platform/shell/shell.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/recording_tray.h"

namespace {

NOTIFYICONDATAA Record(HWND wnd, UINT id, const std::string& tip) {
  NOTIFYICONDATAA d;
  d.cbSize = NOTIFYICONDATAA_V1_SIZE;
  d.hWnd = wnd;
  d.uID = id;
  d.uFlags = NIF_MESSAGE | NIF_TIP;
  d.uCallbackMessage = WM_USER + 200;
  std::memcpy(d.szTip, tip.data(), std::min(tip.size(), sizeof d.szTip));
  return d;
}

TEST(Shell, TipTextDropsACharacterTheFieldCutInTwo) {
  struct Case {
    std::string bytes;
    std::string shown;
  } cases[] = {
      {"Quillex", "Quillex"},
      {"", ""},
      {std::string(64, 'a'), std::string(64, 'a')},               // no terminating zero: the field's end
      {std::string(60, 'a') + "\xE3\x81", std::string(60, 'a')},  // a kana cut after two of its bytes
      {std::string(61, 'a') + "\xE3", std::string(61, 'a')},      // ... after its first byte
      {std::string(59, 'a') + "\xE3\x81\x82", std::string(59, 'a') + "\xE3\x81\x82"},  // whole
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
  };
  for (const Case& c : cases) {
    NOTIFYICONDATAA d;
    std::memcpy(d.szTip, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(platform::shell::TipText(d), c.shown) << c.bytes;
  }
}

TEST(Shell, InstalledServiceTakesTheRequestsUntilItGoes) {
  const NOTIFYICONDATAA d = Record(reinterpret_cast<HWND>(0x10), 3, "tip");
  {
    testing_support::RecordingTray tray;
    tray.available = true;
    EXPECT_TRUE(platform::shell::TrayAvailable());
    EXPECT_EQ(Shell_NotifyIconA(NIM_ADD, &d), 1);
    EXPECT_EQ(Shell_NotifyIconA(NIM_ADD, &d), 0);  // already shown
    ASSERT_EQ(tray.Requests().size(), 2u);
    EXPECT_EQ(tray.Requests()[0].Tip(), "tip");
    {
      testing_support::RecordingTray inner;
      inner.available = false;
      EXPECT_FALSE(platform::shell::TrayAvailable());
      EXPECT_EQ(Shell_NotifyIconA(NIM_DELETE, &d), 0);  // not shown there
    }
    EXPECT_EQ(Shell_NotifyIconA(NIM_DELETE, &d), 1);
    EXPECT_EQ(tray.Requests().size(), 3u);
  }
  EXPECT_EQ(Shell_NotifyIconA(0, nullptr), 0);
}

// The desktop's own tray, without a tray host (offscreen): the requests are
// still answered the way the shell answers them.
TEST(Shell, DesktopTrayAnswersRequests) {
  NOTIFYICONDATAA d = Record(reinterpret_cast<HWND>(0x20), 1, "x");
  EXPECT_EQ(Shell_NotifyIconA(NIM_MODIFY, &d), 0);
  EXPECT_EQ(Shell_NotifyIconA(NIM_DELETE, &d), 0);
  EXPECT_EQ(Shell_NotifyIconA(NIM_ADD, &d), 1);
  EXPECT_EQ(Shell_NotifyIconA(NIM_ADD, &d), 0);
  EXPECT_EQ(Shell_NotifyIconA(NIM_MODIFY, &d), 1);
  EXPECT_EQ(Shell_NotifyIconA(7, &d), 0);
  EXPECT_EQ(Shell_NotifyIconA(NIM_DELETE, &d), 1);
  EXPECT_EQ(Shell_NotifyIconA(NIM_DELETE, &d), 0);
  d.cbSize = 504;  // a later form of the record
  EXPECT_EQ(Shell_NotifyIconA(NIM_ADD, &d), 0);
}

}  // namespace
