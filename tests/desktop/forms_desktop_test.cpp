// The window framework on a real X server: what other programs and the window
// manager see of the application's windows, and the desktop's minimise and
// activation arriving at the form's procedure.

#include <gtest/gtest.h>

#include <QApplication>
#include <QProcess>
#include <QWidget>
#include <QWindow>

#include "platform/forms/forms.h"
#include "platform/win/window_table.h"
#include "tests/support/testing.h"

using namespace std::chrono_literals;
using testing_support::HasDisplay;
using testing_support::HoldsFor;
using testing_support::WaitUntil;

namespace {

// Runs a program to its end and returns its standard output. It blocks for up to 5 s without
// running this process's event loop. A program that fails to start or to finish yields a text in
// parentheses, which a search for a property value does not match and which then shows up in the
// failure message.
std::string run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(5000)) return "(" + program.toStdString() + " did not finish)";
  return p.readAllStandardOutput().toStdString();
}

std::string xprop(WId window, const char* property) { return run("xprop", {"-id", QString::number(window), property}); }

// A window manager for the tests that need one; stopped when the test ends.
class WindowManager {
 public:
  WindowManager() {
    // An earlier window manager's mark on the root window outlives it.
    run("xprop", {"-root", "-remove", "_NET_SUPPORTING_WM_CHECK"});
    wm_.start("openbox", {"--sm-disable"});
    wm_.waitForStarted(5000);
    // Running once its check window, named on the root window, carries its name.
    running_ = WaitUntil(
        [] {
          // The window id follows "# " in xprop's output. While the property is absent there is no
          // such mark, so the poll simply tries again.
          const std::string root = run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
          const auto hash = root.find("# ");
          if (hash == std::string::npos) return false;
          const QString id = QString::fromStdString(root.substr(hash + 2)).trimmed();
          // The name is checked as well as the id, because a root property alone does not prove
          // that openbox is the one answering.
          return run("xprop", {"-id", id, "_NET_WM_NAME"}).find("Openbox") != std::string::npos;
        },
        5s);
  }
  bool running() const { return running_; }
  ~WindowManager() {
    wm_.terminate();
    // Waiting for the exit keeps this openbox from still managing windows when the next test
    // begins.
    wm_.waitForFinished(5000);
  }

 private:
  QProcess wm_;
  bool running_ = false;
};

// Puts a fresh TApplication behind the global Application pointer for one scope and restores the
// earlier pointer afterwards, so each test, or each pass of a loop, starts with its own
// application window and forms.
class ScopedApplication {
 public:
  ScopedApplication() : previous_(Application) {
    Application = &app;
    app.Initialize();
    app.SetTitle("Quilltalk");
  }
  ~ScopedApplication() {
    // The components are destroyed while Application still points at this object; the earlier
    // pointer comes back last.
    app.DestroyComponents();
    SetApplicationExceptionReporter(nullptr);
    Application = previous_;
  }
  TApplication app;

 private:
  TApplication* previous_;
};

class PlainForm : public TForm {
 public:
  explicit PlainForm(TComponent* owner) : TForm(owner) {
    LoadLayout([&] {
      SetCaption("Quillet");
      SetClientSize(308, 264);
      SetBorderStyle(TFormBorderStyle::bsSingle);
      SetBorderIcons(biSystemMenu | biMinimize);
    });
  }
  // Sees each system command first. Returning true swallows it; returning false, or leaving the
  // hook empty, passes it on to TForm.
  std::function<bool(TMessage&)> sysCommand;

 protected:
  void WMSysCommand(TMessage& m) override {
    if (sysCommand && sysCommand(m)) return;
    TForm::WMSysCommand(m);
  }
};

QWidget* widgetOf(const TControl& c) { return static_cast<QWidget*>(c.NativeWidget()); }

class FormsDesktop : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(HasDisplay()) << "needs the X server of scripts/desktop-env.sh"; }
};

}  // namespace

