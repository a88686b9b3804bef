#include "tests/support/testing.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/com/com.h"
#include "platform/speech/builtin_classes.h"
#include "tests/support/process.h"

namespace testing_support {

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() >= timeout.count()) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return true;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout, std::chrono::milliseconds every) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
    if (done()) return true;
    Pump(std::min(every, std::chrono::duration_cast<std::chrono::milliseconds>(end - now)));
  }
  return done();
}

bool HoldsFor(const std::function<bool()>& holds, std::chrono::milliseconds duration) {
  return !WaitUntil([&] { return !holds(); }, duration, std::chrono::milliseconds(20));
}

void Pump(std::chrono::milliseconds duration) {
  WaitUntil([] { return false; }, duration);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string Encode(const std::string& utf8, const std::string& encoding) {
  TempDir dir;
  WriteFile(dir.file("in"), utf8);
  const std::string command =
      "iconv -f UTF-8 -t '" + encoding + "' '" + dir.file("in") + "' > '" + dir.file("out") + "'";
  if (RunShell(command) != 0) throw std::runtime_error("iconv failed: " + command);
  return ReadFile(dir.file("out"));
}

struct GuiStallMeter::Impl {
  QTimer timer;
  QElapsedTimer clock;
  qint64 last = 0;
  qint64 worst = 0;
};

GuiStallMeter::GuiStallMeter() : impl_(std::make_unique<Impl>()) {
  impl_->clock.start();
  impl_->timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&impl_->timer, &QTimer::timeout, [impl = impl_.get()] {
    const qint64 now = impl->clock.elapsed();
    impl->worst = std::max(impl->worst, now - impl->last - 10);
    impl->last = now;
  });
  impl_->timer.start(10);
}

GuiStallMeter::~GuiStallMeter() = default;

std::chrono::milliseconds GuiStallMeter::Worst() const { return std::chrono::milliseconds(impl_->worst); }

bool HasDisplay() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

bool ProgramHasActiveWindow() { return QGuiApplication::focusWindow() != nullptr; }

std::vector<std::string> SanitizerEnvironment() {
  std::vector<std::string> settings;
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char* value = std::getenv(name)) settings.push_back(std::string(name) + "=" + value);
  return settings;
}

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) {
    had_ = true;
    old_ = old;
  }
  if (value)
    ::setenv(name_.c_str(), value, 1);
  else
    ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (had_)
    ::setenv(name_.c_str(), old_.c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "quilltalk-test-XXXXXX").string();
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

}  // namespace testing_support

// The tests' main: one Qt application object for the GUI thread (offscreen
// unless the test runs on a real X server) and COM for that thread.
//
// A test given no runtime folder (the unit tests: see tests/CMakeLists.txt)
// makes one of its own for the run. Tests run side by side, and a window made
// as the program makes it takes the single-instance lock there: in a shared
// folder a second test's window would find the first and act as a later
// start. It is made under the temporary folder, whose short path leaves room
// for the program's sockets wherever the build tree is (a deep one made the
// program fall back to the user's cache folder, which every test shares).
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::optional<testing_support::TempDir> runtime;
  if (const char* given = std::getenv("XDG_RUNTIME_DIR"); !given || !*given) {
    runtime.emplace();  // mkdtemp: 0700
    ::setenv("XDG_RUNTIME_DIR", runtime->path().c_str(), 1);
  }
  if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  platform::speech::RegisterBuiltinClasses();
  // A message box that nobody answers would hold the test until CTest's time
  // limit with nothing said: one left open for 30 s fails the test, with its
  // text, and is closed.
  QTimer boxWatch;
  QPointer<QWidget> openBox;
  QElapsedTimer openFor;
  QObject::connect(&boxWatch, &QTimer::timeout, [&] {
    QWidget* box = QApplication::activeModalWidget();
    if (box != openBox) {
      openBox = box;
      openFor.start();
      return;
    }
    if (!box || openFor.elapsed() < 30000) return;
    const auto* message = qobject_cast<QMessageBox*>(box);
    ADD_FAILURE() << "a box stayed open, unanswered: \""
                  << (message ? message->text() : box->windowTitle()).toStdString() << "\"";
    if (auto* dialog = qobject_cast<QDialog*>(box))
      dialog->reject();
    else
      box->close();
  });
  boxWatch.start(1000);
  return RUN_ALL_TESTS();
}
