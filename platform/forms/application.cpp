// The application object (its hidden window, message loop and error box) and
// the runtime services around it: command line, key state, the URL opener.

#include <malloc.h>

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMessageBox>
#include <QUrl>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

#include "platform/cmdline/cmdline.h"
#include "platform/com/com.h"
#include "platform/files/executable.h"
#include "platform/forms/display.h"
#include "platform/forms/icon_handles.h"
#include "platform/forms/native.h"
#include "platform/speech/builtin_classes.h"
#include "platform/text/utf8.h"
#include "platform/win/toplevel.h"
#include "platform/win/window_table.h"

using namespace platform::forms;

namespace {

MessageBoxFunction& messageBox() {
  static MessageBoxFunction f;
  return f;
}

UrlOpener& urlOpener() {
  static UrlOpener f;
  return f;
}

// A message longer than a person reads in a box (a file name of a megabyte
// that another program handed over) is cut to a readable length: laying out
// the whole would hold the window for many seconds, and a name wider than
// the screen cannot be read anyway. A name in double quotes keeps its start
// and its end (the folder and the file); the whole message keeps its start
// and its end, where the reason is. "…" marks each cut.
constexpr std::size_t kNameKeep = 28;  // characters at each end of a long name
constexpr std::size_t kBoxHead = 320;  // bytes at the start of a long message
constexpr std::size_t kBoxTail = 160;  // and at its end

bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The byte offset `count` characters after `from` (or the end of `s`).
std::size_t charactersAfter(std::string_view s, std::size_t from, std::size_t count) {
  while (from < s.size() && count > 0) {
    ++from;
    while (from < s.size() && continuationByte(s[from])) ++from;
    --count;
  }
  return from;
}

// The byte offset `count` characters before `to` (or 0).
std::size_t charactersBefore(std::string_view s, std::size_t to, std::size_t count) {
  while (to > 0 && count > 0) {
    --to;
    while (to > 0 && continuationByte(s[to])) --to;
    --count;
  }
  return to;
}

std::string shortenName(std::string_view name) {
  const std::size_t head = charactersAfter(name, 0, kNameKeep);
  const std::size_t tail = charactersBefore(name, name.size(), kNameKeep);
  if (head >= tail || charactersAfter(name, head, 4) >= tail) return std::string(name);
  return std::string(name.substr(0, head)) + "…" + std::string(name.substr(tail));
}

std::string shortenForBox(const std::string& message) {
  std::string text;
  std::size_t at = 0;
  for (;;) {
    const std::size_t open = message.find('"', at);
    const std::size_t close = open == std::string::npos ? open : message.find('"', open + 1);
    if (close == std::string::npos) break;
    text.append(message, at, open + 1 - at);
    text += shortenName(std::string_view(message).substr(open + 1, close - open - 1));
    text += '"';
    at = close + 1;
  }
  text.append(message, at, std::string::npos);
  if (text.size() <= kBoxHead + kBoxTail + 3) return text;
  std::size_t head = kBoxHead;
  while (head > 0 && continuationByte(text[head])) --head;
  std::size_t tail = text.size() - kBoxTail;
  while (tail < text.size() && continuationByte(text[tail])) ++tail;
  return text.substr(0, head) + "…" + text.substr(tail);
}

struct Box {
  std::string title, text;
  bool error = false;
};

void execBox(const Box& b) {
  QMessageBox box(b.error ? QMessageBox::Critical : QMessageBox::NoIcon, Q(b.title), Q(b.text), QMessageBox::Ok);
  // The window pages' font: the desktop's default would be a fixed-width
  // Japanese face where no proportional one is configured.
  TFont font;
  font.Name = "IPAPGothic";
  font.Height = 12;
  box.setFont(QtFont(font));
  box.exec();
}

// The desktop's box is modal and runs the event loop while it is open, where
// more messages can arise (each file another program hands over, say). One box
// is open at a time: a message that comes meanwhile waits, and of those that
// wait only the newest is shown, once the open box is closed.
void showBox(const std::string& title, const std::string& message, bool error) {
  // A file name in the text may hold bytes that are not UTF-8: shown as \xNN.
  const std::string text = shortenForBox(platform::text::PrintableText(message));
  if (messageBox()) {
    const MessageBoxFunction show = messageBox();
    show(title, text, error);
    return;
  }
  if (!qApp) {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    return;
  }
  static bool open = false;
  static std::optional<Box> waiting;
  if (open) {
    waiting = Box{title, text, error};
    return;
  }
  open = true;
  execBox({title, text, error});
  while (waiting) execBox(*std::exchange(waiting, std::nullopt));
  open = false;
}

TApplication& theApplication() {
  // Never destroyed: the program's forms go when the message loop has ended
  // (see Initialize), not among the static objects at exit.
  static TApplication* app = new TApplication;
  return *app;
}

}  // namespace

