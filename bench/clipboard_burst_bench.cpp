// A burst of clipboard changes against the reader window (not a test of
// speed: the figures are printed). Runs inside scripts/desktop-env.sh, started
// by bench/run.sh. Another program changes the clipboard 1,000 times in about
// ten seconds (texts, with every tenth change a picture and every tenth an
// empty text); the window reads each new text as it comes, stopping the
// reading before. The other program is tests/helpers/clip_burst. Printed:
//  - how many changes the window heard and how long the burst took;
//  - how late the GUI thread ran a task posted every 20 ms during the burst
//    (median, 99th percentile, worst): the program stays responsive;
//  - resident memory before, halfway and after the burst;
//  - whether the last text copied is the one in the text page and being read.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/Unit1.h"
#include "bench/figures.h"
#include "components/NkClipDetector.h"
#include "platform/clipboard/clipboard.h"
#include "platform/files/executable.h"
#include "tests/support/process.h"
#include "tests/support/testing.h"

namespace {

using bench::Ms;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::ChildProcess;
using testing_support::Pump;
using testing_support::TempDir;
using testing_support::WaitUntil;

constexpr int kChanges = 1000;

long ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

TEST(ClipboardBurstBench, AThousandChangesInTenSeconds) {
  ASSERT_TRUE(testing_support::HasDisplay()) << "run through bench/run.sh";
  TempDir dir;
  platform::ScopedExecutablePath exe{dir.file("quilltalk")};
  platform::forms::SetMessageBoxFunction(
      [](const std::string&, const std::string& text, bool) { std::printf("message box: %s\n", text.c_str()); });
  ReaderSettings = {};
  auto form = std::make_unique<TForm1>(Application);
  Form1 = form.get();
  Pump(500ms);
  form->SetVisible(false);

  // Count what the window hears, then let its own handler do the reading.
  int heard = 0;
  TNotifyEvent own = form->NkClipDetector1->OnClipChange();
  form->NkClipDetector1->SetOnClipChange([&](TObject* s) {
    ++heard;
    own(s);
  });

  const std::string lastText = "Text number " + std::to_string(kChanges - 1) + ", copied in a hurry.";

  // A task posted every 20 ms from another thread; the GUI thread notes how
  // late it runs.
  std::mutex m;
  std::vector<double> delays;
  std::atomic<bool> pinging{true};
  std::thread pinger([&] {
    while (pinging) {
      const auto posted = Clock::now();
      platform::PostToGuiThread([&, posted] {
        std::lock_guard<std::mutex> lock(m);
        delays.push_back(Ms(Clock::now() - posted));
      });
      std::this_thread::sleep_for(20ms);
    }
  });

  const long before = ResidentKb();
  long half = -1;
  const auto start = Clock::now();
  // The other program.
  ChildProcess burst({QUILLTALK_BINARY_DIR "/tests/clip_burst", std::to_string(kChanges), "10"});
  ASSERT_TRUE(burst.started());
  WaitUntil([&] { return burst.output().find("half") != std::string::npos; }, 60s);
  half = ResidentKb();
  const bool done = burst.WaitForOutput("done", 120s);
  const auto took = Clock::now() - start;
  // The last change may still be on its way.
  WaitUntil([&] { return form->TextPad->Lines().Text() == lastText + "\r\n"; }, 5s);
  Pump(2s);
  pinging = false;
  pinger.join();
  Pump(100ms);
  const long after = ResidentKb();

  std::printf("burst: %d changes made in %.1f s (%s), %d heard by the window\n", kChanges, Ms(took) / 1000,
              done ? "finished" : "NOT FINISHED", heard);
  {
    std::lock_guard<std::mutex> lock(m);
    std::printf(
        "GUI thread delay of a task posted every 20 ms: median %.1f ms, 99%% %.1f ms, worst %.1f ms (%zu tasks)\n",
        Percentile(delays, 0.5), Percentile(delays, 0.99), Percentile(delays, 1.0), delays.size());
  }
  std::printf("resident memory: before %ld kB, halfway %ld kB, after %ld kB\n", before, half, after);
  const bool lastRead = form->TextPad->Lines().Text() == lastText + "\r\n";
  std::printf("last text in the text page: %s; clipboard: \"%s\"; reading: %s\n", lastRead ? "yes" : "NO",
              Clipboard().AsText().c_str(), form->Button4->Enabled() ? "yes" : "no");
  EXPECT_TRUE(lastRead);

  form.reset();
  Form1 = nullptr;
  platform::forms::SetMessageBoxFunction(nullptr);
}

}  // namespace
