/*
 * Runs a caller's loop on a thread that sleeps in poll() with an eventfd beside the caller's
 * descriptors, so that Wake or Stop can end the sleep.
 */
#include "platform/sync/poll_thread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

namespace platform::sync {

PollThread::~PollThread() {
  Stop();
  if (wake_ >= 0) ::close(wake_);
}

bool PollThread::Start(std::function<void()> body) {
  if (running()) return false;
  if (wake_ < 0) wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) {
    std::fprintf(stderr, "quilltalk: no wake-up descriptor for a background thread: %s\n", std::strerror(errno));
    return false;
  }
  // Cleared before the thread exists, or a body started after a Stop could end at once.
  stopping_ = false;
  try {
    thread_ = std::thread(std::move(body));
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "quilltalk: a background thread could not be started: %s\n", e.what());
    return false;
  }
  return true;
}

void PollThread::Stop() {
  if (!thread_.joinable()) return;
  // Set before the wake-up: a Wait woken earlier could drain the counter, see false and sleep
  // again, leaving join stuck.
  stopping_ = true;
  Wake();
  thread_.join();
}

void PollThread::Wake() {
  if (wake_ < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
}

bool PollThread::Wait(std::span<pollfd> fds, int timeoutMs) {
  if (stopping_) return false;
  std::vector<pollfd> all;
  all.reserve(fds.size() + 1);
  all.push_back({wake_, POLLIN, 0});
  all.insert(all.end(), fds.begin(), fds.end());
  int n;
  do n = ::poll(all.data(), all.size(), timeoutMs);
  while (n < 0 && errno == EINTR && !stopping_);
  if (n < 0 && errno != EINTR) return false;
  if (all[0].revents & POLLIN) {
    // Reading resets the counter: three Wakes before a Wait end one sleep, not three.
    std::uint64_t count;
    [[maybe_unused]] const auto r = ::read(wake_, &count, sizeof count);
  }
  // The eventfd is all[0], so fds[0] is all[1]; a timeout (n is 0) clears old events.
  for (std::size_t i = 0; i < fds.size(); ++i) fds[i].revents = n > 0 ? all[i + 1].revents : 0;
  return !stopping_;
}

}  // namespace platform::sync
