#pragma once
// Platform-internal: a thread that sleeps in poll() over the descriptors its
// body watches, and that its owner can wake (new work, or the end) from any
// thread. The hand-over socket, the X11 key grabs and the X11 clipboard
// reader each run their loop on one.

#include <poll.h>

#include <atomic>
#include <functional>
#include <span>
#include <thread>

namespace platform::sync {

class PollThread {
 public:
  PollThread() = default;
  // Stops the thread (see Stop).
  ~PollThread();
  PollThread(const PollThread&) = delete;
  PollThread& operator=(const PollThread&) = delete;

  // Runs `body` on a thread of its own. False, and nothing runs, when the
  // wake-up descriptor or the thread cannot be made (out of descriptors,
  // threads or memory): the owner then goes without what the thread does,
  // and its end never waits for a thread that cannot be woken.
  bool Start(std::function<void()> body);
  bool running() const { return thread_.joinable(); }

  // Asks the body to end, wakes it and waits for it. Does nothing when the
  // thread was not started. Not from the thread itself.
  void Stop();
  // Wakes a Wait in progress, or makes the next one return at once. Any thread.
  void Wake();
  // True once Stop was asked: the body should return.
  bool stopping() const { return stopping_; }

  // On the thread: sleeps until one of `fds` has an event, Wake or Stop is
  // called, or `timeoutMs` passes (-1: no limit). Fills each entry's revents.
  // False when the body should end (Stop was asked, or poll failed for good).
  bool Wait(std::span<pollfd> fds, int timeoutMs);

 private:
  int wake_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace platform::sync
