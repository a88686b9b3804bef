// The desktop entry that installs the program in menus and file managers, the
// icon it names, the AppStream metainfo that software centres show, and where
// the install rules put them; the entry that "ログイン時に起動" writes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "platform/files/autostart.h"
#include "tests/support/process.h"
#include "tests/support/testing.h"

namespace {

const std::string kSource = QUILLTALK_SOURCE_DIR;
const std::string kEntry = kSource + "/data/io.github.quilltalk.Quilltalk.desktop";

// What a shell command line writes to its standard output and error.
std::string Capture(const std::string& command, int* status) {
  return testing_support::Capture(command, status, testing_support::Stream::AsOutput());
}

std::map<std::string, std::string> Keys(const std::string& file) {
  std::map<std::string, std::string> keys;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq != std::string::npos && line[0] != '#') keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return keys;
}

TEST(DesktopEntry, PassesTheValidator) {
  int status = -1;
  const std::string out = Capture("desktop-file-validate '" + kEntry + "'", &status);
  EXPECT_EQ(status, 0) << out << "(desktop-file-validate comes with desktop-file-utils: scripts/setup.sh --test)";
  EXPECT_EQ(out, "");
}

TEST(DesktopEntry, StartsTheProgramWithOneFileAndShowsItsIcon) {
  auto keys = Keys(kEntry);
  EXPECT_EQ(keys["Exec"], "quilltalk %f");  // the program reads the first file it is given
  EXPECT_EQ(keys["Icon"], "io.github.quilltalk.Quilltalk");
  EXPECT_EQ(keys["MimeType"], "text/plain;");

  // The installed icon is the program icon the window and the tray show.
  int status = -1;
  const std::string diff = Capture("compare -metric AE '" + kSource + "/app/quilltalk_icon.xpm' '" + kSource +
                                       "/data/icons/hicolor/32x32/apps/" + keys["Icon"] + ".png' null:",
                                   &status);
  EXPECT_EQ(status, 0) << diff;
  EXPECT_EQ(diff, "0");
}

// The start-at-login entry starts the program where it is, whatever its
// folder is called: started through GLib's desktop-entry loader (GNOME's
// autostart), a stand-in of the program in a folder of each shape must run.
// Names that no entry can hold are refused, with the reason, and no entry is
// left.
TEST(AutostartEntry, StartsTheProgramFromAFolderOfAnyNameOrIsRefused) {
  using namespace std::chrono_literals;
  testing_support::TempDir dir;
  testing_support::ScopedEnv config("XDG_CONFIG_HOME", dir.file("config").c_str());
  const std::string entry = platform::AutostartEntryPath();
  ASSERT_EQ(entry, dir.file("config/autostart/io.github.quilltalk.Quilltalk.desktop"));
  const std::string started[] = {"plain",      "with space", "double\"quote",    "it's",           "50%",
                                 "%f%%u",      "cost$HOME",  "back\\slash",      "back\\\"both",   "tab\there",
                                 "back`tick`", "a=b",        "(paren)&;|<>*?#~", "日本語 フォルダ"};
  int n = 0;
  for (const std::string& name : started) {
    SCOPED_TRACE(name);
    // A folder of its own for each, so that a wrong entry cannot start another's.
    const std::string folder = dir.file(std::to_string(n++) + "/" + name);
    std::filesystem::create_directories(folder);
    const std::string program = folder + "/quilltalk";
    // The stand-in leaves a mark beside itself, under the name it ran by.
    testing_support::WriteFile(program, "#!/bin/sh\n: > \"$0.ran\"\n");
    ::chmod(program.c_str(), 0755);
    ASSERT_EQ(platform::SetStartAtLogin(true, program), "");
    ASSERT_TRUE(platform::StartsAtLogin());
    testing_support::ChildProcess gio({"gio", "launch", entry}, {.err = testing_support::Stream::AsOutput()});
    EXPECT_EQ(gio.Wait(10s), 0) << "gio launch refused the entry: " << gio.output() << "\n"
                                << testing_support::ReadFile(entry);
    EXPECT_TRUE(testing_support::WaitUntil([&] { return std::filesystem::exists(program + ".ran"); }, 5s))
        << "the program in that folder did not start; the entry:\n"
        << testing_support::ReadFile(entry);
    ASSERT_EQ(platform::SetStartAtLogin(false, program), "");
  }

  // A line break would start a key of its own (a second Exec); a key file is
  // UTF-8; and a path with % goes through env, which takes "=" for a variable.
  const struct {
    std::string name;
    std::string reason;
  } refused[] = {
      {"x\nExec=/bin/touch PWNED\nY=", "holds a line break or bytes that are not UTF-8"},
      {"carriage\rreturn", "holds a line break or bytes that are not UTF-8"},
      {"latin1 \xE9t\xE9", "holds a line break or bytes that are not UTF-8"},
      {"50%=half", "holds both % and ="},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    const std::string error = platform::SetStartAtLogin(true, dir.file(r.name) + "/quilltalk");
    EXPECT_NE(error.find(r.reason), std::string::npos) << error;
    EXPECT_FALSE(platform::StartsAtLogin());
    EXPECT_FALSE(std::filesystem::exists(entry));
  }
}

