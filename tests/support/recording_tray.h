#pragma once
// A stand-in for the desktop's tray: records every Shell_NotifyIconA request,
// keeps the set of icons the desktop would show, and plays mouse activity over
// them the way the shell reports it. Installed for its own lifetime.

#include <string>
#include <utility>
#include <vector>

#include "platform/shell/shell.h"

namespace testing_support {

class RecordingTray final : public platform::shell::TrayService {
 public:
  struct Request {
    UINT message;  // NIM_ADD, NIM_MODIFY, NIM_DELETE
    NOTIFYICONDATAA data;
    std::string Tip() const { return platform::shell::TipText(data); }
  };

  RecordingTray() = default;

  BOOL NotifyIcon(UINT message, const NOTIFYICONDATAA& data) override;
  bool Available() override { return available; }

  // What TrayAvailable answers.
  bool available = true;

  const std::vector<Request>& Requests() const { return requests_; }
  void Clear() { requests_.clear(); }

  // The icons shown now, as the latest add or modify left them.
  const std::vector<NOTIFYICONDATAA>& Shown() const { return shown_; }

  // Posts the callback message of the shown icon `uID` with `mouseMessage`,
  // as the shell does for mouse activity over it. False when no icon with that
  // id is shown.
  bool Post(UINT uID, LPARAM mouseMessage);

 private:
  std::vector<Request> requests_;
  std::vector<NOTIFYICONDATAA> shown_;
  platform::shell::ScopedTrayService installed_{*this};
};

}  // namespace testing_support
