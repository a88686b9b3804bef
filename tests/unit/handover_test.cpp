// What a later start hands to the process that holds the name: file names and
// actions arrive exactly as sent, up to the message limit; nothing arrives
// without a holder; and senders that say nothing, say too much or talk
// nonsense hold up neither the GUI thread nor anyone else.
#include "platform/sync/handover.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/forms/forms.h"
#include "platform/sync/sync.h"
#include "tests/support/testing.h"

namespace {

using namespace std::chrono_literals;
using platform::sync::HandOutcome;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::WaitUntil;
using Clock = std::chrono::steady_clock;

// A raw connection to the holder's socket, as any program of the user can make.
class RawSender {
 public:
  RawSender() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = platform::sync::LockFolder() + "/Handover.sock";
    std::strcpy(address.sun_path, path.c_str());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawSender() { ::close(fd_); }
  bool connected() const { return connected_; }
  // Sends what the socket takes now, without waiting.
  void Send(const std::string& bytes) {
    [[maybe_unused]] auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT);
  }
  void EndSending() { ::shutdown(fd_, SHUT_WR); }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

std::string Length(std::uint32_t n) {
  return {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16), static_cast<char>(n >> 24)};
}

class Handover : public ::testing::Test {
 protected:
  void TearDown() override {
    platform::sync::StopTakingHandedFiles();
    if (holding) CloseHandle(holding);
  }
  // This process holds the name and takes what is handed to it.
  void Hold() {
    holding = CreateMutexA(nullptr, 0, "Handover");
    ASSERT_NE(holding, nullptr);
    ASSERT_TRUE(platform::sync::TakeHandedFiles(
        "Handover",
        [this](const std::string& f) {
          if (refuse) return false;
          taken.push_back(f);
          return true;
        },
        [this](const std::string& a) {
          if (refuse) return false;
          actions.push_back(a);
          return true;
        }));
  }
  // Runs `send` on another thread, as a later start would, while this thread
  // runs the event loop for the holder.
  template <class F>
  auto Later(F send) {
    auto result = std::async(std::launch::async, send);
    WaitUntil([&] { return result.wait_for(0ms) == std::future_status::ready; }, 10s);
    return result.get();
  }
  bool Hand(const std::string& file) {
    return Later([&] { return platform::sync::HandFileToHolder("Handover", file); });
  }

  TempDir runtime;
  ScopedEnv env{"XDG_RUNTIME_DIR", runtime.path().c_str()};
  HANDLE holding = nullptr;
  bool refuse = false;
  std::vector<std::string> taken, actions;
};

TEST_F(Handover, NamesAndActionsArriveWholeAndInOrder) {
  Hold();
  const std::vector<std::string> files = {
      "/home/me/notes.txt", "/home/me/日本語 の メモ.txt",
      "/" + std::string(4090, 'x') + ".txt",  // the longest a path can be: 4095 bytes
  };
  for (const std::string& f : files) EXPECT_TRUE(Hand(f)) << f.substr(0, 40);
  for (const char* a : {"stop", "read-selection"})
    EXPECT_EQ(Later([&] { return platform::sync::HandActionToHolder("Handover", a); }), HandOutcome::kTaken);
  EXPECT_TRUE(WaitUntil([&] { return taken.size() == files.size() && actions.size() == 2; }, 5s));
  EXPECT_EQ(taken, files);
  EXPECT_EQ(actions, (std::vector<std::string>{"stop", "read-selection"}));
}

TEST_F(Handover, NothingGoesWithoutAHolderThatTakesIt) {
  EXPECT_FALSE(platform::sync::HandFileToHolder("Handover", "/home/me/notes.txt"));
  EXPECT_EQ(platform::sync::HandActionToHolder("Handover", "stop"), HandOutcome::kNoHolder);
  Hold();
  EXPECT_FALSE(Hand(std::string("/home/me/a\0b.txt", 16)));
  EXPECT_FALSE(Hand(""));
  EXPECT_FALSE(Hand("/" + std::string(4091, 'x') + ".txt")) << "a message beyond 4096 bytes went over";
  refuse = true;  // a holder that takes nothing now
  EXPECT_FALSE(Hand("/home/me/notes.txt"));
  EXPECT_EQ(Later([] { return platform::sync::HandActionToHolder("Handover", "stop"); }), HandOutcome::kRefused);
  EXPECT_TRUE(testing_support::HoldsFor([&] { return taken.empty() && actions.empty(); }, 200ms));
  // Once the holder stops, later starts find nobody.
  platform::sync::StopTakingHandedFiles();
  EXPECT_EQ(platform::sync::HandActionToHolder("Handover", "stop"), HandOutcome::kNoHolder);
}