// `cmake --install` into a fresh prefix puts every file where the desktop
// looks for it, and the desktop's own validators accept the installed files.
TEST(Install, PutsTheProgramItsEntryIconsAndMetainfoWhereTheDesktopLooks) {
  testing_support::TempDir prefix;
  int status = -1;
  const std::string out =
      Capture("cmake --install '" QUILLTALK_BINARY_DIR "' --prefix '" + prefix.path() + "'", &status);
  ASSERT_EQ(status, 0) << out;
  const std::string share = prefix.path() + "/share";
  const std::string id = "io.github.quilltalk.Quilltalk";
  EXPECT_TRUE(std::filesystem::is_regular_file(prefix.path() + "/bin/quilltalk"));

  const std::string entry = share + "/applications/" + id + ".desktop";
  std::string result = Capture("desktop-file-validate '" + entry + "'", &status);
  EXPECT_EQ(status, 0) << result;
  EXPECT_EQ(result, "");

  const std::string metainfo = share + "/metainfo/" + id + ".metainfo.xml";
  ASSERT_TRUE(std::filesystem::is_regular_file(metainfo));
  result = Capture("appstreamcli validate --no-net '" + metainfo + "'", &status);
  EXPECT_EQ(status, 0) << result << "(appstreamcli comes with appstream: scripts/setup.sh --test)";

  // The icon the entry names, in every size a desktop asks for.
  for (const int size : {16, 32, 48, 64, 128}) {
    const std::string dim = std::to_string(size) + "x" + std::to_string(size);
    const std::string icon = share + "/icons/hicolor/" + dim + "/apps/" + Keys(entry)["Icon"] + ".png";
    EXPECT_EQ(Capture("identify -format '%wx%h' '" + icon + "'", &status), dim) << icon;
  }
  // The scalable one is the same 32 x 32 drawing.
  const std::string svg = share + "/icons/hicolor/scalable/apps/" + id + ".svg";
  EXPECT_NE(Capture("file -b '" + svg + "'", &status).find("SVG Scalable Vector Graphics image"), std::string::npos);
  std::ifstream in(svg);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("viewBox=\"0 0 32 32\""), std::string::npos) << svg;

  // The licence the program has (it links libespeak-ng, GPL-3.0-or-later),
  // said in the metainfo and in the copyright file.
  std::ifstream info(metainfo);
  const std::string xml((std::istreambuf_iterator<char>(info)), std::istreambuf_iterator<char>());
  EXPECT_NE(xml.find("<project_license>GPL-3.0-or-later</project_license>"), std::string::npos);
  std::ifstream copyright(share + "/doc/quilltalk/copyright");
  const std::string notice((std::istreambuf_iterator<char>(copyright)), std::istreambuf_iterator<char>());
  EXPECT_NE(notice.find("License: GPL-3.0-or-later"), std::string::npos) << notice;

  // The manual page reads without warnings and tells every option --help does.
  const std::string page = share + "/man/man1/quilltalk.1.gz";
  ASSERT_TRUE(std::filesystem::is_regular_file(page));
  EXPECT_EQ(Capture("MANWIDTH=80 man --warnings -l '" + page + "' 2>&1 >/dev/null", &status), "");
  const std::string manual = Capture("MANWIDTH=200 man -l '" + page + "' 2>/dev/null", &status);
  EXPECT_EQ(status, 0);
  for (const char* option : {"--output", "--voice", "--list-voices", "--help", "--version", "quilltalk.ini"})
    EXPECT_NE(manual.find(option), std::string::npos) << option;
}

}  // namespace
