// Following the reading, figures printed (not a test: nothing is judged here):
//  - the cursor's cost per word over a whole reading of a short text and of a
//    100 MB text (English and Japanese lines), and of a new reading's jump
//    back to the top;
//  - selecting a word and scrolling it into view in a text page holding a
//    10 MB text, near its start and near its end.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/ReadingCursor.h"
#include "platform/forms/forms.h"
#include "tests/support/testing.h"

namespace {

using Clock = std::chrono::steady_clock;

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

std::vector<std::string> MakeLines(std::size_t bytes) {
  const std::vector<std::string> kinds = {"The voice reads this line of an ordinary English text, word by word.",
                                          "今日は良い天気です。日本語の文章を読み上げます。", ""};
  std::vector<std::string> lines;
  std::size_t total = 0;
  for (std::size_t i = 0; total < bytes; ++i) {
    lines.push_back(kinds[i % kinds.size()]);
    total += lines.back().size() + 2;
  }
  return lines;
}

// The text as the engine has it.
SharedText Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\r\n";
  return ShareText(std::move(text));
}

// Where the words start in the text as the engine has it: after every blank,
// and every fourth character of a Japanese run.
std::vector<std::uint32_t> WordStarts(const std::vector<std::string>& lines) {
  std::vector<std::uint32_t> starts;
  std::uint32_t byte = 0;
  for (const std::string& line : lines) {
    int kana = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const auto b = static_cast<unsigned char>(line[i]);
      if ((i == 0 || line[i - 1] == ' ') && b != ' ') starts.push_back(byte + static_cast<std::uint32_t>(i));
      if (b >= 0xE0 && ++kana % 4 == 0) starts.push_back(byte + static_cast<std::uint32_t>(i));
    }
    byte += static_cast<std::uint32_t>(line.size()) + 2;
  }
  return starts;
}

TEST(FollowBench, CursorCostPerWord) {
  for (std::size_t bytes : {std::size_t{1} << 10, std::size_t{100} << 20}) {
    const std::vector<std::string> lines = MakeLines(bytes);
    const std::vector<std::uint32_t> starts = WordStarts(lines);
    TReadingCursor cursor;
    const SharedText text = Joined(lines);
    cursor.Reset(text);
    double worst = 0;
    long long sum = 0;
    const auto begin = Clock::now();
    for (std::uint32_t at : starts) {
      const auto t = Clock::now();
      sum += cursor.WordAt(at).Start;
      worst = std::max(worst, Micros(Clock::now() - t));
    }
    const double total = Micros(Clock::now() - begin);
    const auto t = Clock::now();
    cursor.Reset(text);  // a new reading
    sum += cursor.WordAt(0).Length;
    const double restart = Micros(Clock::now() - t);
    std::printf(
        "text %9zu bytes, %8zu words: %.3f us a word on average, %.1f us the slowest, new reading %.3f us "
        "(checksum %lld)\n",
        bytes, starts.size(), total / static_cast<double>(starts.size()), worst, restart, sum);
  }
}

TEST(FollowBench, SelectingAWordInALongTextPage) {
  TMemo memo(nullptr);
  memo.SetScrollBars(TScrollStyle::ssBoth);
  const std::vector<std::string> lines = MakeLines(std::size_t{10} << 20);
  auto t = Clock::now();
  memo.Lines().SetLines(lines);
  TReadingCursor cursor;
  const SharedText text = Joined(lines);
  cursor.Reset(text);
  // The page takes a long text in steps; wait until its end is there.
  const int end = cursor.PositionOf(static_cast<std::uint32_t>(text->size()));
  testing_support::WaitUntil(
      [&] {
        memo.SetSelStart(end);
        return memo.SelStart() == end;
      },
      std::chrono::seconds(60));
  std::printf("10 MB text page filled in %.0f ms (not part of following)\n", Micros(Clock::now() - t) / 1000);
  cursor.Reset(text);
  const std::vector<std::uint32_t> starts = WordStarts(lines);
  for (const auto& [name, from] :
       {std::pair{"near the start", std::size_t{0}}, {"near the end", starts.size() - 200}}) {
    cursor.WordAt(starts[from]);  // the cursor's walk is measured above
    double worst = 0, total = 0;
    for (std::size_t i = from; i < from + 100; ++i) {
      const TMemoRange word = cursor.WordAt(starts[i]);
      t = Clock::now();
      memo.SetSelStart(word.Start);
      memo.SetSelLength(word.Length);
      memo.ScrollCaret();
      const double us = Micros(Clock::now() - t);
      total += us;
      worst = std::max(worst, us);
    }
    std::printf("select and scroll %s (page not on screen): %.1f us a word on average, %.1f us the slowest\n", name,
                total / 100, worst);
  }
}

}  // namespace