TEST_F(FormsDesktop, ApplicationWindowIsAnUnmappedTopLevelWindowOfClassTApplication) {
  ScopedApplication app;
  auto* info = platform::win::FindWindow(app.app.Handle());
  ASSERT_NE(info, nullptr);
  auto* window = static_cast<QWidget*>(info->native);
  ASSERT_NE(window, nullptr);
  // Asking for winId() makes Qt create the native window if there is none yet, so the X tools have
  // something to query even though it is never shown.
  const WId id = window->winId();
  EXPECT_NE(xprop(id, "WM_CLASS").find("\"TApplication\""), std::string::npos) << xprop(id, "WM_CLASS");
  EXPECT_NE(xprop(id, "_NET_WM_NAME").find("= \"Quilltalk\""), std::string::npos) << xprop(id, "_NET_WM_NAME");
  EXPECT_NE(xprop(id, "WM_NAME").find("\"Quilltalk\""), std::string::npos) << xprop(id, "WM_NAME");
  EXPECT_NE(run("xwininfo", {"-id", QString::number(id)}).find("IsUnMapped"), std::string::npos);
  // Listed among the root window's children, where another start looks.
  EXPECT_NE(run("xwininfo", {"-root", "-children"}).find(QString::number(id, 16).toStdString()), std::string::npos);

  app.app.SetTitle("Renamed");
  EXPECT_TRUE(WaitUntil([&] { return xprop(id, "_NET_WM_NAME").find("= \"Renamed\"") != std::string::npos; }, 2s))
      << xprop(id, "_NET_WM_NAME");
}

TEST_F(FormsDesktop, ToolWindowStyleKeepsTheFormsOutOfTaskbarAndPager) {
  for (bool withWindowManager : {false, true}) {
    SCOPED_TRACE(withWindowManager ? "openbox" : "no window manager");
    // Declared before the application, so openbox is still running while the forms are destroyed.
    std::unique_ptr<WindowManager> wm;
    if (withWindowManager) {
      wm = std::make_unique<WindowManager>();
      ASSERT_TRUE(wm->running());
    }
    ScopedApplication app;
    PlainForm* form = nullptr;
    app.app.CreateForm(form);
    // The style is set on the application's window, yet the state is read from the form's window
    // below: the form has to take it over.
    SetWindowLongA(app.app.Handle(), GWL_EXSTYLE, WS_EX_TOOLWINDOW);
    // The second pass matters because a window manager may drop the state of a withdrawn window,
    // so it must be in place again at every showing.
    for (int showing = 0; showing < 2; ++showing) {
      form->SetVisible(true);
      std::string state;
      EXPECT_TRUE(WaitUntil(
          [&] {
            state = xprop(widgetOf(*form)->winId(), "_NET_WM_STATE");
            return state.find("_NET_WM_STATE_SKIP_TASKBAR") != std::string::npos &&
                   state.find("_NET_WM_STATE_SKIP_PAGER") != std::string::npos;
          },
          2s))
          << state;
      form->SetVisible(false);
      // The unmapping has to reach the X server before the next pass, or that pass could read the
      // state left from this showing.
      EXPECT_TRUE(WaitUntil(
          [&] {
            return run("xwininfo", {"-id", QString::number(widgetOf(*form)->winId())}).find("IsUnMapped") !=
                   std::string::npos;
          },
          2s))
          << "still shown";
    }
    SetWindowLongA(app.app.Handle(), GWL_EXSTYLE, 0);
  }
}

