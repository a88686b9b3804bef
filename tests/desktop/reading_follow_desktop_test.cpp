// Following the reading on a real desktop: the real engine reads the text page
// to the test sink, and the word it reports is the one selected there; a
// click of the user's own ends the following.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "platform/files/executable.h"
#include "speech/mSpeech.h"
#include "tests/support/process.h"
#include "tests/support/reader_window.h"
#include "tests/support/testing.h"

using namespace std::chrono_literals;
using testing_support::HoldsFor;
using testing_support::Pump;
using testing_support::RunShell;
using testing_support::TempDir;
using testing_support::WaitUntil;

namespace {

// What the text page should select for the engine's byte offset, worked out
// from the whole text each time: the position (UTF-16 code units, CR LF as
// one line break) and the text from there to the line's end.
struct Expected {
  int start = 0;
  std::string rest;  // the rest of the line from the word on
};

int Units(const std::string& s, std::size_t bytes) {
  int units = 0;
  for (std::size_t i = 0; i < bytes; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) ++units;
    if (b >= 0xF0) ++units;
  }
  return units;
}

Expected ExpectedAt(const std::vector<std::string>& lines, std::uint32_t offset) {
  std::size_t byte = 0;
  int position = 0;
  for (const std::string& line : lines) {
    if (offset < byte + line.size() + 2) {
      const std::size_t column = std::min<std::size_t>(offset - byte, line.size());
      return {position + Units(line, column), line.substr(column)};
    }
    byte += line.size() + 2;
    position += Units(line, line.size()) + 1;
  }
  return {std::max(0, position - 1), ""};
}

bool IsBreak(const std::string& s, std::size_t i) {
  static const std::string ascii = " \t,.;:!?\"()";
  if (ascii.find(s[i]) != std::string::npos) return true;
  for (const char* mark : {"、", "。", "「", "」", "　"})
    if (s.compare(i, std::string(mark).size(), mark) == 0) return true;
  return false;
}

class FollowOnDesktop : public ::testing::Test, public testing_support::ReaderWindowHost {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing_support::HasDisplay()) << "run inside scripts/desktop-env.sh";
    ASSERT_NE(std::getenv("QUILLTALK_TEST_SINK"), nullptr) << "run inside scripts/desktop-env.sh";
    OpenWindow(Placement::kShownAtTopLeft);
    form->PageControl1->SetActivePage(form->TabSheet4);
  }
  void TearDown() override {
    CloseWindow();
    EXPECT_TRUE(boxes.empty()) << boxes.front();
  }

  // Selects the first voice whose name holds `name`.
  void UseVoice(const std::string& name) {
    TStrings& items = form->lbEngines->Items();
    int index = -1;
    for (int i = 0; i < items.Count() && index < 0; ++i)
      if (items.Get(i).find(name) != std::string::npos) index = i;
    ASSERT_GE(index, 0) << "no voice " << name;
    form->lbEngines->SetItemIndex(index);
    form->lbEnginesClick(form->lbEngines);
  }

  bool Reading() { return form->Button4->Enabled(); }

  platform::forms::ScopedCommandLine noParameters{{}};  // not the test's own arguments
};

