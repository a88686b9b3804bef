// Figures of the Japanese reading rules (printed, not judged): `quilltalk
// --reading --voice ja -` on 1 MB of everyday Japanese (the sentences of
// tests/data/everyday_japanese.txt over and over: dates, counters, units,
// ruby, internet text) and on 1 MB of input that is hard on the rules (runs of
// 《》, numbers with many separators, kanji the dictionary does not know):
// wall time and peak resident memory. Runs inside scripts/desktop-env.sh,
// started by bench/run.sh.
//
// QUILLTALK_READING_PROGRAM names another build to measure beside this one.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/figures.h"
#include "tests/support/testing.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string EverydayText() {
  std::ifstream in(QUILLTALK_SOURCE_DIR "/tests/data/everyday_japanese.txt");
  std::string sentences, line;
  while (std::getline(in, line))
    if (const auto tab = line.find('\t'); tab != std::string::npos) sentences += line.substr(0, tab) + "\n";
  std::string text;
  while (text.size() < 1000000) text += sentences;
  return text;
}

std::string HardText() {
  const std::string parts[] = {"《》《》《》《》", "1,2,3,4,5,6,7,8,9,0,", "鑢鉋鑿檸檬鑢鉋鑿",
                               "（かんじ",         "12/34/56:78:90",       "ｗｗ"};
  std::string text;
  for (std::size_t i = 0; text.size() < 1000000; ++i) text += parts[i % std::size(parts)];
  return text;
}

void Measure(const char* program, const char* what, const std::string& text) {
  testing_support::TempDir dir;
  testing_support::WriteFile(dir.file("in.txt"), text);
  std::fflush(stdout);
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!std::freopen(dir.file("in.txt").c_str(), "r", stdin) || !std::freopen("/dev/null", "w", stdout)) _exit(127);
    ::execl(program, "quilltalk", "--reading", "--voice", "ja", "-", nullptr);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  ASSERT_EQ(::wait4(pid, &status, 0, &usage), pid);
  const double ms = bench::Ms(Clock::now() - start);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << program;
  const double cpu =
      (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  std::printf("%s: --reading of %zu bytes of %s: %.0f ms (CPU %.0f ms), peak resident memory %ld MB\n", program,
              text.size(), what, ms, cpu, usage.ru_maxrss / 1024);
}

TEST(JapaneseReadingBench, AMegabyteOfEverydayAndOfHardJapanese) {
  const std::string everyday = EverydayText(), hard = HardText();
  const char* other = std::getenv("QUILLTALK_READING_PROGRAM");
  for (const char* program : {QUILLTALK_BINARY_DIR "/quilltalk", other}) {
    if (!program || !*program) continue;
    Measure(program, "everyday Japanese", everyday);
    Measure(program, "input hard on the rules", hard);
  }
}

}  // namespace
