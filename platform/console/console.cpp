/*
 * Runs a Qt event loop without a window system and carries an exit status out of it. Initialize
 * comes first, since Run needs the application object. Quit, before or during Run, records the
 * status that Run returns.
 */
#include "platform/console/console.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <optional>

#include "platform/com/com.h"
#include "platform/speech/builtin_classes.h"

namespace platform::console {
namespace {
QEventLoop* loop = nullptr;
std::optional<int> quitStatus;
}  // namespace

void Initialize() {
  ::signal(SIGXFSZ, SIG_IGN);
  if (!QCoreApplication::instance()) {
    // Qt keeps argc and argv for the whole run. None of the program's own
    // arguments are for it.
    static int argc = 1;
    static char name[] = "quilltalk";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
  }
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  platform::speech::RegisterBuiltinClasses();
}

int Run() {
  // With a status already recorded the loop is skipped, as it would wait for a Quit that is past.
  if (!quitStatus && QCoreApplication::instance()) {
    QEventLoop l;
    loop = &l;
    l.exec();
    loop = nullptr;
  }
  return quitStatus.value_or(0);
}

void Quit(int status) {
  // The first status wins: Quit(1) and then Quit(0) still make Run return 1.
  if (!quitStatus) quitStatus = status;
  if (loop) loop->quit();
}

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

int TerminalColumns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace platform::console