TEST_F(FollowOnDesktop, TheSelectionIsTheWordTheEngineReports) {
  const struct {
    const char* what;
    const char* voice;
    std::vector<std::string> lines;
    bool blanksBetweenWords;
  } readings[] = {
      {"English lines",
       "English",
       {"The quick brown fox jumps over the lazy dog.", "", "A second line, with a comma.", "Third and last."},
       true},
      {"Japanese lines", "Japanese", {"今日は良い天気です。", "日本語の文章を、読み上げます。", "最後の行"}, false},
  };
  for (const auto& r : readings) {
    SCOPED_TRACE(r.what);
    UseVoice(r.voice);
    form->TextPad->Lines().SetLines(r.lines);
    const std::uint32_t before = form->Speech()->WordPosition();  // the last reading's
    form->Button2Click(form->Button2);
    ASSERT_TRUE(Reading());

    // Sampled between the event loop's turns: every word the engine reports
    // must be seen selected, and every selection seen must be the word of one
    // that was reported (or the reading's first word, shown at its start).
    std::set<std::uint32_t> reported, shown;
    std::vector<std::string> wrong;
    bool started = false;
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (Reading() && std::chrono::steady_clock::now() < until) {
      Pump(10ms);
      const std::uint32_t at = form->Speech()->WordPosition();
      if (!started && at == before) continue;  // no word of this reading yet
      started = true;
      reported.insert(at);
      const Expected e = ExpectedAt(r.lines, at);
      const std::string selected = form->TextPad->SelText();
      if (form->TextPad->SelStart() != e.start) continue;  // not ticked since the last word
      shown.insert(at);
      // The word runs from the reported offset to a blank or a mark, within
      // its line.
      const bool prefix = !selected.empty() && e.rest.compare(0, selected.size(), selected) == 0;
      const std::size_t end = selected.size();
      const bool ends = end == e.rest.size() || IsBreak(e.rest, end) || !r.blanksBetweenWords;
      bool inside = true;
      for (std::size_t i = 0; i < selected.size(); ++i) inside = inside && !IsBreak(selected, i);
      if (!prefix || !ends || !inside) wrong.push_back(std::to_string(at) + ": \"" + selected + "\"");
    }
    ASSERT_FALSE(Reading()) << "the reading did not end";
    EXPECT_TRUE(wrong.empty()) << wrong.front();
    EXPECT_GE(reported.size(), 6u) << "few words reported";
    // A short word ("a") can pass between two samples of a busy machine; the
    // words seen selected must still be nearly all of them.
    std::string missed;
    for (std::uint32_t at : reported)
      if (!shown.count(at)) missed += " " + std::to_string(at);
    EXPECT_GE(shown.size() * 5, reported.size() * 4) << "words never seen selected:" << missed;

    // The reading is over: the selection stays on its last word.
    const Expected last = ExpectedAt(r.lines, form->Speech()->WordPosition());
    auto onLast = [&] { return form->TextPad->SelStart() == last.start && form->TextPad->SelLength() > 0; };
    EXPECT_TRUE(WaitUntil(onLast, 2s) && HoldsFor(onLast, 300ms))
        << form->TextPad->SelStart() << "+" << form->TextPad->SelLength() << " against " << last.start;
  }
}

TEST_F(FollowOnDesktop, AClickOfTheUsersEndsTheFollowing) {
  UseVoice("English");
  form->SpeedBar->SetPosition(form->SpeedBar->Min());
  std::vector<std::string> lines;
  for (int i = 0; i < 20; ++i) lines.push_back("Line " + std::to_string(i) + " of a long text read slowly.");
  form->TextPad->Lines().SetLines(lines);
  form->Button2Click(form->Button2);
  // Until the voice is past the first word (a word is selected: before the
  // first sound the caret still stands where the text put it).
  ASSERT_TRUE(WaitUntil([&] { return form->TextPad->SelStart() > 0 && form->TextPad->SelLength() > 0; }, 20s));
  if (const char* keep = std::getenv("QUILLTALK_SCREENSHOT_DIR")) {
    // The README's picture of a reading in progress.
    const std::string shot = std::string(keep) + "/reading.png";
    EXPECT_EQ(RunShell("import -window root -crop 308x264+" + std::to_string(form->Left()) + "+" +
                       std::to_string(form->Top()) + " +repage '" + shot + "'"),
              0);
  }

  // A click in the text page, through the X server: the memo stands at 2, 14
  // in its frame, which fills the page under the tabs.
  const int x = form->Left() + 4 + 2 + 40, y = form->Top() + 25 + 14 + 40;
  ASSERT_EQ(RunShell("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1"), 0);
  ASSERT_TRUE(WaitUntil([&] { return form->TextPad->SelLength() == 0; }, 5s)) << "the click took the selection";
  const int caret = form->TextPad->SelStart();
  const std::uint32_t wordAtClick = form->Speech()->WordPosition();

  ASSERT_TRUE(WaitUntil([&] { return form->Speech()->WordPosition() != wordAtClick; }, 20s)) << "reading goes on";
  EXPECT_TRUE(HoldsFor([&] { return form->TextPad->SelStart() == caret && form->TextPad->SelLength() == 0; }, 300ms))
      << form->TextPad->SelStart() << "+" << form->TextPad->SelLength() << " against the caret at " << caret;
  form->Button4Click(form->Button4);
  ASSERT_TRUE(WaitUntil([&] { return !Reading(); }, 10s));
  EXPECT_EQ(form->TextPad->SelStart(), caret) << "nor at the end";
}

}  // namespace
