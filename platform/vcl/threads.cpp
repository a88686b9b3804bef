#include "platform/vcl/threads.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <exception>
#include <utility>

#include "platform/win/winapi.h"

// What the worker and the GUI thread share. The worker holds its own reference,
// so the object it sees outlives the TThread when that is destroyed first.
struct TThread::Shared {
  TThread* owner = nullptr;  // GUI thread only; null once the TThread is gone
  std::atomic<bool> terminated{false};
  std::exception_ptr failure;  // written by the worker before the hand-off
};

TThread::TThread() : shared_(std::make_shared<Shared>()) { shared_->owner = this; }

TThread::~TThread() {
  shared_->owner = nullptr;  // a hand-off still queued finds nobody
  shared_->terminated = true;
  if (worker_.joinable()) {
    if (worker_.get_id() == std::this_thread::get_id())
      worker_.detach();  // deleted from inside Execute: nobody left to wait for
    else
      worker_.join();
  }
}

void TThread::Start() {
  if (worker_.joinable()) return;
  worker_ = std::thread([this, shared = shared_] {
    try {
      Execute();
    } catch (...) {
      shared->failure = std::current_exception();
    }
    // The last touch of the worker: after this the GUI thread may delete the
    // TThread at any moment.
    platform::PostToGuiThread([shared] {
      if (shared->owner) shared->owner->finished();
    });
  });
}

void TThread::Terminate() { shared_->terminated = true; }

bool TThread::Terminated() const { return shared_->terminated; }

void TThread::WaitFor() {
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

void TThread::finished() {
  // The worker posted its hand-off as its very last step; joining is at most a
  // moment's wait for it to leave the thread function.
  if (worker_.joinable()) worker_.join();
  if (shared_->failure) {
    try {
      std::rethrow_exception(std::exchange(shared_->failure, nullptr));
    } catch (...) {
      HandleApplicationException(this);
    }
  }
  if (OnTerminate) {
    try {
      OnTerminate(this);
    } catch (...) {
      HandleApplicationException(this);
    }
  }
  if (FreeOnTerminate) delete this;
}

void Sleep(unsigned milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

struct TTimer::Native {
  QTimer timer;
};

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner), native_(std::make_unique<Native>()) {
  QObject::connect(&native_->timer, &QTimer::timeout, [this] {
    if (!OnTimer || Designing()) return;
    // Copy: the handler may reassign or free the slot's owner.
    const TNotifyEvent handler = OnTimer;
    try {
      handler(this);
    } catch (...) {
      HandleApplicationException(this);
    }
  });
  SetEnabled(enabled_);
}

TTimer::~TTimer() { native_->timer.stop(); }

void TTimer::SetInterval(unsigned ms) {
  interval_ = ms;
  SetEnabled(enabled_);
}

void TTimer::SetEnabled(bool enabled) {
  enabled_ = enabled;
  if (enabled_ && interval_ > 0 && QCoreApplication::instance() && !Designing()) {
    native_->timer.start(static_cast<int>(std::min<unsigned>(interval_, INT_MAX)));
  } else {
    native_->timer.stop();
  }
}
