// The per-user named locks behind the single-instance guard: held names, names
// held by other processes, processes that die holding a name, and names that
// try to leave the lock folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/sync/sync.h"
#include "tests/support/process.h"
#include "tests/support/program_instance.h"
#include "tests/support/testing.h"

namespace {

using testing_support::Process;
using testing_support::ScopedEnv;
using testing_support::TempDir;
namespace fs = std::filesystem;

bool held(const char* name) {
  HANDLE h = OpenMutexA(MUTEX_ALL_ACCESS, 0, name);
  if (h) CloseHandle(h);
  return h != nullptr;
}

// Every test gets a runtime folder of its own.
class NamedLock : public ::testing::Test {
 protected:
  TempDir runtime;
  ScopedEnv env{"XDG_RUNTIME_DIR", runtime.path().c_str()};
};

TEST_F(NamedLock, CreatorHoldsTheNameUntilItClosesTheHandle) {
  EXPECT_FALSE(held(InstanceName));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  HANDLE first = CreateMutexA(nullptr, 0, InstanceName);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_TRUE(held(InstanceName));
  EXPECT_FALSE(held("Ident1816"));

  // A second taking of a held name is told so, and does not hold it.
  HANDLE second = CreateMutexA(nullptr, 0, InstanceName);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(CloseHandle(second));
  EXPECT_TRUE(held(InstanceName));

  EXPECT_TRUE(CloseHandle(first));
  EXPECT_FALSE(held(InstanceName));
  // The lock file left behind does not make the name look held.
  HANDLE again = CreateMutexA(nullptr, 0, InstanceName);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(again);
}

TEST_F(NamedLock, LockFolderIsPrivateToTheUser) {
  HANDLE h = CreateMutexA(nullptr, 0, InstanceName);
  ASSERT_NE(h, nullptr);
  const fs::path folder = runtime.file("quilltalk-locks");
  EXPECT_EQ(platform::sync::LockFolder(), folder.string());
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::exists(folder / (std::string(InstanceName) + ".lock")));
  CloseHandle(h);
}

// A lock folder that cannot be trusted (open to others, a link planted by
// another user, a path too long for a socket) is passed over for one in the
// user's own cache folder; when that cannot be used either, there is no
// folder and no name can be taken: never a guard that is silently off.
TEST_F(NamedLock, UnsafeLockFoldersAreNotUsed) {
  TempDir home;
  ScopedEnv homeEnv("HOME", home.path().c_str());
  ScopedEnv cacheEnv("XDG_CACHE_HOME", nullptr);
  const std::string fallback = home.path() + "/.cache/quilltalk-locks";
  const fs::path folder = runtime.file("quilltalk-locks");

  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::all);  // open to everybody
  EXPECT_EQ(platform::sync::LockFolder(), fallback);
  struct stat st {};
  ASSERT_EQ(::stat(fallback.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  fs::remove(folder);
  TempDir elsewhere;
  fs::create_directory_symlink(elsewhere.path(), folder);  // a link planted in the runtime folder
  EXPECT_EQ(platform::sync::LockFolder(), fallback);

  {
    ScopedEnv relative("XDG_RUNTIME_DIR", "relative/path");
    EXPECT_EQ(platform::sync::LockFolder(), fallback);
  }
  {
    // No room for "<folder>/<name>.sock" in a socket's 107 bytes.
    const std::string deep = runtime.path() + "/" + std::string(80, 'd');
    fs::create_directory(deep);
    ScopedEnv longRuntime("XDG_RUNTIME_DIR", deep.c_str());
    EXPECT_EQ(platform::sync::LockFolder(), fallback);
  }
  {
    // The cache folder unusable too (another user's): no folder, and taking
    // a name says why.
    fs::remove_all(home.path() + "/.cache");
    fs::create_directory(home.path() + "/.cache");
    ASSERT_EQ(::chown((home.path() + "/.cache").c_str(), 65533, 65533), 0);
    EXPECT_EQ(platform::sync::LockFolder(), "");
    EXPECT_EQ(CreateMutexA(nullptr, 0, InstanceName), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  }
}

TEST_F(NamedLock, NamesThatWouldLeaveTheFolderAreRefused) {
  const std::string tooLong(201, 'x');
  const char* names[] = {"", ".", "..", "../escape", "a/b", "/etc/passwd", tooLong.c_str(), nullptr};
  for (const char* name : names) {
    SCOPED_TRACE(name ? name : "(null)");
    EXPECT_EQ(CreateMutexA(nullptr, 0, name), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, 0, name), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  }
  EXPECT_FALSE(fs::exists(runtime.file("escape.lock")));
  // Anything else is a plain file name: spaces, backslashes, Japanese.
  const std::string longest(200, 'y');
  const std::string local = std::string("Local\\") + InstanceName;
  for (const char* name : {"Ident 1815", local.c_str(), "起動中", longest.c_str()}) {
    SCOPED_TRACE(name);
    HANDLE h = CreateMutexA(nullptr, 0, name);
    EXPECT_NE(h, nullptr);
    EXPECT_TRUE(held(name));
    CloseHandle(h);
  }
}

TEST_F(NamedLock, ClosingAHandleTwiceOrAStrangeOneFails) {
  HANDLE h = CreateMutexA(nullptr, 0, InstanceName);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(CloseHandle(nullptr));
}

// --- Other processes --------------------------------------------------------------

// Runs in a child copy of this test program: takes the name and keeps it
// until killed.
TEST(NamedLockHolder, HoldUntilKilled) {
  const char* name = std::getenv("QUILLTALK_TEST_HOLD_NAME");
  if (!name) GTEST_SKIP() << "only run as the holding process";
  HANDLE h = CreateMutexA(nullptr, 0, name);
  if (!h || GetLastError() != ERROR_SUCCESS) std::_Exit(2);
  std::printf("holding\n");
  std::fflush(stdout);
  for (;;) ::pause();
}

TEST_F(NamedLock, AnotherProcessHoldsTheNameUntilItIsKilled) {
  ScopedEnv name("QUILLTALK_TEST_HOLD_NAME", InstanceName);
  Process holder({fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=NamedLockHolder.*"});
  ASSERT_TRUE(holder.started());
  ASSERT_TRUE(testing_support::WaitUntil([] { return held(InstanceName); }, std::chrono::seconds(10)));

  HANDLE late = CreateMutexA(nullptr, 0, InstanceName);
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(late);

  // A process that dies holding the name (a crash, kill -9) never blocks the
  // next start.
  holder.Stop(SIGKILL, std::chrono::hours(1));
  EXPECT_FALSE(held(InstanceName));
  HANDLE next = CreateMutexA(nullptr, 0, InstanceName);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(next);
}

TEST_F(NamedLock, ProgramsStartedByTheHolderDoNotKeepTheName) {
  HANDLE h = CreateMutexA(nullptr, 0, InstanceName);
  ASSERT_NE(h, nullptr);
  Process child({"/bin/sleep", "30"});  // say, a browser opened from the About page
  ASSERT_TRUE(child.started());
  CloseHandle(h);
  // The child lets go of the inherited descriptor a moment after spawn returns.
  EXPECT_TRUE(testing_support::WaitUntil([] { return !held(InstanceName); }, std::chrono::seconds(2)));
  EXPECT_FALSE(child.Poll().has_value()) << "the started program is still running";
  child.Stop(SIGKILL, std::chrono::hours(1));
}

}  // namespace