TApplication* Application = &theApplication();

namespace platform::forms {

MessageBoxFunction SetMessageBoxFunction(MessageBoxFunction show) {
  return std::exchange(messageBox(), std::move(show));
}
UrlOpener SetUrlOpener(UrlOpener open) { return std::exchange(urlOpener(), std::move(open)); }

namespace {
bool applicationToolWindow = false;
}

bool ApplicationIsToolWindow() { return applicationToolWindow; }

}  // namespace platform::forms

struct TApplication::Native {
  QPointer<QWidget> window;
  QEventLoop* loop = nullptr;
};

TApplication::TApplication()
    : TComponent(nullptr), native_(std::make_unique<Native>()), icon_(std::make_unique<TIcon>()) {
  // WORKAROUND: glibc raises its threshold for giving big blocks their own
  // pages each time such a block is freed, so after one long text the next
  // ones land in the heap, whose freed pages are kept: a program that read a
  // 20 MB copy stayed tens of megabytes bigger after a short text. A fixed
  // threshold gives every big text's memory back when it goes.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  icon_->OnChange = [this](TObject*) {
    if (qApp) QApplication::setWindowIcon(IconFromHandle(icon_->Handle()));
  };
}

TApplication::~TApplication() {
  DestroyComponents();
  if (handle_) platform::win::DestroyWindowHandle(handle_);
  delete native_->window.data();
}

void TApplication::Initialize() {
  if (!QApplication::instance()) {
    // Qt keeps argc and argv for the whole run.
    // It gets the toolkit's own options and nothing else: never the text
    // file, nor what follows "--".
    static int argc = 0;
    static std::vector<std::string> args;
    static std::vector<char*> argv;
    args.push_back(platform::cmdline::ProgramPath().empty() ? ExeName() : platform::cmdline::ProgramPath());
    const std::vector<std::string>& toolkit = platform::cmdline::Program().toolkit;
    // A platform named on the command line is the user's choice; otherwise
    // the program opens the X server, also on a Wayland desktop.
    const bool platformGiven = std::any_of(toolkit.begin(), toolkit.end(), [](const std::string& a) {
      return a == "-platform" || a == "--platform" || a.rfind("-platform=", 0) == 0 || a.rfind("--platform=", 0) == 0;
    });
    if (!platformGiven) {
      const auto platformArguments = DisplayPlatformArguments();
      if (!platformArguments) {
        ReportNoDisplay();
        std::exit(1);
      }
      args.insert(args.end(), platformArguments->begin(), platformArguments->end());
    }
    for (const auto& a : toolkit) args.push_back(a);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    argc = static_cast<int>(args.size());
    new QApplication(argc, argv.data());
    // The forms go with the message loop's end, before Qt's own state.
    std::atexit([] {
      if (Application) Application->DestroyComponents();
    });
  }
  // A later start asks for the program while it sits in the tray: its main
  // form is shown, as the program shows it (its show handler runs).
  platform::win::SetShowWhenHidden([]() -> HWND {
    TForm* form = Application ? Application->MainForm() : nullptr;
    if (!form) return nullptr;
    platform::forms::Guarded(form, [&] { form->SetVisible(true); });
    return form->Handle();
  });
  QApplication::setQuitOnLastWindowClosed(false);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  platform::speech::RegisterBuiltinClasses();
  SetApplicationExceptionReporter([](TObject*, const std::exception& e) {
    if (Application) Application->showError(e.what());
  });
  InstallKeyStateTracker();
  Handle();
}

std::string TApplication::Title() const {
  if (!title_.empty()) return title_;
  const std::string name = ExtractFileName(ExeName());
  return name.substr(0, name.size() - ExtractFileExt(name).size());
}

void TApplication::SetTitle(const std::string& title) {
  title_ = title;
  if (native_->window) {
    native_->window->setWindowTitle(Q(Title()));
    SetLegacyWindowName(native_->window, Title());
  }
  if (auto* info = platform::win::FindWindow(handle_)) info->text = Title();
}

