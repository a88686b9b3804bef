// The hand-over socket: a stream socket "<lock folder>/<name>.sock". A later
// start sends the length of its message (4 bytes, little endian) and the
// message: one byte for its kind ('f' a file name, 'a' an action) and the
// text. The holder answers one byte once the GUI thread has taken it or
// refused it.
//
// The holder's listening thread accepts every sender at once and reads all of
// them side by side without ever waiting on one: a sender that says nothing is
// dropped at its deadline, one that announces more than a message may hold is
// dropped at once, and only a whole message reaches the GUI thread.
#include "platform/sync/handover.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "platform/files/owned_fd.h"
#include "platform/sync/poll_thread.h"
#include "platform/sync/sync.h"
#include "platform/win/winapi.h"

namespace platform::sync {
namespace {

using Clock = std::chrono::steady_clock;

// A later start sends at once, in microseconds: one that has not sent its
// whole message in this time is not going to.
constexpr auto SendTimeout = std::chrono::seconds(2);
// How long a later start waits for the running program's answer.
constexpr auto AnswerTimeout = std::chrono::seconds(5);
// Senders read side by side. Beyond this the oldest unfinished one is dropped:
// a real later start finishes within microseconds, so the oldest are the ones
// that say nothing.
constexpr std::size_t MaxSenders = 64;
constexpr char FileKind = 'f';
constexpr char ActionKind = 'a';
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

int millisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, 60000));
}

// What the listening thread hands to the GUI thread: the takers, alive for as
// long as the channel is open.
struct Takers {
  std::function<bool(const std::string&)> file, action;
};

// One sender being read.
struct Sender {
  std::shared_ptr<platform::OwnedFd> socket;
  Clock::time_point deadline;
  std::string bytes;  // the length, then the message, as far as they came
};

// The length a sender announced; 0 until its four bytes are in.
std::size_t announced(const std::string& bytes) {
  if (bytes.size() < 4) return 0;
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  return b[0] | (b[1] << 8) | (b[2] << 16) | (std::size_t{b[3]} << 24);
}

