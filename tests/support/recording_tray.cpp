/*
 * Applies add, modify and delete requests to a list of shown icons, which Post then searches for
 * the window and message to post to.
 */
#include "tests/support/recording_tray.h"

#include <algorithm>
#include <iterator>

namespace testing_support {

BOOL RecordingTray::NotifyIcon(UINT message, const NOTIFYICONDATAA& data) {
  requests_.push_back({message, data});
  // Refused requests are already recorded above, but a size other than V1 changes no icon.
  if (data.cbSize != NOTIFYICONDATAA_V1_SIZE) return 0;
  // Window and id together identify an icon, so two windows can each show id 1.
  auto it = std::find_if(shown_.begin(), shown_.end(),
                         [&](const NOTIFYICONDATAA& s) { return s.hWnd == data.hWnd && s.uID == data.uID; });
  switch (message) {
    case NIM_ADD:
      if (it != shown_.end()) return 0;
      shown_.push_back(data);
      return 1;
    case NIM_MODIFY:
      if (it == shown_.end()) return 0;
      if (data.uFlags & NIF_MESSAGE) it->uCallbackMessage = data.uCallbackMessage;
      if (data.uFlags & NIF_ICON) it->hIcon = data.hIcon;
      if (data.uFlags & NIF_TIP) std::copy(std::begin(data.szTip), std::end(data.szTip), it->szTip);
      // Flags accumulate: after a tip-only modify, an icon added with NIF_MESSAGE still passes the
      // check in Post.
      it->uFlags |= data.uFlags;
      return 1;
    case NIM_DELETE:
      if (it == shown_.end()) return 0;
      shown_.erase(it);
      return 1;
    default:
      return 0;
  }
}

bool RecordingTray::Post(UINT uID, LPARAM mouseMessage) {
  auto it = std::find_if(shown_.begin(), shown_.end(), [&](const NOTIFYICONDATAA& s) { return s.uID == uID; });
  if (it == shown_.end() || !(it->uFlags & NIF_MESSAGE)) return false;
  return PostMessageA(it->hWnd, it->uCallbackMessage, it->uID, mouseMessage) != 0;
}

}  // namespace testing_support
