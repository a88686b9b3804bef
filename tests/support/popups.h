#pragma once
// For tests of code that opens popup menus: notices each popup menu as it
// opens, remembers where and with which items, and closes it again (or
// chooses one of its items), so that the code under test gets control back.

#include <memory>
#include <string>
#include <vector>

namespace testing_support {

struct OpenedPopup {
  int x = 0;  // where the menu stood, in screen coordinates
  int y = 0;
  std::vector<std::string> captions;
};

class PopupWatcher {
 public:
  // `choose`: the caption of the item to click in each menu; empty: close the
  // menu without choosing.
  explicit PopupWatcher(std::string choose = {});
  ~PopupWatcher();
  PopupWatcher(const PopupWatcher&) = delete;
  PopupWatcher& operator=(const PopupWatcher&) = delete;

  const std::vector<OpenedPopup>& Opened() const;

 private:
  struct Filter;
  std::unique_ptr<Filter> filter_;
};

}  // namespace testing_support
