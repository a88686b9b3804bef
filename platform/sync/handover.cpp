// The hand-over socket: a stream socket "<lock folder>/<name>.sock". A later
// start sends the length of the name (4 bytes, little endian) and the name;
// the holder answers one byte once it has taken the name.
#include "platform/sync/handover.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/sync/sync.h"
#include "platform/win/winapi.h"

namespace platform::sync {
namespace {

// Far beyond any path the file system takes, small enough to refuse garbage.
constexpr std::uint32_t MaxNameBytes = 1 << 20;
constexpr int AnswerTimeoutMs = 5000;
constexpr char Taken = 'y';
constexpr char Refused = 'n';

std::string socketPath(const char* name) {
  if (!name || !*name || std::strchr(name, '/') || std::strlen(name) > 200) return {};
  const std::string folder = LockFolder();
  return folder.empty() ? std::string() : folder + "/" + name + ".sock";
}

bool fillAddress(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool sameUser(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::geteuid();
}

// Moves all `size` bytes, waiting for each part until `deadline`.
template <class Step>
bool transfer(int fd, short event, std::size_t size, std::chrono::steady_clock::time_point deadline, Step step) {
  std::size_t done = 0;
  while (done < size) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, event, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    const ssize_t n = step(done);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool sendAll(int fd, const char* data, std::size_t size, std::chrono::steady_clock::time_point deadline) {
  return transfer(fd, POLLOUT, size, deadline,
                  [&](std::size_t done) { return ::send(fd, data + done, size - done, MSG_NOSIGNAL); });
}

bool receiveAll(int fd, char* data, std::size_t size, std::chrono::steady_clock::time_point deadline) {
  return transfer(fd, POLLIN, size, deadline,
                  [&](std::size_t done) { return ::recv(fd, data + done, size - done, 0); });
}

class Listener {
 public:
  Listener(int fd, std::string path, std::function<bool(const std::string&)> take)
      : fd_(fd), path_(std::move(path)), take_(std::move(take)), notifier_(fd, QSocketNotifier::Read) {
    QObject::connect(&notifier_, &QSocketNotifier::activated, &notifier_, [this] { acceptOne(); });
  }
  ~Listener() {
    notifier_.setEnabled(false);
    ::close(fd_);
    ::unlink(path_.c_str());
  }

 private:
  void acceptOne() {
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) return;
    // A later start sends at once; one that does not is not waited for long.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    unsigned char length[4];
    std::string file;
    bool ok = sameUser(client) && receiveAll(client, reinterpret_cast<char*>(length), sizeof length, deadline);
    if (ok) {
      const std::uint32_t size = length[0] | (length[1] << 8) | (length[2] << 16) | (std::uint32_t{length[3]} << 24);
      ok = size > 0 && size <= MaxNameBytes && file.find('\0') == std::string::npos;
      if (ok) {
        file.resize(size);
        ok = receiveAll(client, file.data(), size, deadline) && file.find('\0') == std::string::npos;
      }
    }
    if (ok) {
      const char answer = take_(file) ? Taken : Refused;
      sendAll(client, &answer, 1, deadline);
    }
    ::close(client);
  }

  int fd_;
  std::string path_;
  std::function<bool(const std::string&)> take_;
  QSocketNotifier notifier_;
};

std::unique_ptr<Listener>& listener() {
  static std::unique_ptr<Listener> l;
  return l;
}

}  // namespace

bool TakeHandedFiles(const char* name, std::function<bool(const std::string&)> take) {
  listener().reset();
  if (!take || !QCoreApplication::instance()) return false;
  const std::string path = socketPath(name);
  sockaddr_un address;
  if (!fillAddress(path, address)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  // The caller holds the name, so a socket left here belongs to a holder that
  // has gone.
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    ::unlink(path.c_str());
    return false;
  }
  listener() = std::make_unique<Listener>(fd, path, std::move(take));
  return true;
}

void StopTakingHandedFiles() { listener().reset(); }

bool HandFileToHolder(const char* name, const std::string& file) {
  if (file.empty() || file.size() > MaxNameBytes || file.find('\0') != std::string::npos) return false;
  sockaddr_un address;
  if (!fillAddress(socketPath(name), address)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(AnswerTimeoutMs);
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && sameUser(fd);
  if (ok) {
    const auto size = static_cast<std::uint32_t>(file.size());
    const unsigned char length[4] = {static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8),
                                     static_cast<unsigned char>(size >> 16), static_cast<unsigned char>(size >> 24)};
    char answer = 0;
    ok = sendAll(fd, reinterpret_cast<const char*>(length), sizeof length, deadline) &&
         sendAll(fd, file.data(), file.size(), deadline) && receiveAll(fd, &answer, 1, deadline) && answer == Taken;
  }
  ::close(fd);
  return ok;
}

}  // namespace platform::sync