TEST_F(FormsDesktop, ShownFormIsActiveAndHasItsClientSize) {
  ScopedApplication app;
  PlainForm* form = nullptr;
  app.app.CreateForm(form);
  int activations = 0;
  form->OnActivate = [&](TObject*) { ++activations; };
  form->SetVisible(true);
  // Checked before any waiting: OnActivate has to fire within SetVisible itself. The check at the
  // end then makes sure that the activation coming from the X server does not count a second time.
  EXPECT_EQ(activations, 1);
  EXPECT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == widgetOf(*form); }, 2s))
      << "the X server gave the window the keyboard";
  const std::string info = run("xwininfo", {"-id", QString::number(widgetOf(*form)->winId())});
  EXPECT_NE(info.find("Width: 308"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 264"), std::string::npos) << info;
  EXPECT_TRUE(HoldsFor([&] { return activations == 1; }, 100ms)) << "the desktop's own activation is the same one";
}

TEST_F(FormsDesktop, WindowManagersMinimiseArrivesAsSystemCommand) {
  WindowManager wm;
  ASSERT_TRUE(wm.running());
  for (bool hideInstead : {true, false}) {
    SCOPED_TRACE(hideInstead ? "handler hides" : "default handling");
    ScopedApplication app;
    PlainForm* form = nullptr;
    app.app.CreateForm(form);
    int minimises = 0;
    form->sysCommand = [&](TMessage& m) {
      // The low four bits of a system command's WParam are reserved for the system and must be
      // masked off: 0xF022 & 0xFFF0 gives 0xF020, which is SC_MINIMIZE.
      if ((m.WParam & 0xFFF0) != SC_MINIMIZE) return false;
      ++minimises;
      // The command is counted in both cases, but here it goes on to the default handling, which
      // minimises the form.
      if (!hideInstead) return false;
      form->SetVisible(false);
      return true;
    };
    form->SetVisible(true);
    QWidget* w = widgetOf(*form);
    // The form must be mapped and active before xdotool asks for the minimise.
    ASSERT_TRUE(WaitUntil([&] { return w->isActiveWindow(); }, 3s));
    run("xdotool", {"windowminimize", QString::number(w->winId())});
    ASSERT_TRUE(WaitUntil([&] { return minimises == 1; }, 3s));
    // Hiding or minimising the form in response must not bring a second command.
    EXPECT_TRUE(HoldsFor([&] { return minimises == 1; }, 300ms)) << minimises << " minimises";
    const std::string state = xprop(w->winId(), "WM_STATE");
    if (hideInstead) {
      EXPECT_FALSE(w->isVisible());
      // The handler swallowed the command, so the form was hidden without ever becoming minimised.
      EXPECT_EQ(form->WindowState(), TWindowState::wsNormal);
      EXPECT_EQ(state.find("Iconic"), std::string::npos) << state;
      // Shown again, it is a normal window.
      form->SetVisible(true);
      EXPECT_TRUE(WaitUntil([&] { return xprop(w->winId(), "WM_STATE").find("Normal") != std::string::npos; }, 2s))
          << xprop(w->winId(), "WM_STATE");
    } else {
      EXPECT_EQ(form->WindowState(), TWindowState::wsMinimized);
      EXPECT_NE(state.find("Iconic"), std::string::npos) << state;
    }
  }
}

TEST_F(FormsDesktop, RealKeysReachTheKeyStateAndTheButtonsAccessKey) {
  ScopedApplication app;
  PlainForm* form = nullptr;
  app.app.CreateForm(form);
  auto* speak = new TButton(form);
  speak->SetParent(form);
  speak->SetCaption("&Speak");
  speak->SetBounds(12, 232, 64, 25);
  int clicks = 0;
  speak->OnClick = [&](TObject*) { ++clicks; };
  form->SetVisible(true);
  // xdotool's keys go to whichever window has the keyboard, so the form must be active before the
  // first one is sent.
  ASSERT_TRUE(WaitUntil([&] { return widgetOf(*form)->isActiveWindow(); }, 3s));

  run("xdotool", {"keydown", "alt"});
  // GetKeyState reports a held key in its top bit, which makes the value negative.
  EXPECT_TRUE(WaitUntil([] { return GetKeyState(VK_MENU) < 0; }, 2s));
  run("xdotool", {"keydown", "s"});
  EXPECT_TRUE(WaitUntil([] { return GetKeyState('S') < 0; }, 2s)) << "a key that is also an access key";
  // P was never pressed, which shows that the state is kept per key.
  EXPECT_GE(GetKeyState('P'), 0);
  run("xdotool", {"keyup", "s"});
  run("xdotool", {"keyup", "alt"});
  // Both releases must be seen too, or a key would seem held for good.
  EXPECT_TRUE(WaitUntil([] { return GetKeyState('S') >= 0 && GetKeyState(VK_MENU) >= 0; }, 2s));
  EXPECT_TRUE(WaitUntil([&] { return clicks == 1; }, 2s)) << "Alt+S clicked \"&Speak\"";
}
