// How the time of the reading rules grows with the text (not a test of speed:
// the figures are printed). `quilltalk --reading` of texts of two sizes each:
//  - the same sentences in lines ended by LF, and by CR alone (old Mac
//    texts): the CR text should take about as long as the LF one;
//  - URLs with dot-less "a@" shapes after them, and lines holding a URL and
//    a dot-less address: four times the text should take about four times
//    as long.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "bench/figures.h"
#include "tests/support/process.h"
#include "tests/support/testing.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// `unit` repeated to `bytes` bytes (whole units).
std::string Repeated(const std::string& unit, std::size_t bytes) {
  std::string text;
  text.reserve(bytes + unit.size());
  while (text.size() + unit.size() <= bytes) text += unit;
  return text;
}

// The time of `quilltalk --reading` of `text` with the English voice, in ms;
// -1 when it failed or took more than ten minutes.
double ReadingMs(const std::string& text) {
  testing_support::TempDir dir;
  testing_support::WriteFile(dir.file("text.txt"), text);
  const auto start = Clock::now();
  testing_support::Process reading({QUILLTALK_BINARY_DIR "/quilltalk", "--reading", "--voice", "en", "-"},
                                   {.input = dir.file("text.txt"),
                                    .out = testing_support::Stream::Null(),
                                    .err = testing_support::Stream::File(dir.file("errors.txt")),
                                    .environment = {"DISPLAY", "WAYLAND_DISPLAY"}});
  const std::optional<int> status = reading.Wait(600s);
  const double ms = bench::Ms(Clock::now() - start);
  if (status != 0) {
    std::printf("  (--reading failed with %d: %s)\n", status.value_or(-1),
                testing_support::ReadFile(dir.file("errors.txt")).c_str());
    return -1;
  }
  return ms;
}

TEST(TextRules, TimeGrowsWithTheText) {
  const std::string sentence = "This is a sentence that the reader reads aloud, word by word.";
  for (std::size_t mb : {4, 16}) {
    const double lf = ReadingMs(Repeated(sentence + "\n", mb << 20));
    const double cr = ReadingMs(Repeated(sentence + "\r", mb << 20));
    std::printf("%zu MB of lines: LF %.0f ms, CR alone %.0f ms, CR / LF %.2f\n", mb, lf, cr, cr / lf);
  }

  std::string urlAt = "http://x ";
  for (int i = 0; i < 200; ++i) urlAt += "a@";
  for (std::size_t kb : {64, 256}) {
    const double ms = ReadingMs(Repeated(urlAt, kb << 10));
    std::printf("%zu KB of \"http://x \" + \"a@\" x 200: %.0f ms (%.0f ms per 64 KB)\n", kb, ms, ms / (kb / 64.0));
  }
  const std::string urlMail = "see http://host/p1 and mail me at name1@host please\n";
  for (std::size_t kb : {256, 1024}) {
    const double ms = ReadingMs(Repeated(urlMail, kb << 10));
    std::printf("%zu KB of lines with a URL and a dot-less address: %.0f ms (%.0f ms per 256 KB)\n", kb, ms,
                ms / (kb / 256.0));
  }
}

}  // namespace
