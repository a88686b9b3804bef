/*
 * Checks how a TThread ends: OnTerminate runs on the GUI thread once Execute has finished, an
 * exception from Execute reaches the reporter, and destroying a running thread means its handler
 * does not run. The tests drive a Worker that sleeps in short steps and counts its live objects in
 * liveWorkers. Workers with FreeOnTerminate delete themselves, so the tests wait for that count to
 * fall to zero before looking at the results.
 */
#include "platform/vcl/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scoped_reporter.h"
#include "tests/support/testing.h"

using namespace std::chrono_literals;
using testing_support::WaitUntil;

namespace {

int liveWorkers = 0;

class Worker final : public TThread {
 public:
  explicit Worker(int sleepMs, bool fail = false) : sleepMs_(sleepMs), fail_(fail) { ++liveWorkers; }
  ~Worker() override {
    // Stopping and joining must happen here, while sleepMs_, fail_ and executed still exist. Left
    // to the base destructor, Execute could go on using members already destroyed.
    Terminate();
    WaitFor();
    --liveWorkers;
  }
  std::atomic<bool> executed{false};
  std::thread::id executeThread;

 protected:
  void Execute() override {
    executeThread = std::this_thread::get_id();
    // Sleeping in 5 ms steps lets Terminate cut a long wait short: the 5000 ms worker leaves at
    // its next check instead of holding its destructor up for seconds.
    for (int waited = 0; waited < sleepMs_ && !Terminated(); waited += 5) Sleep(5);
    executed = true;
    if (fail_) throw Exception("worker failed");
  }

 private:
  int sleepMs_;
  bool fail_;
};

TEST(Thread, EndRunsOnGuiThreadAfterExecuteAndFreesItself) {
  const auto gui = std::this_thread::get_id();
  auto* w = new Worker(30);
  w->FreeOnTerminate = true;
  std::thread::id handlerThread;
  bool executedBeforeHandler = false;
  TObject* sender = nullptr;
  w->OnTerminate = [&](TObject* s) {
    sender = s;
    handlerThread = std::this_thread::get_id();
    executedBeforeHandler = w->executed;
  };
  w->Start();
  // Nothing is handed back while the GUI thread is busy here.
  std::this_thread::sleep_for(60ms);
  // The 60 ms sleep outlasts the 30 ms Execute, so a handler called straight from the worker would
  // already have set sender.
  EXPECT_EQ(sender, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return liveWorkers == 0; }, 2s));
  EXPECT_EQ(sender, static_cast<TObject*>(w));
  EXPECT_EQ(handlerThread, gui);
  EXPECT_TRUE(executedBeforeHandler);
}

TEST(Thread, FailureOfExecuteIsReportedOnGuiThread) {
  testing_support::ScopedReporter reporter;
  bool ended = false;
  auto* w = new Worker(0, /*fail=*/true);
  w->FreeOnTerminate = true;
  w->OnTerminate = [&](TObject*) { ended = true; };
  w->Start();
  EXPECT_TRUE(WaitUntil([&] { return liveWorkers == 0; }, 2s));
  EXPECT_EQ(reporter.messages, std::vector<std::string>{"worker failed"});
  EXPECT_TRUE(ended);
}

TEST(Thread, DestroyedWhileRunningNeverRunsItsEnd) {
  bool ended = false;
  {
    Worker w(5000);
    w.OnTerminate = [&](TObject*) { ended = true; };
    w.Start();
    std::this_thread::sleep_for(20ms);
  }  // asks it to stop and waits
  EXPECT_TRUE(testing_support::HoldsFor([&] { return !ended; }, 50ms)) << "its end ran after it was destroyed";
  EXPECT_EQ(liveWorkers, 0);
}

}  // namespace