// Runs on the GUI thread: the taker's answer goes back at once. The socket
// is new and the sender only reads, so one byte never waits.
void deliver(const std::weak_ptr<Takers>& takers, const std::shared_ptr<platform::OwnedFd>& socket, const std::string& message) {
  bool taken = false;
  if (auto t = takers.lock()) {
    const std::string text = message.substr(1);
    const auto& take = message[0] == FileKind ? t->file : t->action;
    taken = take && take(text);
  }
  const char answer = taken ? Taken : Refused;
  [[maybe_unused]] const ssize_t sent = ::send(socket->get(), &answer, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

class Listener {
 public:
  Listener(int fd, std::string path, std::shared_ptr<Takers> takers)
      : fd_(fd), path_(std::move(path)), takers_(std::move(takers)) {}
  ~Listener() {
    thread_.Stop();
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  bool start() {
    return thread_.Start([this] { run(); });
  }

 private:
  void run() {
    std::deque<Sender> senders;
    std::vector<pollfd> fds;
    for (;;) {
      fds.assign({{fd_, POLLIN, 0}});
      auto next = Clock::now() + std::chrono::hours(1);
      for (const Sender& s : senders) {
        fds.push_back({s.socket->get(), POLLIN, 0});
        next = std::min(next, s.deadline);
      }
      if (!thread_.Wait(fds, senders.empty() ? -1 : millisecondsUntil(next))) return;
      // Those already there first: new senders go to the end of the list.
      for (std::size_t i = 0; i < senders.size(); ++i)
        if (fds[i + 1].revents) readFrom(senders[i]);
      const auto now = Clock::now();
      std::erase_if(senders, [&](const Sender& s) { return !s.socket || now >= s.deadline; });
      if (fds[0].revents & POLLIN) acceptAll(senders);
    }
  }

  void acceptAll(std::deque<Sender>& senders) {
    for (;;) {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (client < 0) return;
      auto socket = std::make_shared<platform::OwnedFd>(client);
      if (!sameUser(client)) continue;
      if (senders.size() >= MaxSenders) senders.pop_front();
      senders.push_back({std::move(socket), Clock::now() + SendTimeout, {}});
      // A sender usually has its message in the socket by now.
      readFrom(senders.back());
      if (!senders.back().socket) senders.pop_back();
    }
  }

  // Reads what the sender has sent; hands a whole message to the GUI thread.
  // The sender's socket is let go (and closed here unless the GUI thread has
  // it) when it is done, broke off or said something wrong.
  void readFrom(Sender& s) {
    char buffer[1024];
    for (;;) {
      const std::size_t length = announced(s.bytes);
      if (s.bytes.size() >= 4 && (length < 2 || length > MaxHandedBytes)) break;  // refused unread
      const std::size_t wanted = s.bytes.size() < 4 ? 4 - s.bytes.size() : 4 + length - s.bytes.size();
      if (wanted == 0) {
        std::string message = s.bytes.substr(4);
        if ((message[0] != FileKind && message[0] != ActionKind) || message.find('\0') != std::string::npos) break;
        platform::PostToGuiThread([takers = std::weak_ptr<Takers>(takers_), socket = s.socket,
                                   message = std::move(message)] { deliver(takers, socket, message); });
        break;
      }
      const ssize_t n = ::recv(s.socket->get(), buffer, std::min(wanted, sizeof buffer), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // more later
      if (n <= 0) break;
      s.bytes.append(buffer, static_cast<std::size_t>(n));
    }
    s.socket.reset();
  }

  int fd_;
  std::string path_;
  std::shared_ptr<Takers> takers_;
  PollThread thread_;
};

std::unique_ptr<Listener>& listener() {
  static std::unique_ptr<Listener> l;
  return l;
}

// Sends `kind` and `text` to the holder of `name` and waits for its answer.
HandOutcome hand(const char* name, char kind, const std::string& text) {
  if (text.empty() || text.size() + 1 > MaxHandedBytes || text.find('\0') != std::string::npos)
    return HandOutcome::kRefused;
  sockaddr_un address;
  if (!fillAddress(socketPath(name), address)) return HandOutcome::kNoHolder;
  platform::OwnedFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket.get() < 0) return HandOutcome::kRefused;
  const auto deadline = Clock::now() + AnswerTimeout;
  // A holder busy with many senders at once may have a full queue: try again
  // until the deadline.
  while (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno == ENOENT || errno == ECONNREFUSED) return HandOutcome::kNoHolder;
    if ((errno != EAGAIN && errno != EINTR) || Clock::now() >= deadline) return HandOutcome::kRefused;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!sameUser(socket.get())) return HandOutcome::kRefused;

  const auto size = static_cast<std::uint32_t>(text.size() + 1);
  std::string frame = {static_cast<char>(size), static_cast<char>(size >> 8), static_cast<char>(size >> 16),
                       static_cast<char>(size >> 24), kind};
  frame += text;
  std::size_t done = 0;
  char answer = 0;
  while (Clock::now() < deadline) {
    pollfd p{socket.get(), static_cast<short>(done < frame.size() ? POLLOUT : POLLIN), 0};
    if (::poll(&p, 1, millisecondsUntil(deadline)) < 0 && errno != EINTR) break;
    if (done < frame.size()) {
      const ssize_t n = ::send(socket.get(), frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    } else {
      const ssize_t n = ::recv(socket.get(), &answer, 1, 0);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      break;
    }
  }
  return answer == Taken ? HandOutcome::kTaken : HandOutcome::kRefused;
}

}  // namespace

bool TakeHandedFiles(const char* name, std::function<bool(const std::string&)> takeFile,
                     std::function<bool(const std::string&)> takeAction) {
  listener().reset();
  if ((!takeFile && !takeAction) || !QCoreApplication::instance()) return false;
  const std::string path = socketPath(name);
  sockaddr_un address;
  if (!fillAddress(path, address)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  // The socket is made under a name of its own and put in place only once it
  // listens: a later start that finds it can always connect.
  const std::string made = path + "." + std::to_string(::getpid());
  sockaddr_un madeAddress;
  if (!fillAddress(made, madeAddress)) {
    ::close(fd);
    return false;
  }
  ::unlink(made.c_str());
  // The caller holds the name, so a socket left at `path` belongs to a holder
  // that has gone; the rename replaces it.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&madeAddress), sizeof madeAddress) != 0 ||
      ::chmod(made.c_str(), 0600) != 0 || ::listen(fd, SOMAXCONN) != 0 || ::rename(made.c_str(), path.c_str()) != 0) {
    ::close(fd);
    ::unlink(made.c_str());
    return false;
  }
  auto taking = std::make_unique<Listener>(fd, path,
                                           std::make_shared<Takers>(Takers{std::move(takeFile), std::move(takeAction)}));
  // Without its thread nobody would answer at the socket: a later start then
  // finds no holder and runs on its own.
  if (!taking->start()) return false;
  listener() = std::move(taking);
  return true;
}

void StopTakingHandedFiles() { listener().reset(); }

bool HandFileToHolder(const char* name, const std::string& file) {
  return hand(name, FileKind, file) == HandOutcome::kTaken;
}

HandOutcome HandActionToHolder(const char* name, const std::string& action) { return hand(name, ActionKind, action); }

}  // namespace platform::sync
