// The desktop entry that installs the program in menus and file managers, and
// the icon it names.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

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
                                       "/data/" + keys["Icon"] + ".png' null:",
                                   &status);
  EXPECT_EQ(status, 0) << diff;
  EXPECT_EQ(diff, "0");
}

}  // namespace
