#pragma once
// Worker threads whose end is handed back to the GUI thread, and timers on the
// GUI thread. Plain C++ for the
// worker; the hand-off goes through the GUI thread's event loop.

#include <memory>
#include <thread>

#include "platform/vcl/classes.h"

// A thread of its own running Execute. A TThread is made suspended: a derived
// class starts it with Start() once it is fully built (typically as the last
// step of its own constructor), so that the worker never sees a half-built
// object.
//
// When Execute has returned, OnTerminate runs on the GUI thread from its event
// loop, with the thread as Sender; then, if FreeOnTerminate is set, the thread
// object deletes itself there. OnTerminate and FreeOnTerminate are read on the
// GUI thread at that moment, so the creator may still set them after Start()
// as long as it does so on the GUI thread before returning to the event loop.
// Without an event loop (no application object) the end is never handed back.
//
// Create, start and destroy a TThread on the GUI thread. Destroying one that
// is still running asks it to terminate and waits for Execute to return; its
// OnTerminate then never runs. A derived class whose Execute uses members of
// its own calls Terminate() and WaitFor() in its own destructor, before those
// members go.
class TThread : public TObject {
 public:
  TThread();
  ~TThread() override;
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Starts Execute on the worker. Calling it again does nothing.
  void Start();
  // Sets Terminated; Execute is expected to look at it and return.
  void Terminate();
  bool Terminated() const;
  // Blocks until Execute has returned (at once when never started).
  void WaitFor();

  bool FreeOnTerminate = false;
  TNotifyEvent OnTerminate;

 protected:
  // The thread's work. An exception that leaves it is reported through the
  // application's error report on the GUI thread.
  virtual void Execute() = 0;

 private:
  struct Shared;
  void finished();  // GUI thread
  std::shared_ptr<Shared> shared_;
  std::thread worker_;
};

// Waits `milliseconds` on the calling thread.
void Sleep(unsigned milliseconds);

// Calls OnTimer on the GUI thread every Interval milliseconds while Enabled
// (and an application object exists). Without an event loop it never fires.
class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* AOwner);
  ~TTimer() override;
  unsigned Interval() const { return interval_; }
  void SetInterval(unsigned ms);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  TNotifyEvent OnTimer;

 private:
  struct Native;
  std::unique_ptr<Native> native_;
  unsigned interval_ = 1000;
  bool enabled_ = true;
};