void TApplication::formCreated(TForm* form) {
  if (!mainForm_ && form) mainForm_ = form;
}

void TApplication::formConstructing(TForm* form) {
  if (!nextIsMainForm_) return;
  nextIsMainForm_ = false;
  mainForm_ = form;
}

void TApplication::Run() {
  if (!QApplication::instance()) return;
  if (ShowMainForm && mainForm_ && !terminated_) {
    if (mainForm_->WindowState() == TWindowState::wsMinimized)
      mainForm_->SetWindowState(TWindowState::wsMinimized);
    else
      mainForm_->SetVisible(true);
  }
  if (terminated_) return;
  QEventLoop loop;
  native_->loop = &loop;
  loop.exec();
  native_->loop = nullptr;
}

void TApplication::Terminate() {
  terminated_ = true;
  if (native_->loop) native_->loop->quit();
}

void TApplication::ProcessMessages() { platform::ProcessPendingMessages(); }

void TApplication::HandleException(TObject* Sender) {
  try {
    throw;
  } catch (const EAbort&) {
  } catch (const std::exception& e) {
    showError(e.what());
  } catch (...) {
    showError("Unknown error");
  }
}

void TApplication::showError(const std::string& message) {
  std::string text = message;
  if (!text.empty() && text.back() != '.') text += '.';
  showBox(Title(), text, true);
}

void TApplication::ShowMessage(const std::string& text) { showBox(Title(), text, false); }

// The same answer the settings file is placed by.
std::string TApplication::ExeName() const { return platform::ExecutablePath(); }

HWND TApplication::Handle() {
  if (!handle_ || !platform::win::FindWindow(handle_)) {
    QWidget* window = nullptr;
    if (qApp) {
      // A real top-level X window that is never mapped: other programs (a
      // second start of this one) find it by its class and title.
      window = new QWidget;
      window->setAttribute(Qt::WA_QuitOnClose, false);
      window->setWindowTitle(Q(Title()));
      window->winId();
      SetWindowClass(window, "TApplication");
      SetLegacyWindowName(window, Title());
      native_->window = window;
    }
    platform::win::WindowInfo info;
    info.className = "TApplication";
    info.text = Title();
    info.native = window;
    info.exStyleChanged = [](LONG_PTR exStyle) {
      // The program's windows leave the taskbar and the window switcher.
      platform::forms::applicationToolWindow = exStyle & WS_EX_TOOLWINDOW;
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* info = platform::win::FindWindow(platform::win::FindWindowByNative(w));
            info && info->className == "TForm")
          SetSkipTaskbar(w, exStyle & WS_EX_TOOLWINDOW);
    };
    WNDPROC proc = platform::win::MakeProcedure(
        [](HWND wnd, UINT msg, WPARAM w, LPARAM l) { return DefWindowProcA(wnd, msg, w, l); });
    handle_ = platform::win::CreateWindowHandle(proc, std::move(info));
  }
  return handle_;
}

// --- Command line, shell ------------------------------------------------------------

namespace {
// The parameters a test put in place of the process's own, when it did.
const std::vector<std::string>* testParameters = nullptr;

std::vector<std::string> parameters() {
  if (testParameters) return *testParameters;
  return platform::cmdline::Program().files;
}
}  // namespace

namespace platform::forms {
ScopedCommandLine::ScopedCommandLine(std::vector<std::string> parameters)
    : previous_(testParameters), parameters_(std::move(parameters)) {
  testParameters = &parameters_;
}
ScopedCommandLine::~ScopedCommandLine() { testParameters = previous_; }
}  // namespace platform::forms

int ParamCount() { return static_cast<int>(parameters().size()); }

std::string ParamStr(int index) {
  if (index == 0) return Application ? Application->ExeName() : std::string();
  const auto args = parameters();
  --index;
  return index >= 0 && index < static_cast<int>(args.size()) ? args[static_cast<std::size_t>(index)] : std::string();
}

