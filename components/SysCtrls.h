#pragma once
// The single-instance guard: a later start of the program finds the running one
// by a per-user name, brings the running instance's window forward as it ends,
// and ends.

#include <string>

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

 private:
  void FindFirstInstance();
  HANDLE MutexHandle = nullptr;
};
