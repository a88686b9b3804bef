// Figures of the text made ready for listening (printed, not judged). Runs
// inside scripts/desktop-env.sh, started by bench/run.sh:
//  - `quilltalk --reading -` on 1 MB of mixed Japanese and English text with
//    URLs, emoji and marks: wall time and peak resident memory;
//  - copy -> first sound in the real program with the Japanese voice: a
//    mixed text against a Japanese-only one, and the first copy after start;
//  - Speak -> first sound for a mixed text against a Japanese-only one, and
//    the first Japanese reading after start against the later ones (the
//    voice of each run is chosen as the piece is made).

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "platform/speech/user_words.h"
#include "speech/mSpeech.h"
#include "tests/support/process.h"
#include "tests/support/sink_recorder.h"
#include "tests/support/testing.h"
#include "tests/support/x11.h"

namespace {

using bench::Median;
using bench::Ms;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::Pump;
using testing_support::SinkRecorder;
using testing_support::WaitUntil;

// Each copy ends in a blank line, so when the piece is repeated every copy starts a new paragraph
// with its own URL, mail address, number, heading and list item.
const char kMixed[] =
    "今日はGoogle Chromeで https://www.example.com/docs/index.html を開きました🎉 "
    "Then I wrote to info@example.jp about 1,234,567 yen！！！！\n"
    "## 見出し\n- **大事な**項目 ----------\n東京タワーは333メートルです。It is tall.\n\n";

TEST(ReadingBench, ReadingOfAMegabyteOfMixedText) {
  testing_support::TempDir dir;
  // Whole pieces are added, so the text runs a little past 1,000,000 bytes and no UTF-8 character
  // is cut at the end.
  std::string text;
  while (text.size() < 1000000) text += kMixed;
  testing_support::WriteFile(dir.file("mixed.txt"), text);
  // The clock starts before the fork, so the figure includes starting the program and loading its
  // libraries as well as the reading itself.
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child leaves by _exit so that it never returns into the test runner. Status 127, for a
    // failed redirection or exec, makes the exit check in the parent fail.
    if (!std::freopen(dir.file("mixed.txt").c_str(), "r", stdin) || !std::freopen("/dev/null", "w", stdout)) _exit(127);
    ::execl(QUILLTALK_BINARY_DIR "/quilltalk", "quilltalk", "--reading", "--voice", "ja", "-", nullptr);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  // wait4 hands back the usage of this one child, where RUSAGE_CHILDREN would cover every child
  // waited for so far. Linux gives ru_maxrss in kilobytes, hence the division by 1024 for MB.
  ASSERT_EQ(::wait4(pid, &status, 0, &usage), pid);
  const double ms = Ms(Clock::now() - start);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::printf("--reading of %zu bytes of mixed text: %.0f ms, peak resident memory %ld MB\n", text.size(), ms,
              usage.ru_maxrss / 1024);
}

// Takes the second field of statm, the resident pages, and turns it into KB: with 4096-byte pages,
// 2500 pages give 2500 * 4 = 10000. An unreadable file gives 0.
long ResidentKb() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  long pages = 0, resident = 0;
  if (f) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

TEST(ReadingBench, AWordListOfAHundredThousandEntries) {
  testing_support::TempDir dir;
  std::string list;
  // The number in each entry keeps all the words distinct; odd ones are Latin and even ones
  // Japanese, half of each.
  for (int i = 0; i < 100000; ++i) {
    if (i % 2)
      list += "word" + std::to_string(i) + "\tworudo\n";
    else
      list += "語彙" + std::to_string(i) + "\tごい\n";
  }
  testing_support::WriteFile(dir.file("words.txt"), list);
  platform::speech::SetUserWordsFile(dir.file("words.txt"));
  // Taken once the list string is built, so the string itself is not counted in the growth.
  const long before = ResidentKb();
  timespec cpuStart{}, cpuEnd{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuStart);
  const auto start = Clock::now();
  const auto words = platform::speech::CurrentUserWords();
  const double ms = Ms(Clock::now() - start);
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuEnd);
  // The nanosecond part may be negative and still comes out right: from 1.9 s to 2.1 s is 1000 -
  // 800 = 200 ms. Only the calling thread's CPU time is counted.
  const double cpuMs = (cpuEnd.tv_sec - cpuStart.tv_sec) * 1e3 + (cpuEnd.tv_nsec - cpuStart.tv_nsec) / 1e6;
  std::printf("word list of %zu entries (%zu bytes) read in %.1f ms (CPU %.1f ms), resident memory +%ld KB\n",
              words->size(), list.size(), ms, cpuMs, ResidentKb() - before);
  // The setting outlives this test but the temporary directory does not, so later tests must not
  // be left pointing at the deleted list.
  platform::speech::SetUserWordsFile("");
}

// Speak -> first sound heard, the first time after start and then again.
std::vector<double> FirstSounds(SinkRecorder& recorder, const std::string& voice, const std::string& text, int runs) {
  TMSpeech speech(nullptr);
  int stops = 0;
  speech.OnStop = [&](TObject*) { ++stops; };
  speech.SelectEngine(voice);
  speech.Text().Add(text);
  Pump(300ms);
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    speech.Speak();
    // Each finished reading adds one stop, so run i is over when the count reaches i + 1. A
    // timeout ends the loop and returns the times gathered so far.
    if (!WaitUntil([&] { return stops == i + 1; }, 30s)) break;
    // A run in which no sound is found adds nothing, so the result can be shorter than the number
    // of runs.
    if (auto first = recorder.FirstSoundAfter(start, 300)) times.push_back(Ms(*first - start));
    // The gap keeps the end of this reading from being taken for the first sound of the next.
    Pump(400ms);
  }
  return times;
}