std::intptr_t ShellExecuteA(HWND, const char* operation, const char* file, const char*, const char* directory, int) {
  constexpr std::intptr_t SE_ERR_FNF = 2;
  constexpr std::intptr_t SE_ERR_NOASSOC = 31;
  constexpr std::intptr_t SE_OK = 42;
  if (operation && *operation && std::string(operation) != "open") return SE_ERR_NOASSOC;
  if (!file || !*file) return SE_ERR_FNF;
  const QString name = QString::fromUtf8(file);
  // A web or mail address is opened as it is; anything else is a file name,
  // which becomes one file URL whatever characters it holds. No shell ever
  // sees it.
  QUrl url(name, QUrl::TolerantMode);
  if (!url.isValid() || url.scheme().size() < 2) {
    QString path = name;
    if (QDir::isRelativePath(path) && directory && *directory) path = QDir(QString::fromUtf8(directory)).filePath(path);
    url = QUrl::fromLocalFile(QDir(path).absolutePath());
  }
  const std::string text = url.toString(QUrl::FullyEncoded).toStdString();
  bool opened = false;
  if (urlOpener()) {
    const UrlOpener open = urlOpener();
    opened = open(text);
  } else {
    opened = QDesktopServices::openUrl(url);
  }
  return opened ? SE_OK : SE_ERR_NOASSOC;
}

HWND GetDesktopWindow() {
  static HWND desktop = nullptr;
  if (!desktop || !platform::win::FindWindow(desktop)) {
    platform::win::WindowInfo info;
    info.className = "#32769";
    desktop =
        platform::win::CreateWindowHandle(platform::win::MakeProcedure([](HWND wnd, UINT msg, WPARAM w, LPARAM l) {
                                            return DefWindowProcA(wnd, msg, w, l);
                                          }),
                                          std::move(info));
  }
  return desktop;
}

// --- Key state ----------------------------------------------------------------------

namespace {

int virtualKey(int qtKey) {
  if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return qtKey;  // 'A'..'Z'
  if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return qtKey;  // '0'..'9'
  if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) return 0x70 + (qtKey - Qt::Key_F1);
  switch (qtKey) {
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
      return VK_MENU;
    case Qt::Key_Shift:
      return 0x10;
    case Qt::Key_Control:
      return 0x11;
    case Qt::Key_Backspace:
      return 0x08;
    case Qt::Key_Tab:
      return 0x09;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return 0x0D;
    case Qt::Key_Escape:
      return 0x1B;
    case Qt::Key_Space:
      return 0x20;
    case Qt::Key_PageUp:
      return 0x21;
    case Qt::Key_PageDown:
      return 0x22;
    case Qt::Key_End:
      return 0x23;
    case Qt::Key_Home:
      return 0x24;
    case Qt::Key_Left:
      return 0x25;
    case Qt::Key_Up:
      return 0x26;
    case Qt::Key_Right:
      return 0x27;
    case Qt::Key_Down:
      return 0x28;
    case Qt::Key_Insert:
      return 0x2D;
    case Qt::Key_Delete:
      return 0x2E;
    default:
      return 0;
  }
}

struct KeyState {
  std::array<bool, 256> down{};
};

KeyState& keys() {
  static KeyState k;
  return k;
}

// Sees every key event the program gets, before any widget does.
class KeyStateTracker : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* target, QEvent* e) override {
    switch (e->type()) {
      case QEvent::KeyPress:
      case QEvent::ShortcutOverride:
      case QEvent::KeyRelease: {
        const auto* k = static_cast<QKeyEvent*>(e);
        const bool press = e->type() != QEvent::KeyRelease;
        const int vk = virtualKey(k->key());
        if (vk && !(k->isAutoRepeat() && !press)) keys().down[static_cast<std::size_t>(vk)] = press;
        // The modifiers a key event carries are the truth about them: a
        // release that went to another program (Alt+Tab) leaves no stuck Alt.
        if (vk != VK_MENU && vk != 0x10 && vk != 0x11) {
          keys().down[VK_MENU] = k->modifiers() & Qt::AltModifier;
          keys().down[0x10] = k->modifiers() & Qt::ShiftModifier;
          keys().down[0x11] = k->modifiers() & Qt::ControlModifier;
        }
        break;
      }
      case QEvent::ApplicationDeactivate:
        // Keys released while another program has the keyboard never reach us.
        keys().down.fill(false);
        break;
      default:
        break;
    }
    return QObject::eventFilter(target, e);
  }
};

}  // namespace

namespace platform::forms {
void InstallKeyStateTracker() {
  static QPointer<QObject> tracker;
  if (tracker || !qApp) return;
  tracker = new KeyStateTracker(qApp);
  qApp->installEventFilter(tracker);
}
}  // namespace platform::forms

std::int16_t GetKeyState(int vk) {
  InstallKeyStateTracker();
  if (vk < 0 || vk > 255) return 0;
  return keys().down[static_cast<std::size_t>(vk)] ? static_cast<std::int16_t>(-128) : 0;
}
