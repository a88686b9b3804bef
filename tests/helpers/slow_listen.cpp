// Loaded into a sound server (LD_PRELOAD) to make it slow to start as a loaded
// machine makes it: each local socket it makes exists for SLOW_LISTEN_MS
// milliseconds before it takes connections (between bind and listen), so that
// a client which connects as soon as the socket appears is refused.
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstdlib>
#include <thread>

extern "C" int listen(int fd, int backlog) {
  using Listen = int (*)(int, int);
  static const auto real = reinterpret_cast<Listen>(dlsym(RTLD_NEXT, "listen"));
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  const char* delay = std::getenv("SLOW_LISTEN_MS");
  if (delay && getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0 && address.ss_family == AF_UNIX)
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
  return real(fd, backlog);
}
