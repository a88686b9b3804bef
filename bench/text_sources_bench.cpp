// Big texts from the command line, a drop and the clipboard (not a test of
// speed: the figures are printed). Runs inside scripts/desktop-env.sh, started
// by bench/run.sh. Printed for each source:
//  - time to the first sound on the test sink;
//  - the longest time the GUI thread was held up (in-process sources only);
//  - peak resident memory while the text was loaded and read, and resident
//    memory once the text page was given a short text again, beside the
//    program's idle size.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/Unit1.h"
#include "bench/figures.h"
#include "platform/files/executable.h"
#include "tests/support/clipdrop.h"
#include "tests/support/process.h"
#include "tests/support/sink_recorder.h"
#include "tests/support/testing.h"

namespace {

using bench::Ms;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::GuiStallMeter;
using testing_support::Pump;
using testing_support::RunShell;
using testing_support::TempDir;
using testing_support::WaitUntil;

// "VmRSS" or "VmHWM" of a process, in MB.
double StatusMb(const std::string& field, const std::string& pid = "self") {
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  return -1;
}

// Forgets the peak resident size so far.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A UTF-8 text of about `mb` megabytes: Japanese and English sentences in lines.
std::string BigText(std::size_t mb) {
  const std::string line = "今日は良い天気です。The quick brown fox jumps over the lazy dog. 明日も晴れるでしょう。\n";
  std::string text;
  text.reserve(mb << 20);
  while (text.size() + line.size() <= (mb << 20)) text += line;
  return text;
}

// The text page's length with BigText(mb) on it: UTF-16 code units, one for
// each line break.
int TextPageLength(std::size_t mb) {
  const std::string text = BigText(mb);
  int units = 0;
  for (const unsigned char b : text) units += (b & 0xC0) != 0x80;
  return units;
}

class TextSourcesBench : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing_support::HasDisplay()) << "run inside scripts/desktop-env.sh";
    ASSERT_TRUE(recorder.WaitUntilRecording());
    Pump(2s);  // the null sink reaches its low latency
  }
  TempDir dir;
  testing_support::SinkRecorder recorder;
};

TEST_F(TextSourcesBench, HundredMegabytesOnTheCommandLine) {
  const std::string file = dir.file("big.txt");
  testing_support::WriteFile(file, BigText(100));
  ASSERT_EQ(RunShell("cp " QUILLTALK_BINARY_DIR "/quilltalk '" + dir.file("quilltalk") + "'"), 0);
  const auto start = Clock::now();
  testing_support::Process program({dir.file("quilltalk"), file});
  const pid_t pid = program.pid();
  double peak = 0;
  std::optional<Clock::time_point> sound;
  while (Clock::now() - start < 60s && !sound) {
    peak = std::max(peak, StatusMb("VmHWM", std::to_string(pid)));
    sound = recorder.FirstSoundAfter(start);
    std::this_thread::sleep_for(20ms);
  }
  // The text page goes on taking the text in steps while it is read (about
  // ten seconds for this one): the peak is watched until it stays.
  for (auto steady = Clock::now(); Clock::now() - steady < 5s && Clock::now() - start < 120s;) {
    const double now = StatusMb("VmHWM", std::to_string(pid));
    if (now > peak + 1) steady = Clock::now();
    peak = std::max(peak, now);
    std::this_thread::sleep_for(100ms);
  }
  const double reading = StatusMb("VmRSS", std::to_string(pid));
  program.Stop(SIGTERM, std::chrono::hours(1));
  std::printf("100 MB .txt on the command line: first sound %s ms, peak RSS %.0f MB, RSS while reading %.0f MB\n",
              sound ? std::to_string(static_cast<long>(Ms(*sound - start))).c_str() : "never", peak, reading);
}

class InProcess : public TextSourcesBench {
 protected:
  void SetUp() override {
    TextSourcesBench::SetUp();
    ReaderSettings = {};
    form.reset(new TForm1(Application));
    Form1 = form.get();
    form->SetLeft(100);
    form->SetTop(100);
    form->Show();
    form->TextPad->Lines().SetText("Idle.");
    Pump(500ms);
    idle = StatusMb("VmRSS");
  }
  void TearDown() override {
    form.reset();
    Form1 = nullptr;
  }

  // Runs until the first sound after `start`; then prints the figures, gives
  // the text page a short text and prints the settled size.
  // `pageLength`: TextPageLength of the text, found before the clock starts.
  void Report(const char* what, int pageLength, Clock::time_point start, const GuiStallMeter& stalls) {
    const auto sound = recorder.WaitUntilHeard(start, 120s);
    const bool heard = sound.has_value();
    // The text page takes a long text in steps while the reading goes on:
    // the peak is the one with all of it on the page.
    const int end = pageLength;
    const bool filled = WaitUntil(
        [&] {
          form->TextPad->SetSelStart(end);
          return form->TextPad->SelStart() == end;
        },
        120s);
    const double filledAfter = Ms(Clock::now() - start);
    Pump(1s);
    const double peak = StatusMb("VmHWM");
    const long worstWhileReading = static_cast<long>(stalls.Worst().count());
    form->Button4Click(form.get());
    // The next reading is a short one: the long text is let go.
    form->TextPad->Lines().SetText("A short text.");
    form->Button2Click(form.get());
    Pump(2s);
    std::printf(
        "%s: first sound %s ms, text page filled %s ms, worst GUI-thread delay %ld ms while loading and "
        "reading, %ld ms with the short text, peak RSS %.0f MB, idle %.0f MB, after a short text %.0f MB\n",
        what, heard ? std::to_string(static_cast<long>(Ms(*sound - start))).c_str() : "never",
        filled ? std::to_string(static_cast<long>(filledAfter)).c_str() : "never", worstWhileReading,
        static_cast<long>(stalls.Worst().count()), peak, idle, StatusMb("VmRSS"));
  }

  platform::ScopedExecutablePath exe{dir.file("quilltalk")};
  std::unique_ptr<TForm1> form;
  double idle = 0;
};

TEST_F(InProcess, HundredMegabytesDropped) {
  const std::string file = dir.file("big.txt");
  testing_support::WriteFile(file, BigText(100));
  const int pageLength = TextPageLength(100);
  ResetPeak();
  GuiStallMeter stalls;
  const auto start = Clock::now();
  ASSERT_TRUE(testing_support::DropFiles(form->Handle(), {file}, 50, 50));
  Report("100 MB .txt dropped", pageLength, start, stalls);
}

TEST_F(InProcess, TwentyMegabytesCopied) {
  const std::string file = dir.file("copy.txt");
  testing_support::WriteFile(file, BigText(20));
  const int pageLength = TextPageLength(20);
  ResetPeak();
  GuiStallMeter stalls;
  const auto start = Clock::now();
  ASSERT_EQ(RunShell("xclip -selection clipboard -i '" + file + "' >/dev/null 2>&1"), 0);
  Report("20 MB copied text", pageLength, start, stalls);
}

}  // namespace
