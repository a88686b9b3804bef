// Keys as the settings file and the keys dialog write them: each is read as
// one key combination and written back the one way, and only a combination
// with Ctrl, Alt or Super may be taken from the whole desktop.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/keys/global_keys.h"

namespace {

TEST(KeyText, ReadsOneCombinationAndWritesItTheOneWay) {
  struct Row {
    const char* text;
    std::optional<std::string> normal;  // nothing: no key
    bool command;                       // holds Ctrl, Alt or Super
  } rows[] = {
      {"Ctrl+Alt+R", "Ctrl+Alt+R", true},
      {"ctrl+alt+r", "Ctrl+Alt+R", true},
      {" Alt+Ctrl+R ", "Ctrl+Alt+R", true},
      {"Super+F9", "Meta+F9", true},
      {"Shift+Meta+Space", "Meta+Shift+Space", true},
      {"Alt+F1", "Alt+F1", true},
      {"Shift+F5", "Shift+F5", false},
      {"R", "R", false},
      {"", "", false},
      {"Ctrl+Bogus+P", std::nullopt, false},
      {"Ctrl+A, Ctrl+B", std::nullopt, false},
      {"Ctrl+Alt", std::nullopt, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(platform::keys::NormalKeyText(r.text), r.normal);
    EXPECT_EQ(platform::keys::HasCommandModifier(r.text), r.command);
  }
}

}  // namespace
