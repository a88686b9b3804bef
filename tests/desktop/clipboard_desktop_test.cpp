// The clipboard change detector on a real X server: another program (xclip)
// owns the clipboard, and the detector reports each change.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "components/NkClipDetector.h"
#include "platform/clipboard/clipboard.h"
#include "tests/support/process.h"
#include "tests/support/testing.h"

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::GuiStallMeter;
using testing_support::RunShell;
using testing_support::TempDir;
using testing_support::WaitUntil;

namespace {

struct Seen {
  bool hasText;
  std::string text;
};

class DesktopClipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing_support::HasDisplay()) << "needs the X server of scripts/desktop-env.sh";
    detector.SetOnClipChange([this](TObject*) {
      const bool hasText = Clipboard().HasFormat(CF_TEXT);
      seen.push_back({hasText, hasText ? Clipboard().AsText() : std::string()});
    });
  }

  // Another program puts the file's bytes on the clipboard as `type`.
  void Copy(const std::string& file, const std::string& type = "UTF8_STRING") {
    ASSERT_EQ(RunShell("xclip -selection clipboard -t " + type + " -i '" + file + "' >/dev/null 2>&1"), 0);
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = dir.file(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  bool SeenCount(std::size_t n) {
    return WaitUntil([&] { return seen.size() >= n; }, 5s);
  }

  TempDir dir;
  std::vector<Seen> seen;
  TNkClipDetector detector{nullptr};
};

TEST_F(DesktopClipboard, TextFromAnotherProgramIsReportedAndReadable) {
  const std::string text = "こんにちは、クリップボード。\nSecond line.";
  Copy(Write("t.txt", text));
  ASSERT_TRUE(SeenCount(1));
  EXPECT_TRUE(seen[0].hasText);
  EXPECT_EQ(seen[0].text, text);

  Copy(Write("t2.txt", text));
  ASSERT_TRUE(SeenCount(2)) << "the same text copied again is a change too";
  EXPECT_EQ(seen[1].text, text);
}

// The program that made a copy ends, and another (a clipboard manager, or
// the compositor) offers the very same text a moment later: the same copy,
// not a new one. A copy of that text made afterwards is one again.
TEST_F(DesktopClipboard, TheSameTextKeptByAnotherOwnerWhenItsProgramEndsIsNoNewCopy) {
  const std::string file = Write("kept.txt", "Kept after its program ended.");
  ChildProcess maker({"xclip", "-quiet", "-selection", "clipboard", "-i", file});
  ASSERT_TRUE(SeenCount(1));
  ASSERT_TRUE(seen[0].hasText);
  maker.Signal(SIGTERM);
  ASSERT_TRUE(SeenCount(2)) << "the program's end left the clipboard as it was";
  EXPECT_FALSE(seen[1].hasText);
  ChildProcess keeper({"xclip", "-quiet", "-selection", "clipboard", "-i", file});
  ASSERT_TRUE(WaitUntil([] { return RunShell("timeout 1 xclip -o -selection clipboard >/dev/null 2>&1") == 0; }, 5s));
  EXPECT_TRUE(testing_support::HoldsFor([&] { return seen.size() == 2; }, 1500ms))
      << "the kept text was taken for a new copy";

  Copy(file);
  ASSERT_TRUE(SeenCount(3)) << "the same text copied again is a new copy";
  EXPECT_EQ(seen[2].text, "Kept after its program ended.");
}

TEST_F(DesktopClipboard, APictureIsAChangeWithoutText) {
  const std::string png = dir.file("p.png");
  ASSERT_EQ(RunShell("convert -size 4x4 xc:red '" + png + "'"), 0);
  Copy(png, "image/png");
  ASSERT_TRUE(SeenCount(1));
  EXPECT_FALSE(seen[0].hasText);
}

TEST_F(DesktopClipboard, ThePrimarySelectionIsNotTheClipboard) {
  ASSERT_EQ(RunShell("printf 'selected only' | xclip -selection primary >/dev/null 2>&1"), 0);
  EXPECT_TRUE(testing_support::HoldsFor([&] { return seen.empty(); }, 500ms)) << "the selection was taken for a copy";
}

TEST_F(DesktopClipboard, AHugeTextIsReadWhole) {
  // 64 MB: the whole text arrives, in pieces, while the program keeps running.
  std::string text;
  text.reserve(64u << 20);
  while (text.size() < (64u << 20)) text += "The quick brown fox jumps over the lazy dog. ";
  Copy(Write("huge.txt", text));
  const auto start = std::chrono::steady_clock::now();
  GuiStallMeter stalls;
  ASSERT_TRUE(WaitUntil([&] { return !seen.empty(); }, 60s));
  EXPECT_LT(stalls.Worst(), 1s) << "the GUI thread waited for the pieces";
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  std::printf("64 MB clipboard text reported and read in %lld ms\n", static_cast<long long>(ms.count()));
  EXPECT_TRUE(seen[0].hasText);
  EXPECT_EQ(seen[0].text.size(), text.size());
  EXPECT_TRUE(seen[0].text == text);
}

// Another program that owns the clipboard (tests/helpers/clip_owner).
class ClipOwner {
 public:
  ClipOwner(const std::string& mode, int delayMs, const std::string& text)
      : child_({QUILLTALK_BINARY_DIR "/tests/clip_owner", mode, std::to_string(delayMs), text}) {}
  bool Owns() { return child_.WaitForOutput("owned", 5s); }
  // Once the reader has asked it for the clipboard.
  bool Asked() { return child_.WaitForOutput("asked", 5s); }

 private:
  ChildProcess child_;
};

TEST_F(DesktopClipboard, OwnersThatAnswerLateOrNeverDoNotHoldUpTheGuiThread) {
  GuiStallMeter stalls;
  {
    ClipOwner silent("text", -1, "never given");
    ASSERT_TRUE(silent.Owns());
    ASSERT_TRUE(silent.Asked());
    // A later copy supersedes the read that still waits for an answer.
    Copy(Write("later.txt", "Copied after the silent owner."));
    ASSERT_TRUE(WaitUntil([&] { return !seen.empty() && seen.back().hasText; }, 10s));
    EXPECT_EQ(seen.back().text, "Copied after the silent owner.");
    for (const Seen& s : seen) EXPECT_NE(s.text, "never given");
  }
  seen.clear();
  {
    ClipOwner slow("text", 1500, "slowly given");
    ASSERT_TRUE(slow.Owns());
    ASSERT_TRUE(WaitUntil([&] { return !seen.empty(); }, 15s));
    EXPECT_TRUE(seen.back().hasText);
    EXPECT_EQ(seen.back().text, "slowly given");
  }
  std::printf("the GUI thread was held %lld ms at the most\n", static_cast<long long>(stalls.Worst().count()));
  EXPECT_LT(stalls.Worst(), 1s);
}

// An owner that offers a list of a million kinds of data: the list is cut to
// a few hundred, so the copy after it is read about as soon as any copy.
TEST_F(DesktopClipboard, AnOwnerOfAMillionTargetsHardlyDelaysTheNextCopy) {
  auto timeCopy = [&](const std::string& name, const std::string& text) {
    const auto start = std::chrono::steady_clock::now();
    Copy(Write(name, text));
    EXPECT_TRUE(WaitUntil(
        [&] { return std::any_of(seen.begin(), seen.end(), [&](const Seen& s) { return s.text == text; }); }, 20s))
        << text;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  };
  const auto plain = timeCopy("plain.txt", "an ordinary copy");
  ClipOwner many("manytargets", 0, "offered among a million targets");
  ASSERT_TRUE(many.Owns());
  // The next copy comes while the reader deals with that owner's list (a
  // read superseded before the list arrives never looks at it): once the
  // reader has asked for it, as the list takes the owner a while to send.
  ASSERT_TRUE(many.Asked());
  const auto after = timeCopy("after.txt", "the copy after it");
  std::printf("a copy read in %lld ms; after the owner of a million targets in %lld ms\n",
              static_cast<long long>(plain.count()), static_cast<long long>(after.count()));
  // The figure to watch is the difference (under 200 ms here); the test
  // allows the loaded machine's noise.
  EXPECT_LT(after - plain, std::chrono::milliseconds(1000));
}

TEST_F(DesktopClipboard, CopiedFilesAreNoTextAndABrowsersCopyIs) {
  const struct {
    const char* mode;
    bool hasText;
    std::string text;
  } rows[] = {
      {"files", false, ""},  // a file manager offers the paths as text too
      {"html", true, "日本語のページ"},
      {"text", true, "日本語のテキスト"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mode);
    // The previous owner's end is a change of its own: heard before this row.
    testing_support::Pump(500ms);
    seen.clear();
    ClipOwner owner(row.mode, 0, std::string(row.mode) == "files" ? dir.file("notes.txt") : row.text);
    ASSERT_TRUE(owner.Owns());
    ASSERT_TRUE(SeenCount(1));
    EXPECT_EQ(seen.back().hasText, row.hasText);
    EXPECT_EQ(seen.back().text, row.text);
  }
}

}  // namespace
