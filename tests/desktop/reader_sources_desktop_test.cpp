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
#include "platform/testing/process.h"
#include "platform/testing/testing.h"

using namespace std::chrono_literals;
using platform::testing::ChildProcess;
using platform::testing::Pump;
using platform::testing::RunShell;
using platform::testing::TempDir;
using platform::testing::WaitUntil;

namespace {

// Listens to the test sink while it lives.
class Listener {
 public:
  Listener()
      : parec_({"parec", "--latency-msec=10", "-d", std::string(std::getenv("QUILLTALK_TEST_SINK")) + ".monitor",
                "--format=s16le", "--rate=22050", "--channels=1"}) {}
  // Runs the event loop until something louder than a faint hiss was heard.
  bool HeardSomething(std::chrono::milliseconds timeout) {
    return WaitUntil(
        [&] {
          const std::string& raw = parec_.output();
          for (std::size_t i = checked_; i + 1 < raw.size(); i += 2) {
            const auto sample = static_cast<std::int16_t>(static_cast<unsigned char>(raw[i]) |
                                                          (static_cast<unsigned char>(raw[i + 1]) << 8));
            if (sample > 1000 || sample < -1000) return true;
          }
          checked_ = raw.size() & ~std::size_t{1};
          return false;
        },
        timeout);
  }

 private:
  ChildProcess parec_;
  std::size_t checked_ = 0;
};

class ReaderSources : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::testing::HasDisplay()) << "run inside scripts/desktop-env.sh";
    ASSERT_NE(std::getenv("QUILLTALK_TEST_SINK"), nullptr) << "run inside scripts/desktop-env.sh";
    ReaderSettings = {};
    previousBox_ = platform::forms::SetMessageBoxFunction(
        [this](const std::string&, const std::string& text, bool) { boxes.push_back(text); });
    form.reset(new TForm1(Application));
    Form1 = form.get();
    form->SetLeft(100);
    form->SetTop(100);
    form->Show();
    Pump(300ms);
  }
  void TearDown() override {
    form.reset();
    Form1 = nullptr;
    platform::forms::SetMessageBoxFunction(previousBox_);
    EXPECT_TRUE(boxes.empty()) << boxes.front();
  }

  std::string TextPage() { return form->TextPad->Lines().Text(); }
  void Copy(const std::string& text) {
    const std::string file = dir.file("copy.txt");
    std::ofstream(file, std::ios::binary) << text;
    ASSERT_EQ(RunShell("xclip -selection clipboard -i '" + file + "' >/dev/null 2>&1"), 0);
  }

  TempDir dir;
  platform::ScopedExecutablePath exe{dir.file("quilltalk")};
  std::unique_ptr<TForm1> form;
  std::vector<std::string> boxes;

 private:
  platform::forms::MessageBoxFunction previousBox_;
};

TEST_F(ReaderSources, CopiedTextIsReadAloudPicturesAndTheSwitchLeaveItAlone) {
  {
    Listener listener;
    Copy("Copied from another program.");
    ASSERT_TRUE(WaitUntil([&] { return TextPage() == "Copied from another program.\r\n"; }, 5s));
    EXPECT_TRUE(form->Button4->Enabled()) << "reading";
    EXPECT_TRUE(listener.HeardSomething(5s));
  }
  form->Button4Click(form.get());

  const std::string png = dir.file("p.png");
  ASSERT_EQ(RunShell("convert -size 4x4 xc:red '" + png + "'"), 0);
  ASSERT_EQ(RunShell("xclip -selection clipboard -t image/png -i '" + png + "' >/dev/null 2>&1"), 0);
  Pump(500ms);
  EXPECT_EQ(TextPage(), "Copied from another program.\r\n") << "a picture is not read";

  form->popSEn->Checked = true;
  Copy("Not to be read.");
  Pump(500ms);
  EXPECT_EQ(TextPage(), "Copied from another program.\r\n") << "clipboard reading is off";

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
  Listener listener;
  const std::string dropped = platform::testing::DragFiles(QUILLTALK_BINARY_DIR "/tests/drag_source", files, 100 + 200,
                                                           100 + 60, [&] { return TextPage() == "This is b.TXT\r\n"; });
  ASSERT_EQ(dropped, "dropped");
  EXPECT_EQ(TextPage(), "This is b.TXT\r\n");
  EXPECT_TRUE(listener.HeardSomething(5s));
}

}  // namespace
