// The reader window on a real X server: the About page's links reach the
// desktop's opener, and every page is drawn (the README's screenshots come from
// here: set QUILLTALK_SCREENSHOT_DIR to keep them).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app/Unit1.h"
#include "platform/files/executable.h"
#include "tests/support/process.h"
#include "tests/support/reader_window.h"
#include "tests/support/testing.h"

using namespace std::chrono_literals;
using testing_support::Capture;
using testing_support::Pump;
using testing_support::ReadFile;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::WaitUntil;

namespace {

class ReaderWindowOnDesktop : public ::testing::Test, public testing_support::ReaderWindowHost {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing_support::HasDisplay()) << "run inside scripts/desktop-env.sh";
    OpenWindow(Placement::kAsMade);
  }
  void TearDown() override { CloseWindow(); }
};

TEST_F(ReaderWindowOnDesktop, AboutLinksOpenTheSiteAndANewMail) {
  // A stand-in for the desktop's opener that notes what it was asked to open.
  TempDir bin;
  const std::string log = bin.file("opened.log");
  {
    std::ofstream script(bin.file("xdg-open"));
    script << "#!/bin/sh\necho \"$@\" >> '" << log << "'\n";
  }
  std::filesystem::permissions(bin.file("xdg-open"), std::filesystem::perms::owner_all);
  const std::string path = bin.path() + ":" + std::getenv("PATH");
  ScopedEnv pathEnv("PATH", path.c_str());
  ScopedEnv browser("BROWSER", nullptr);
  ScopedEnv desktop("XDG_CURRENT_DESKTOP", nullptr);

  form->Label5Click(form->Label5);
  form->Label6Click(form->Label6);
  // Two openers of their own, which may end in either order.
  ASSERT_TRUE(WaitUntil(
      [&] {
        const std::string opened = ReadFile(log);
        return opened.find("mailto:") != std::string::npos && opened.find(MakerSite) != std::string::npos;
      },
      5s))
      << ReadFile(log);
  const std::string opened = ReadFile(log);
  EXPECT_NE(opened.find(std::string(MakerSite) + "\n"), std::string::npos) << opened;
  EXPECT_NE(opened.find(std::string("mailto:") + MakerMail + "\n"), std::string::npos) << opened;
}

TEST_F(ReaderWindowOnDesktop, EveryPageIsDrawn) {
  const char* keep = std::getenv("QUILLTALK_SCREENSHOT_DIR");
  form->SetLeft(0);
  form->SetTop(0);
  form->TextPad->Lines().SetText("こんにちは。Quilltalk が読み上げます。\r\nHello from Quilltalk.\r\n");
  const char* names[] = {"settings", "voice", "text", "about", "options"};
  for (int page = 0; page < 5; ++page) {
    SCOPED_TRACE(names[page]);
    form->PageControl1->SetActivePage(form->PageControl1->Pages(page));
    Pump(400ms);
    const std::string shot = dir.file(std::string(names[page]) + ".png");
    ASSERT_EQ(testing_support::RunShell("import -window root -crop 308x264+0+0 +repage " + shot), 0);
    // A drawn page has text, frames and controls: many colours, not a blank.
    const int colours = std::atoi(Capture("identify -format %k " + shot).c_str());
    EXPECT_GT(colours, 8);
    if (keep)
      std::filesystem::copy_file(shot, std::string(keep) + "/" + names[page] + ".png",
                                 std::filesystem::copy_options::overwrite_existing);
  }
}

// A disabled button is drawn greyed, not as an enabled one: Pause and Stop
// before a reading, in the window as the desktop shows it.
TEST_F(ReaderWindowOnDesktop, DisabledButtonsLookDisabled) {
  form->SetLeft(0);
  form->SetTop(0);
  Pump(400ms);
  auto shot = [&](const std::string& name) {
    const std::string file = dir.file(name + ".png");
    // Pause's face, inside its frame.
    EXPECT_EQ(testing_support::RunShell("import -window root -crop 56x17+128+236 +repage " + file), 0);
    return file;
  };
  // The darkest grey in a picture (0 black, 65535 white).
  auto darkest = [](const std::string& file) {
    return std::atoi(Capture("convert " + file + " -colorspace Gray -format %[min] info:").c_str());
  };
  ASSERT_FALSE(form->Button3->Enabled());
  const std::string disabled = shot("disabled");
  form->Button3->SetEnabled(true);
  Pump(400ms);
  const std::string enabled = shot("enabled");
  const int differing = std::atoi(Capture("compare -metric AE " + disabled + " " + enabled + " null: 2>&1").c_str());
  EXPECT_GT(differing, 20) << "Pause is drawn the same enabled and disabled";
  // The enabled caption is the darker one.
  EXPECT_LT(darkest(enabled), darkest(disabled));
}

}  // namespace
