#include "platform/forms/display.h"

#include <xcb/xcb.h>

#include <QApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>

namespace platform::forms {
namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool xServerAnswers(const std::string& display) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  const bool answers = c && !xcb_connection_has_error(c);
  if (c) xcb_disconnect(c);
  return answers;
}

const char* const kNoDisplay =
    "Quilltalk needs an X server for its window and tray icon (on a Wayland desktop, XWayland), "
    "and none could be reached";

}  // namespace

std::optional<std::vector<std::string>> DisplayPlatformArguments() {
  const std::string chosen = environment("QT_QPA_PLATFORM");
  // WORKAROUND: Wayland sessions often set QT_QPA_PLATFORM=wayland for every
  // Qt program; on Wayland this program's window search, activation and tray
  // find nothing, so that choice is overridden like Qt's own.
  if (!chosen.empty() && chosen.rfind("wayland", 0) != 0) return std::vector<std::string>{};
  const std::string display = environment("DISPLAY");
  if (display.empty() || !xServerAnswers(display)) return std::nullopt;
  return std::vector<std::string>{"-platform", "xcb"};
}

void ReportNoDisplay() {
  const std::string display = environment("DISPLAY");
  std::fprintf(stderr, "%s (%s).\n", kNoDisplay,
               display.empty() ? "DISPLAY is not set" : ("DISPLAY=" + display + " does not answer").c_str());
  if (environment("WAYLAND_DISPLAY").empty()) return;
  // Qt ends the process when a platform plugin cannot be loaded: only try one
  // that is installed.
  const QString plugin =
      QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms/libqwayland-generic.so");
  if (!QFileInfo::exists(plugin)) return;
  static int argc = 3;
  static char arg0[] = "quilltalk", arg1[] = "-platform", arg2[] = "wayland";
  static char* argv[] = {arg0, arg1, arg2, nullptr};
  QApplication app(argc, argv);
  QMessageBox::critical(nullptr, QStringLiteral("Quilltalk"), QString::fromUtf8(kNoDisplay) + QStringLiteral("."));
}

}  // namespace platform::forms
