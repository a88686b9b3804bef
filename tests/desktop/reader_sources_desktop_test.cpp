// The reader window's clipboard and drop sources on a real desktop: another
// program copies text or drags files, and the window reads them aloud (heard
// on the test sink's monitor).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "platform/files/executable.h"
#include "tests/support/encodings.h"
#include "tests/support/process.h"
#include "tests/support/reader_window.h"
#include "tests/support/scoped_reporter.h"
#include "tests/support/sink_recorder.h"
#include "tests/support/testing.h"

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::Encode;
using testing_support::HoldsFor;
using testing_support::Pump;
using testing_support::RunShell;
using testing_support::TempDir;
using testing_support::WaitUntil;

namespace {

// Louder than a faint hiss: something was read aloud.
constexpr int kHeard = 1000;

class ReaderSources : public ::testing::Test, public testing_support::ReaderWindowHost {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing_support::HasDisplay()) << "run inside scripts/desktop-env.sh";
    ASSERT_NE(std::getenv("QUILLTALK_TEST_SINK"), nullptr) << "run inside scripts/desktop-env.sh";
    OpenWindow(Placement::kShownAtTopLeft);
  }
  void TearDown() override {
    CloseWindow();
    EXPECT_TRUE(boxes.empty()) << boxes.front();
  }

  std::string TextPage() { return form->TextPad->Lines().Text(); }
  void Copy(const std::string& text) {
    const std::string file = dir.file("copy.txt");
    std::ofstream(file, std::ios::binary) << text;
    ASSERT_EQ(RunShell("xclip -selection clipboard -i '" + file + "' >/dev/null 2>&1"), 0);
  }
};

TEST_F(ReaderSources, CopiedTextIsReadAloudPicturesAndTheSwitchLeaveItAlone) {
  {
    testing_support::SinkRecorder listener;
    Copy("Copied from another program.");
    ASSERT_TRUE(WaitUntil([&] { return TextPage() == "Copied from another program.\r\n"; }, 5s));
    EXPECT_TRUE(form->Button4->Enabled()) << "reading";
    EXPECT_TRUE(listener.WaitUntilHeard(5s, kHeard));
  }
  form->Button4Click(form.get());

  const std::string png = dir.file("p.png");
  ASSERT_EQ(RunShell("convert -size 4x4 xc:red '" + png + "'"), 0);
  ASSERT_EQ(RunShell("xclip -selection clipboard -t image/png -i '" + png + "' >/dev/null 2>&1"), 0);
  EXPECT_TRUE(HoldsFor([&] { return TextPage() == "Copied from another program.\r\n"; }, 500ms))
      << "a picture is read: " << TextPage();

  form->popSEn->Checked = true;
  Copy("Not to be read.");
  EXPECT_TRUE(HoldsFor([&] { return TextPage() == "Copied from another program.\r\n"; }, 500ms))
      << "read while clipboard reading is off: " << TextPage();

  form->popSEn->Checked = false;
  Copy("Read again.");
  EXPECT_TRUE(WaitUntil([&] { return TextPage() == "Read again.\r\n"; }, 5s));
}

TEST_F(ReaderSources, OfThreeDroppedFilesTheFirstTextFileIsRead) {
  std::vector<std::string> files;
  for (const char* name : {"a.bmp", "b.TXT", "c.txt"}) {
    files.push_back(dir.file(name));
    std::ofstream(files.back()) << "This is " << name << "\n";
  }
  testing_support::SinkRecorder listener;
  const std::string dropped = testing_support::DragFiles(QUILLTALK_BINARY_DIR "/tests/drag_source", files, 100 + 200,
                                                         100 + 60, [&] { return TextPage() == "This is b.TXT\r\n"; });
  ASSERT_EQ(dropped, "dropped");
  EXPECT_EQ(TextPage(), "This is b.TXT\r\n");
  EXPECT_TRUE(listener.WaitUntilHeard(5s, kHeard));
}

// One short Japanese text with its three kinds of line end.
const std::string kJapanese = "今日は良い天気です。\r\nこれはテストの文章です。\n明日も晴れるでしょう。\r";

// Every row's text is judged on the page, and its reading is heard to start;
// the UTF-8 row is listened to to its end (the same text makes the same
// sound, so the other rows need not be).
TEST_F(ReaderSources, DroppedFilesOfEveryEncodingReachThePageAsTheSameText) {
  using Clock = testing_support::SinkRecorder::Clock;
  // The voice's fastest speed: the file is still read whole, in a third of
  // the time.
  form->SpeedBar->SetPosition(form->SpeedBar->Max());
  ASSERT_GE(form->SpeedBar->Position(), 400);
  testing_support::SinkRecorder recorder;
  ASSERT_TRUE(recorder.WaitUntilRecording());
  Pump(2s);  // the null sink runs at low latency only after a while
  bool listened = false;
  for (const auto& f : testing_support::EveryJapaneseEncoding(kJapanese)) {
    SCOPED_TRACE(f.name);
    testing_support::WriteFile(dir.file(f.fileName), f.bytes);
    form->TextPad->Lines().Clear();
    // The last reading's sound has died away before this one is timed.
    ASSERT_TRUE(WaitUntil([&] { return !recorder.FirstSoundAfter(Clock::now() - 300ms).has_value(); }, 10s));
    const auto start = Clock::now();
    ASSERT_EQ(testing_support::DragFiles(QUILLTALK_BINARY_DIR "/tests/drag_source", {dir.file(f.fileName)}, 300, 160,
                                         [&] { return !TextPage().empty(); }),
              "dropped");
    EXPECT_EQ(TextPage(), "今日は良い天気です。\r\nこれはテストの文章です。\r\n明日も晴れるでしょう。\r\n");
    ASSERT_TRUE(recorder.WaitUntilHeard(start, 10s)) << "nothing was heard";
    if (!listened) {
      listened = true;
      ASSERT_TRUE(WaitUntil([&] { return !form->Button4->Enabled(); }, 30s)) << "the reading did not end";
      const auto ended = Clock::now();
      ASSERT_TRUE(recorder.WaitUntilRecordedTo(ended));
      EXPECT_GT(recorder.SoundSecondsBetween(start, ended), 1.0) << "the text was hardly heard";
    } else {
      form->Button4Click(form.get());
      ASSERT_TRUE(WaitUntil([&] { return !form->Button4->Enabled(); }, 10s)) << "the reading did not stop";
    }
  }
}

