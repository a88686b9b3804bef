#pragma once
// The single-instance guard: a later start of the program finds the running one
// by a per-user name, brings the running instance's window forward as it ends,
// and ends.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/sync/sync.h"
#include "platform/vcl/classes.h"
#include "platform/vcl/sysutils.h"

// A second guard in one process.
class EMultiSingleInstance : public Exception {
 public:
  using Exception::Exception;
};

// A later instance whose guard is set to diException.
class EMultiAppInstance : public Exception {
 public:
  using Exception::Exception;
};

// A file that a later start handed to this, the running instance: its full name.
using TOpenFileEvent = std::function<void(TObject* Sender, const std::string& FileName)>;

// An action that a later start handed to this, the running instance: its name.
using TActionEvent = std::function<void(TObject* Sender, const std::string& Action)>;

// What a later instance does.
enum TDupInstAction { diActivateFirst = 0, diException = 1, diTerminate = 2 };

class TSingleInstance : public TComponent {
 public:
  explicit TSingleInstance(TComponent* AOwner);
  ~TSingleInstance() override;

  void Loaded() override;

  TDupInstAction DupInstAction = diActivateFirst;
  std::string ErrorMessage;
  // The name the first instance holds for as long as it runs.
  std::string UniqueName;
  // Raised in a later instance, before its action.
  TNotifyEvent OnDuplicate;
  // Raised in the running instance for each file a later start hands to it;
  // while it is unassigned, later starts' files are refused.
  TOpenFileEvent OnOpenFile;
  // Raised in the running instance for each action a later start hands to it
  // (its name: "stop", "read-selection", ...); while it is unassigned, later
  // starts' actions are refused.
  TActionEvent OnAction;
  // The names of the actions OnAction takes; a later start that hands any
  // other is refused, and says so.
  std::vector<std::string> Actions;

  // True in a later instance: another instance held the name when the guard
  // finished loading.
  bool Duplicate() const { return FDuplicate; }
  // In a later instance: hands FileName to the running instance, whose guard
  // raises OnOpenFile with it. True once the running instance has taken it;
  // false when it refused it or could not be reached.
  bool OpenInFirstInstance(const std::string& FileName);

 private:
  void FindFirstInstance();
  HANDLE MutexHandle = nullptr;
  bool FDuplicate = false;
  // Handlers posted for later hold this weakly: a guard that is gone gets none.
  std::shared_ptr<int> FAlive = std::make_shared<int>(0);
};
