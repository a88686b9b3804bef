// File names handed from a later start to the process that holds the name:
// what arrives is exactly what was sent, however long; nothing arrives without
// a holder; and a sender that talks nonsense does not stop the holder.
#include "platform/sync/handover.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "platform/sync/sync.h"
#include "platform/testing/testing.h"

namespace {

using namespace std::chrono_literals;
using platform::testing::ScopedEnv;
using platform::testing::TempDir;
using platform::testing::WaitUntil;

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
    ASSERT_TRUE(platform::sync::TakeHandedFiles("Handover", [this](const std::string& f) {
      if (refuse) return false;
      taken.push_back(f);
      return true;
    }));
  }
  // Hands `file` over from another thread, as a later start would, while this
  // thread runs the event loop for the holder.
  bool Hand(const std::string& file) {
    auto result = std::async(std::launch::async, [&] { return platform::sync::HandFileToHolder("Handover", file); });
    WaitUntil([&] { return result.wait_for(0ms) == std::future_status::ready; }, 10s);
    return result.get();
  }

  TempDir runtime;
  ScopedEnv env{"XDG_RUNTIME_DIR", runtime.path().c_str()};
  HANDLE holding = nullptr;
  bool refuse = false;
  std::vector<std::string> taken;
};

TEST_F(Handover, NamesArriveWholeAndInOrder) {
  Hold();
  const std::vector<std::string> files = {
      "/home/me/notes.txt", "/home/me/日本語 の メモ.txt",
      "/" + std::string(100000, 'x') + ".txt",  // far beyond a path's usual 4096 bytes
  };
  for (const std::string& f : files) EXPECT_TRUE(Hand(f)) << f.substr(0, 40);
  EXPECT_TRUE(WaitUntil([&] { return taken.size() == files.size(); }, 5s));
  EXPECT_EQ(taken, files);
}

TEST_F(Handover, NothingGoesWithoutAHolderThatTakesIt) {
  EXPECT_FALSE(platform::sync::HandFileToHolder("Handover", "/home/me/notes.txt"));
  Hold();
  EXPECT_FALSE(Hand(std::string("/home/me/a\0b.txt", 16)));
  EXPECT_FALSE(Hand(""));
  refuse = true;  // a holder that takes no files now
  EXPECT_FALSE(Hand("/home/me/notes.txt"));
  platform::testing::Pump(200ms);
  EXPECT_TRUE(taken.empty());
  // Once the holder stops, later starts find nobody.
  platform::sync::StopTakingHandedFiles();
  EXPECT_FALSE(platform::sync::HandFileToHolder("Handover", "/home/me/notes.txt"));
}

TEST_F(Handover, ASenderThatTalksNonsenseDoesNotStopTheHolder) {
  Hold();
  const std::string path = platform::sync::LockFolder() + "/Handover.sock";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  struct Row {
    const char* what;
    std::string bytes;
  } rows[] = {
      {"a length far too large", std::string("\xff\xff\xff\x7f", 4) + "abc"},
      {"a name cut short", std::string("\x10\x00\x00\x00", 4) + "/home"},
      {"nothing at all", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    if (!r.bytes.empty()) {
      ASSERT_EQ(::send(fd, r.bytes.data(), r.bytes.size(), 0), ssize_t(r.bytes.size()));
    }
    ::shutdown(fd, SHUT_WR);
    platform::testing::Pump(100ms);
    ::close(fd);
  }
  EXPECT_TRUE(taken.empty());
  EXPECT_TRUE(Hand("/home/me/after.txt"));
  EXPECT_TRUE(WaitUntil([&] { return taken.size() == 1; }, 5s));
}

}  // namespace