TEST_F(ReaderSources, ADroppedFileIsReadWhateverTheLengthOfItsName) {
  // Over 300 bytes of Japanese folder names: longer than the old 254-byte buffer.
  std::string folder = dir.path();
  for (int i = 0; i < 6; ++i) {
    folder += "/日本語のとても長いフォルダの名前です";
    ASSERT_EQ(RunShell("mkdir '" + folder + "'"), 0);
  }
  const std::string name = folder + "/読み上げる文章.txt";
  ASSERT_GT(name.size(), 300u);
  testing_support::WriteFile(name, Encode("長い名前のファイルです。\n", "CP932"));
  testing_support::SinkRecorder listener;
  ASSERT_EQ(testing_support::DragFiles(QUILLTALK_BINARY_DIR "/tests/drag_source", {name}, 300, 160,
                                       [&] { return !TextPage().empty(); }),
            "dropped");
  EXPECT_EQ(TextPage(), "長い名前のファイルです。\r\n");
  EXPECT_TRUE(listener.WaitUntilHeard(5s, kHeard));
}

// Names are the file system's bytes: a dropped name in any script, with
// spaces, or not UTF-8 at all (Shift-JIS and Latin-1 bytes) is read.
TEST_F(ReaderSources, ADroppedFileIsReadWhateverTheScriptOfItsName) {
  for (const std::string name : {"朗読 本.txt", "café naïve.txt", "\x96\x7b shift-jis.txt", "\xe9t\xe9.txt"}) {
    SCOPED_TRACE(::testing::PrintToString(name));
    testing_support::WriteFile(dir.file(name), "Read.\n");
    form->TextPad->Lines().Clear();
    ASSERT_EQ(testing_support::DragFiles(QUILLTALK_BINARY_DIR "/tests/drag_source", {dir.file(name)}, 300, 160,
                                         [&] { return !TextPage().empty(); }),
              "dropped");
    EXPECT_EQ(TextPage(), "Read.\r\n");
    ASSERT_TRUE(WaitUntil([&] { return !form->Button4->Enabled(); }, 30s)) << "the reading did not end";
  }
}

TEST_F(ReaderSources, DroppedFilesThatAreNoTextGiveAnErrorAndReadNothing) {
  ASSERT_EQ(RunShell("mkdir '" + dir.file("folder.txt") + "' && mkfifo '" + dir.file("pipe.txt") + "'"), 0);
  testing_support::WriteFile(dir.file("binary.txt"), std::string("GIF89a\x01\0\x01\0\0\0\0;", 14));
  const struct {
    const char* name;
    const char* message;
  } rows[] = {
      {"folder.txt", "を開けません（フォルダーです）"},
      {"pipe.txt", "を開けません（通常のファイルではありません）"},
      {"binary.txt", "はテキストファイルではありません"},
  };
  testing_support::ScopedReporter errors;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    form->TextPad->Lines().SetText("kept");
    errors.messages.clear();
    ASSERT_EQ(testing_support::DragFiles(QUILLTALK_BINARY_DIR "/tests/drag_source", {dir.file(row.name)}, 300, 160,
                                         [&] { return !errors.messages.empty(); }),
              "dropped");
    ASSERT_EQ(errors.messages.size(), 1u);
    EXPECT_NE(errors.messages[0].find(dir.file(row.name)), std::string::npos) << errors.messages[0];
    EXPECT_NE(errors.messages[0].find(row.message), std::string::npos) << errors.messages[0];
    EXPECT_EQ(TextPage(), "kept\r\n");
    EXPECT_FALSE(form->Button4->Enabled()) << "nothing is read";
  }
}

TEST_F(ReaderSources, ACopyOfFilesInAFileManagerIsNotReadAloud) {
  form->TextPad->Lines().SetText("kept");
  testing_support::SinkRecorder listener;
  // A file manager offers the copied files' paths as text besides the list of files.
  ChildProcess fileManager({QUILLTALK_BINARY_DIR "/tests/clip_owner", "files", "0", dir.file("notes.txt")});
  ASSERT_TRUE(fileManager.WaitForOutput("owned", 5s));
  EXPECT_FALSE(listener.WaitUntilHeard(2s, kHeard));
  EXPECT_EQ(TextPage(), "kept\r\n");
}

}  // namespace
