#include "platform/win/winapi.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <map>
#include <memory>

#include "platform/win/window_table.h"

namespace platform::win {
namespace {

struct Window {
  WNDPROC proc = nullptr;
  LONG_PTR exStyle = 0;
  WindowInfo info;
};

// Handles are never reused within a run, so a stale handle never names a new
// window.
struct Table {
  std::uintptr_t nextWindow = 0x1000;
  std::uintptr_t nextProc = 0x1000;
  std::map<std::uintptr_t, std::unique_ptr<Window>> windows;
  std::map<std::uintptr_t, std::shared_ptr<WindowProcedure>> procs;
};

// Never destroyed: windows are still destroyed, and a later instance's
// remembered window still looked up, by exit handlers that run after the
// static objects made during the run are gone.
Table& table() {
  static Table* t = new Table;
  return *t;
}

Window* findWindow(HWND wnd) {
  auto it = table().windows.find(reinterpret_cast<std::uintptr_t>(wnd));
  return it == table().windows.end() ? nullptr : it->second.get();
}

std::shared_ptr<WindowProcedure> findProc(WNDPROC proc) {
  auto it = table().procs.find(reinterpret_cast<std::uintptr_t>(proc));
  return it == table().procs.end() ? nullptr : it->second;
}

}  // namespace

HWND CreateWindowHandle(WNDPROC proc, WindowInfo info) {
  auto w = std::make_unique<Window>();
  w->proc = proc;
  w->info = std::move(info);
  const std::uintptr_t id = table().nextWindow += 4;
  table().windows[id] = std::move(w);
  return reinterpret_cast<HWND>(id);
}

void DestroyWindowHandle(HWND wnd) { table().windows.erase(reinterpret_cast<std::uintptr_t>(wnd)); }

WindowInfo* FindWindow(HWND wnd) {
  Window* w = findWindow(wnd);
  return w ? &w->info : nullptr;
}

HWND FindWindowByNative(const void* native) {
  if (!native) return nullptr;
  for (auto& [id, w] : table().windows)
    if (w->info.native == native) return reinterpret_cast<HWND>(id);
  return nullptr;
}

WNDPROC MakeProcedure(WindowProcedure proc) {
  const std::uintptr_t id = table().nextProc += 4;
  table().procs[id] = std::make_shared<WindowProcedure>(std::move(proc));
  return reinterpret_cast<WNDPROC>(id);
}

}  // namespace platform::win

using namespace platform::win;

HWND AllocateHWnd(TWndMethod method) {
  if (!method) return nullptr;
  WNDPROC proc = MakeObjectInstance(std::move(method));
  WindowInfo info;
  info.className = "TPUtilWindow";
  HWND wnd = CreateWindowHandle(proc, std::move(info));
  return wnd;
}

void DeallocateHWnd(HWND wnd) {
  if (Window* w = findWindow(wnd)) {
    WNDPROC proc = w->proc;
    DestroyWindowHandle(wnd);
    FreeObjectInstance(proc);
  }
}

WNDPROC MakeObjectInstance(TWndMethod method) {
  return MakeProcedure([method = std::move(method)](HWND, UINT msg, WPARAM wParam, LPARAM lParam) {
    TMessage m{msg, wParam, lParam, 0};
    method(m);
    return m.Result;
  });
}

void FreeObjectInstance(WNDPROC proc) { table().procs.erase(reinterpret_cast<std::uintptr_t>(proc)); }

LRESULT CallWindowProcA(WNDPROC proc, HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Hold the procedure while it runs: it may free itself (a component that
  // unhooks inside its own handler).
  std::shared_ptr<WindowProcedure> p = findProc(proc);
  if (!p || !*p) return 0;
  return (*p)(wnd, msg, wParam, lParam);
}

LRESULT SendMessageA(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Window* w = findWindow(wnd);
  if (!w) return 0;
  return CallWindowProcA(w->proc, wnd, msg, wParam, lParam);
}

BOOL PostMessageA(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!wnd) return 0;
  platform::PostToGuiThread([=] { SendMessageA(wnd, msg, wParam, lParam); });
  return 1;
}

LRESULT DefWindowProcA(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Window* w = findWindow(wnd);
  if (!w || !w->info.defaultProc) return 0;
  // Copy: the default handling may destroy the window.
  WindowProcedure def = w->info.defaultProc;
  return def(wnd, msg, wParam, lParam);
}

LONG_PTR GetWindowLongA(HWND wnd, int index) {
  Window* w = findWindow(wnd);
  if (!w) return 0;
  if (index == GWL_WNDPROC) return reinterpret_cast<LONG_PTR>(w->proc);
  if (index == GWL_EXSTYLE) return w->exStyle;
  return 0;
}

LONG_PTR SetWindowLongA(HWND wnd, int index, LONG_PTR value) {
  Window* w = findWindow(wnd);
  if (!w) return 0;
  if (index == GWL_WNDPROC) {
    LONG_PTR old = reinterpret_cast<LONG_PTR>(w->proc);
    w->proc = reinterpret_cast<WNDPROC>(value);
    return old;
  }
  if (index == GWL_EXSTYLE) {
    LONG_PTR old = w->exStyle;
    w->exStyle = value;
    if (w->info.exStyleChanged) w->info.exStyleChanged(value);
    return old;
  }
  return 0;
}

bool IsWindow(HWND wnd) { return findWindow(wnd) != nullptr; }

namespace platform {

void PostToGuiThread(std::function<void()> task) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;  // no event loop: nothing could ever run it
  QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
}

void ProcessPendingMessages() {
  if (!QCoreApplication::instance()) return;
  // WORKAROUND: called from inside the handling of a posted message, Qt's
  // processEvents() does not deliver what was posted before that handling
  // began (the event source sees no new wake-up). Deliver it explicitly.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace platform
