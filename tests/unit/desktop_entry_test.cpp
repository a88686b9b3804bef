// The desktop entry that installs the program in menus and file managers, the
// icon it names, the AppStream metainfo that software centres show, and where
// the install rules put them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "tests/support/testing.h"

namespace {

const std::string kSource = QUILLTALK_SOURCE_DIR;
const std::string kEntry = kSource + "/data/io.github.quilltalk.Quilltalk.desktop";

std::string Capture(const std::string& command, int* status) {
  std::string out;
  std::FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  *status = ::pclose(p);
  return out;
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