TEST(ReadingBench, FirstSoundOfMixedAgainstJapaneseOnlyText) {
  ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run through bench/run.sh";
  SinkRecorder recorder;
  ASSERT_TRUE(recorder.WaitUntilRecording());
  Pump(2s);
  // The first Japanese reading of this process first.
  const auto japanese = FirstSounds(recorder, "Japanese", "今日は良い天気です。", 8);
  const auto mixed = FirstSounds(recorder, "Japanese", "今日はGoogle Chromeを使います。", 8);
  const auto latinFirst = FirstSounds(recorder, "Japanese", "Google Chromeを今日使います。", 8);
  // Guards japanese[0] and the begin() + 1 below, which need at least one time.
  ASSERT_FALSE(japanese.empty() || mixed.empty() || latinFirst.empty());
  std::printf("first Japanese reading after start: %.1f ms; later ones: median %.1f ms\n", japanese[0],
              Median(std::vector<double>(japanese.begin() + 1, japanese.end())));
  std::printf("Speak -> first sound, Japanese only: median %.1f ms\n", Median(japanese));
  std::printf("Speak -> first sound, mixed (Japanese first): median %.1f ms\n", Median(mixed));
  std::printf("Speak -> first sound, mixed (English first): median %.1f ms\n", Median(latinFirst));
}

TEST(ReadingBench, CopyToFirstSoundInTheProgram) {
  ASSERT_TRUE(testing_support::HasDisplay()) << "run through bench/run.sh";
  testing_support::TempDir dir;
  const std::string exe = dir.file("quilltalk");
  std::filesystem::copy_file(QUILLTALK_BINARY_DIR "/quilltalk", exe);
  // The Japanese voice as the saved one.
  testing_support::ChildProcess list({exe, "--list-voices"});
  ASSERT_EQ(list.Wait(30s), 0);
  std::istringstream lines(list.output());
  std::string line;
  // stoi reads the number at the start of the line and stops at the first other character. With
  // several Japanese voices the last one listed wins; -1 means none was found.
  int japanese = -1;
  while (std::getline(lines, line))
    if (line.find("\tja\t") != std::string::npos) japanese = std::stoi(line);
  ASSERT_GE(japanese, 0);
  testing_support::WriteFile(dir.file("quilltalk.ini"), "[Speech]\r\nEng=" + std::to_string(japanese) + "\r\n");
  // Even places are Japanese only and odd ones mixed; the sorting of the times by i % 2 below
  // depends on this order.
  const char* texts[] = {"今日は良い天気です。", "今日はGoogle Chromeを使います。", "明日は雨が降ります。",
                         "明日はFirefoxで調べます。"};
  for (int i = 0; i < 4; ++i) testing_support::WriteFile(dir.file("copy" + std::to_string(i) + ".txt"), texts[i]);

  SinkRecorder recorder;
  ASSERT_TRUE(recorder.WaitUntilRecording());
  testing_support::ChildProcess program({exe});
  ASSERT_TRUE(WaitUntil([] { return testing_support::IconWindowShown("quilltalk"); }, 15s));
  Pump(1s);
  std::vector<double> japaneseOnly, mixed;
  double first = -1;
  std::unique_ptr<testing_support::ChildProcess> owner;
  // Copy 0 is kept apart as the first after start; the other 16 give eight mixed (1, 3 .. 15) and
  // eight Japanese-only (2, 4 .. 16).
  for (int i = 0; i < 17; ++i) {
    // Waits for 400 ms without sound, for at most 20 s, so the previous reading is not heard as
    // the answer to the next copy.
    const auto quiet = Clock::now() + 20s;
    while (Clock::now() < quiet) {
      const auto last = recorder.LastSoundBefore(Clock::now());
      if (!last || Clock::now() - *last > 400ms) break;
      Pump(20ms);
    }
    const auto start = Clock::now();
    // The exec puts xclip in the shell's place, so the child held here is xclip itself, and -quiet
    // keeps it in the foreground serving the text. The path arrives as $0, which needs no quoting
    // of its own.
    auto next = std::make_unique<testing_support::ChildProcess>(
        std::vector<std::string>{"sh", "-c", "exec xclip -quiet -selection clipboard \"$0\" 2>/dev/null",
                                 dir.file("copy" + std::to_string(i % 4) + ".txt")});
    const std::optional<Clock::time_point> heard = recorder.WaitUntilHeard(start, 10s);
    // The earlier xclip is let go only now, after the wait, so the clipboard has an owner while
    // the new one takes over. This comes before the check below so that it also happens when
    // nothing was heard.
    owner = std::move(next);
    if (!heard) continue;
    const double ms = Ms(*heard - start);
    if (i == 0)
      first = ms;
    else
      (i % 2 ? mixed : japaneseOnly).push_back(ms);
  }
  std::printf(
      "copy (xclip) -> first sound, Japanese voice: first copy after start %.1f ms; later Japanese-only "
      "median %.1f ms (%zu), mixed median %.1f ms (%zu)\n",
      first, Median(japaneseOnly), japaneseOnly.size(), Median(mixed), mixed.size());
}

}  // namespace
