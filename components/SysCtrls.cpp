#include "components/SysCtrls.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "platform/forms/forms.h"
#include "platform/sync/handover.h"
#include "platform/win/toplevel.h"

namespace {

const char* const DefaultErrorMessage = "すでに起動されています";
// No lock folder could be had (neither the runtime folder nor the user's own
// cache folder): without the guard two instances would read every copy.
const char* const NoGuardMessage =
    "二重起動を防ぐためのフォルダーを用意できないため、終了します（$XDG_RUNTIME_DIR または ~/.cache "
    "を確かめてください）";

// The number of live guards in this process.
std::int32_t InstanceCount = 0;

// Brought to the foreground when the process ends: the running instance's
// window that a later instance found.
HWND WindowToActivate = nullptr;

// ASCII letters compared without regard to case; every other byte exactly.
bool SameText(const char* a, const std::string& b) { return LowerCase(a) == LowerCase(b); }

struct SearchState {
  std::string name;
  HWND ownWindow = nullptr;
  HWND found = nullptr;
};

BOOL CheckWindow(HWND wnd, LPARAM lParam) {
  auto& state = *reinterpret_cast<SearchState*>(lParam);
  char buffer[80];
  // The limit is one below the buffer, as it always was: at most 78 characters
  // of a class name or title take part in the comparison.
  GetClassNameA(wnd, buffer, sizeof buffer - 1);
  if (SameText(buffer, "TApplication") && wnd != state.ownWindow) {
    GetWindowTextA(wnd, buffer, sizeof buffer - 1);
    if (SameText(buffer, state.name)) {
      state.found = wnd;
      return 0;
    }
  }
  return 1;
}

// The running instance's window comes forward only once this process has
// ended its own windows, so that nothing of the ending instance covers it.
// Static destruction runs after main has returned and the application's
// windows are gone, while the desktop connection still stands.
struct UnitEnd {
  ~UnitEnd() {
    if (WindowToActivate) SetForegroundWindow(WindowToActivate);
  }
} unitEnd;

}  // namespace

TSingleInstance::TSingleInstance(TComponent* AOwner) : TComponent(AOwner) {
  ErrorMessage = DefaultErrorMessage;
  ++InstanceCount;
  if (InstanceCount > 1) {
    --InstanceCount;  // the failed guard never lived
    throw EMultiSingleInstance("Only single component allowed");
  }
  if (Designing()) {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    UniqueName = "Ident" + IntToStr(std::rand() % 10000);
  }
}

TSingleInstance::~TSingleInstance() {
  --InstanceCount;
  // The name goes with the guard: nothing holds it for a guard that is gone,
  // and no later start can hand it a file.
  if (MutexHandle) {
    platform::sync::StopTakingHandedFiles();
    CloseHandle(MutexHandle);
  }
}

void TSingleInstance::Loaded() {
  TComponent::Loaded();
  if (Designing()) return;

  HANDLE existing = OpenMutexA(MUTEX_ALL_ACCESS, 0, UniqueName.c_str());
  if (!existing) {
    MutexHandle = CreateMutexA(nullptr, 0, UniqueName.c_str());
    if (!MutexHandle) {
      // The guard is never off without a word: a start that cannot take the
      // name for want of a folder says so once and ends. (An invalid name is
      // the designer's choice and leaves the instance running.)
      if (GetLastError() == ERROR_ACCESS_DENIED) {
        Application->ShowMessage(NoGuardMessage);
        Application->Terminate();
      }
      return;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      // The first instance: later starts hand their files and actions to it.
      platform::sync::TakeHandedFiles(
          UniqueName.c_str(),
          [this](const std::string& file) {
            if (!OnOpenFile) return false;
            // After the answer: opening reads the file and may show a message.
            platform::PostToGuiThread([this, alive = std::weak_ptr<int>(FAlive), file] {
              if (alive.expired() || !OnOpenFile) return;
              try {
                OnOpenFile(this, file);
              } catch (...) {
                HandleApplicationException(this);
              }
            });
            return true;
          },
          [this](const std::string& action) {
            if (!OnAction || std::find(Actions.begin(), Actions.end(), action) == Actions.end()) return false;
            // The later start ends once the action is taken; what the action
            // does follows on the next turn, as a click's work would.
            platform::PostToGuiThread([this, alive = std::weak_ptr<int>(FAlive), action] {
              if (alive.expired() || !OnAction) return;
              try {
                OnAction(this, action);
              } catch (...) {
                HandleApplicationException(this);
              }
            });
            return true;
          });
      return;
    }
    // Another instance took the name between our look and our taking it: two
    // starts at the same moment. Only the one that holds the name may run.
    existing = MutexHandle;
    MutexHandle = nullptr;
  }
  CloseHandle(existing);

  FDuplicate = true;
  if (OnDuplicate) OnDuplicate(this);
  switch (DupInstAction) {
    case diActivateFirst:
      FindFirstInstance();
      Application->Terminate();
      break;
    case diException:
      throw EMultiAppInstance(ErrorMessage);
    case diTerminate:
      Application->Terminate();
      break;
  }
}

void TSingleInstance::FindFirstInstance() {
  SearchState state;
  state.name = ChangeFileExt(ExtractFileName(Application->ExeName()), "");
  state.ownWindow = Application->Handle();
  EnumWindows(CheckWindow, reinterpret_cast<LPARAM>(&state));
  if (state.found) WindowToActivate = GetLastActivePopup(state.found);
}

bool TSingleInstance::OpenInFirstInstance(const std::string& FileName) {
  if (!FDuplicate || !platform::sync::HandFileToHolder(UniqueName.c_str(), FileName)) return false;
  // The running instance reads the file where it is, in the tray as well:
  // showing its window would choose its engine anew and cut the reading.
  WindowToActivate = nullptr;
  return true;
}
