#pragma once
// Helpers for the tests: the shared main (a Qt application object, COM for the
// GUI thread) and waiting on the event loop.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

// Runs the GUI thread's event loop until `done` is true or `timeout` passes;
// returns `done()`. Without `every`, `done` is looked at after each pass of
// the loop; with it, every so often (a check that asks another process or the
// X server).
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout, std::chrono::milliseconds every);

// Runs the event loop for `duration`.
void Pump(std::chrono::milliseconds duration);

// The one deliberate wait for nothing to happen: runs the event loop for
// `duration`, looking at `holds` every 20 ms (it may ask another process or
// the X server); false as soon as it does not hold.
bool HoldsFor(const std::function<bool()>& holds, std::chrono::milliseconds duration);

// The bytes of a file (empty when it cannot be read), and a file made of `bytes`.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

// `utf8` in another encoding ("CP932", "EUC-JP", "UTF-16LE", ...), made by the
// iconv program as a user's tools would make it. Throws when iconv fails.
std::string Encode(const std::string& utf8, const std::string& encoding);

// How long the GUI thread is held up at a time: while the object lives, a
// timer on the GUI thread ticks every 10 ms, and Worst() is the longest time
// between two ticks beyond those 10 ms. Only time the event loop runs counts
// (WaitUntil, Pump).
class GuiStallMeter {
 public:
  GuiStallMeter();
  ~GuiStallMeter();
  GuiStallMeter(const GuiStallMeter&) = delete;
  GuiStallMeter& operator=(const GuiStallMeter&) = delete;
  std::chrono::milliseconds Worst() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// True when the tests run on a real X server (DISPLAY set, not offscreen).
bool HasDisplay();

// Whether one of this process's windows is the active one as the toolkit
// sees it. It hears that the focus went elsewhere a moment after the X server
// says so.
bool ProgramHasActiveWindow();

// "NAME=value" for the sanitizer settings of this run (ASAN_OPTIONS,
// UBSAN_OPTIONS) that are set: for a child started with a cleared environment.
std::vector<std::string> SanitizerEnvironment();

// Sets an environment variable for the lifetime of the object and restores the
// previous value (or its absence) afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace testing_support