TEST_F(Handover, ASenderThatTalksNonsenseDoesNotStopTheHolder) {
  Hold();
  struct Row {
    const char* what;
    std::string bytes;
  } rows[] = {
      {"a length far too large", Length(0x7fffffff) + "fabc"},
      {"a name cut short", Length(16) + "f/home"},
      {"a kind that is none", Length(5) + "x/a.t"},
      {"nothing at all", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    RawSender sender;
    ASSERT_TRUE(sender.connected());
    sender.Send(r.bytes);
    sender.EndSending();
    EXPECT_TRUE(testing_support::HoldsFor([&] { return taken.empty(); }, 100ms)) << taken.front();
  }
  EXPECT_TRUE(Hand("/home/me/after.txt"));
  EXPECT_TRUE(WaitUntil([&] { return taken.size() == 1; }, 5s));
}

// Senders that connect and say nothing, and one that sends a 1 MiB name, while
// the GUI thread's timer keeps ticking and a real later start's file is taken.
TEST_F(Handover, SilentAndHugeSendersHoldUpNeitherTheWindowNorAnotherStart) {
  Hold();
  TTimer timer(nullptr);
  Clock::time_point last = Clock::now();
  Clock::duration longestGap{};
  timer.SetInterval(10);
  timer.OnTimer = [&](TObject*) {
    const auto now = Clock::now();
    longestGap = std::max(longestGap, now - last);
    last = now;
  };
  std::vector<std::unique_ptr<RawSender>> silent;
  for (int i = 0; i < 10; ++i) {
    silent.push_back(std::make_unique<RawSender>());
    ASSERT_TRUE(silent.back()->connected());
  }
  RawSender huge;
  ASSERT_TRUE(huge.connected());
  huge.Send(Length((1 << 20) + 1) + "f/" + std::string((1 << 20) - 5, 'x') + ".txt");
  RawSender halting;  // a name that stops halfway
  ASSERT_TRUE(halting.connected());
  halting.Send(Length(100) + "f/home/me/");

  timer.SetEnabled(true);
  last = Clock::now();
  longestGap = {};
  const auto start = Clock::now();
  EXPECT_TRUE(Hand("/home/me/meanwhile.txt"));
  EXPECT_LT(Clock::now() - start, 1s) << "the later start waited for the silent ones";
  EXPECT_TRUE(WaitUntil([&] { return taken.size() == 1; }, 5s));
  EXPECT_TRUE(testing_support::HoldsFor([&] { return taken.size() == 1; }, 500ms));
  timer.SetEnabled(false);
  EXPECT_EQ(taken, std::vector<std::string>{"/home/me/meanwhile.txt"});
  // A sender read on the GUI thread held it for its whole 2 s deadline; what
  // is left is the machine's own scheduling, which a loaded machine stretches
  // past 100 ms now and then (bench/handover_stall.sh measures it).
  const auto gapMs = std::chrono::duration_cast<std::chrono::milliseconds>(longestGap).count();
  std::printf("longest pause of the GUI thread's timer: %lld ms\n", static_cast<long long>(gapMs));
  EXPECT_LT(gapMs, 1000) << "the GUI thread stopped answering";
}

// Many later starts at once, each with a stop: every one is taken, none lost.
TEST_F(Handover, AFloodOfActionsIsTakenWhole) {
  Hold();
  constexpr int kSenders = 8, kEach = 25;
  std::vector<std::future<int>> senders;
  for (int s = 0; s < kSenders; ++s)
    senders.push_back(std::async(std::launch::async, [] {
      int takenHere = 0;
      for (int i = 0; i < kEach; ++i)
        takenHere += platform::sync::HandActionToHolder("Handover", "stop") == HandOutcome::kTaken;
      return takenHere;
    }));
  EXPECT_TRUE(WaitUntil(
      [&] {
        return std::all_of(senders.begin(), senders.end(),
                           [](auto& f) { return f.wait_for(0ms) == std::future_status::ready; });
      },
      60s));
  int takenBySenders = 0;
  for (auto& f : senders) takenBySenders += f.get();
  EXPECT_EQ(takenBySenders, kSenders * kEach);
  EXPECT_EQ(actions.size(), std::size_t{kSenders * kEach});
}

}  // namespace
