#include "platform/shell/shell.h"

#include <cstring>

namespace platform::shell {

TrayService& DesktopTrayService();  // desktop_tray.cpp

namespace {
TrayService* installed = nullptr;  // null: the desktop's tray

TrayService& service() { return installed ? *installed : DesktopTrayService(); }
}  // namespace

ScopedTrayService::ScopedTrayService(TrayService& service) : previous_(installed) { installed = &service; }

ScopedTrayService::~ScopedTrayService() { installed = previous_; }

bool TrayAvailable() { return service().Available(); }

std::string TipText(const NOTIFYICONDATAA& data) {
  const std::size_t n = ::strnlen(data.szTip, sizeof data.szTip);
  std::string tip(data.szTip, n);
  // Drop a trailing UTF-8 sequence that the field's end cut short, so the
  // tooltip does not end in a replacement character.
  std::size_t lead = tip.size();
  while (lead > 0 && (static_cast<unsigned char>(tip[lead - 1]) & 0xC0) == 0x80) --lead;
  if (lead == 0) return tip;
  const auto first = static_cast<unsigned char>(tip[lead - 1]);
  const std::size_t need = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
  if (need > 1 && tip.size() - (lead - 1) < need) tip.resize(lead - 1);
  return tip;
}

}  // namespace platform::shell

BOOL Shell_NotifyIconA(UINT message, const NOTIFYICONDATAA* data) {
  if (!data) return 0;
  return platform::shell::service().NotifyIcon(message, *data);
}
