#include "platform/session/session_end.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QWidget>

#include "platform/forms/forms.h"

namespace platform::session {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP};

// The signal handler may only write to a pipe; the GUI thread reads it.
int wakeFds[2] = {-1, -1};

void onSignal(int sig) {
  const int saved = errno;
  const char byte = static_cast<char>(sig);
  [[maybe_unused]] const ssize_t n = ::write(wakeFds[1], &byte, 1);
  errno = saved;
}

struct State {
  std::function<void()> ended;
  QSocketNotifier* notifier = nullptr;
  QMetaObject::Connection commit;
  bool done = false;
};

State& state() {
  static State s;
  return s;
}

void endSession() {
  State& s = state();
  if (s.done || !s.ended) return;
  s.done = true;
  const std::function<void()> ended = s.ended;
  ended();
  // Nothing may wait for a person who is logging out: a message box or a
  // menu open now would hold the message loop.
  while (QWidget* popup = QApplication::activePopupWidget()) {
    popup->close();
    if (QApplication::activePopupWidget() == popup) break;
  }
  while (QWidget* modal = QApplication::activeModalWidget()) {
    modal->close();
    if (QApplication::activeModalWidget() == modal) break;
  }
  Application->Terminate();
}

}  // namespace

void SetSessionEndHandler(std::function<void()> ended) {
  State& s = state();
  s.ended = std::move(ended);
  if (!s.ended) {
    struct sigaction def {};
    def.sa_handler = SIG_DFL;
    for (int sig : kSignals) ::sigaction(sig, &def, nullptr);
    QObject::disconnect(s.commit);
    delete s.notifier;
    s.notifier = nullptr;
    return;
  }
  if (wakeFds[0] < 0 && ::pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) != 0) wakeFds[0] = wakeFds[1] = -1;
  if (wakeFds[0] >= 0 && !s.notifier) {
    s.notifier = new QSocketNotifier(wakeFds[0], QSocketNotifier::Read, qApp);
    QObject::connect(s.notifier, &QSocketNotifier::activated, [] {
      char bytes[16];
      while (::read(wakeFds[0], bytes, sizeof bytes) > 0) {
      }
      endSession();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : kSignals) ::sigaction(sig, &action, nullptr);
  }
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()); app && !s.commit) {
    // The session manager's request to save comes before it ends the session.
    s.commit = QObject::connect(app, &QGuiApplication::commitDataRequest, app, [](QSessionManager&) { endSession(); });
  }
}

}  // namespace platform::session
