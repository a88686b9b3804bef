// The keys dialog on a Wayland desktop without a shortcuts portal, where the
// program's own keys are taken through XWayland and so work only while an X
// program's window has the focus: the dialog says so and gives the commands
// for the desktop's own shortcut settings. On GNOME it writes them as GNOME
// custom shortcuts when asked (read back with the real gsettings, its store a
// key file of the test's own) and never changes a shortcut of the user's own.
#include <gtest/gtest.h>

#include <string>

#include "app/KeysOptions.h"
#include "app/Unit1.h"
#include "platform/files/executable.h"
#include "tests/support/program_desktop.h"
#include "tests/support/reader_window.h"
#include "tests/support/testing.h"

using testing_support::Capture;
using testing_support::ScopedEnv;
using testing_support::TempDir;

namespace {

const std::string kFolder = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/";

class KeysOnWayland : public ::testing::Test, public testing_support::ReaderWindowHost {
 protected:
  void SetUp() override { ASSERT_TRUE(testing_support::HasDisplay()) << "run inside scripts/desktop-env.sh"; }
  void TearDown() override { CloseWindow(); }

  TKeysDialog* OpenDialog() {
    OpenWindow(Placement::kHidden);
    form->KeysButtonClick(form->KeysButton);
    return form->KeysDialog();
  }

  // gsettings with the test's own store.
  std::string Gsettings(const std::string& arguments) {
    std::string value = Capture("XDG_CONFIG_HOME='" + config.path() + "' GSETTINGS_BACKEND=keyfile gsettings " + arguments);
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }
  std::string Entry(const std::string& name, const std::string& key) {
    return Gsettings("get org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:" + kFolder + name + "/ " + key);
  }
  void SetEntry(const std::string& name, const std::string& key, const std::string& value) {
    Gsettings("set org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:" + kFolder + name + "/ " + key + " \"" +
              value + "\"");
  }
  std::string List() { return Gsettings("get org.gnome.settings-daemon.plugins.media-keys custom-keybindings"); }

  TempDir runtime, config;
  ScopedEnv runtimeDir{"XDG_RUNTIME_DIR", runtime.path().c_str()};
  // No session bus, so no portal: the keys go through the X server.
  ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"};
  ScopedEnv wayland{"WAYLAND_DISPLAY", "quilltalk-test-no-compositor"};
  ScopedEnv store{"GSETTINGS_BACKEND", "keyfile"};
  ScopedEnv configHome{"XDG_CONFIG_HOME", config.path().c_str()};
};

TEST_F(KeysOnWayland, TheDialogSaysWhereTheKeysWorkAndGivesTheCommands) {
  ScopedEnv desktop("XDG_CURRENT_DESKTOP", "sway");
  TKeysDialog* dialog = OpenDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_NE(dialog->Note->Caption().find("X のプログラムのウィンドウが前面にあるときだけ"), std::string::npos)
      << dialog->Note->Caption();
  ASSERT_NE(dialog->Commands, nullptr);
  for (const char* action : {"--read-selection", "--stop", "--pause", "--toggle-clipboard"})
    EXPECT_NE(dialog->Commands->Caption().find(platform::ExecutablePath() + "' " + action), std::string::npos)
        << action << " in " << dialog->Commands->Caption();
  // Not GNOME: nothing is offered to write.
  EXPECT_EQ(dialog->DesktopShortcuts, nullptr);
}

TEST_F(KeysOnWayland, OnGnomeTheCommandsBecomeShortcutsAndTheUsersOwnStayAsTheyAre) {
  ScopedEnv desktop("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
  // A shortcut of the user's own, on the stop key (as GTK may spell it).
  Gsettings("set org.gnome.settings-daemon.plugins.media-keys custom-keybindings \"['" + kFolder + "custom0/']\"");
  SetEntry("custom0", "name", "mine");
  SetEntry("custom0", "command", "my-program");
  SetEntry("custom0", "binding", "<Primary><Alt>S");
  ASSERT_EQ(Entry("custom0", "binding"), "'<Primary><Alt>S'") << "gsettings does not write the test's store";

  TKeysDialog* dialog = OpenDialog();
  ASSERT_NE(dialog, nullptr);
  ASSERT_NE(dialog->DesktopShortcuts, nullptr) << "nothing offered on GNOME";
  EXPECT_FALSE(dialog->RemoveShortcuts->Enabled()) << "nothing to remove yet";
  // Nothing is written before the user asks.
  EXPECT_EQ(List(), "['" + kFolder + "custom0/']");

  dialog->DesktopShortcuts->OnClick(dialog->DesktopShortcuts);
  EXPECT_EQ(List(), "['" + kFolder + "custom0/', '" + kFolder + "quilltalk-read-selection/', '" + kFolder +
                        "quilltalk-stop/', '" + kFolder + "quilltalk-pause/', '" + kFolder +
                        "quilltalk-toggle-clipboard/']");
  EXPECT_EQ(Entry("quilltalk-read-selection", "binding"), "'<Control><Alt>r'");
  EXPECT_EQ(Entry("quilltalk-pause", "binding"), "'<Control><Alt>p'");
  EXPECT_EQ(Entry("quilltalk-stop", "binding"), "''") << "the user's own shortcut has that key";
  EXPECT_EQ(Entry("quilltalk-stop", "name"), "'Quilltalk: 停止'");
  EXPECT_NE(dialog->Note->Caption().find("Ctrl+Alt+S"), std::string::npos) << dialog->Note->Caption();
  EXPECT_EQ(Entry("custom0", "binding"), "'<Primary><Alt>S'");
  EXPECT_EQ(Entry("custom0", "command"), "'my-program'");
  EXPECT_TRUE(dialog->RemoveShortcuts->Enabled());

  // The desktop runs the command as GLib splits it: this program, then the
  // action, whatever its folder is called.
  {
    const std::string odd = dir.file("it's a \"$(folder)\"/quilltalk");
    platform::ScopedExecutablePath elsewhere(odd);
    dialog->DesktopShortcuts->OnClick(dialog->DesktopShortcuts);
    testing_support::WriteFile(dir.file("command"), Entry("quilltalk-read-selection", "command"));
    EXPECT_EQ(Capture("/usr/bin/python3 -c 'import sys; from gi.repository import GLib; "
                      "argv = GLib.shell_parse_argv(GLib.Variant.parse(None, open(sys.argv[1]).read()).get_string())[1]; "
                      "print(chr(10).join(argv))' '" +
                      dir.file("command") + "'"),
              odd + "\n--read-selection\n")
        << testing_support::ReadFile(dir.file("command"));
  }

  // A key changed in the dialog follows into the desktop's shortcut.
  dialog->SetKey(0, "Ctrl+Alt+X");
  EXPECT_EQ(Entry("quilltalk-read-selection", "binding"), "'<Control><Alt>x'");

  dialog->RemoveShortcuts->OnClick(dialog->RemoveShortcuts);
  EXPECT_EQ(List(), "['" + kFolder + "custom0/']");
  EXPECT_EQ(Entry("quilltalk-read-selection", "command"), "''");
  EXPECT_EQ(Entry("custom0", "binding"), "'<Primary><Alt>S'");
  EXPECT_FALSE(dialog->RemoveShortcuts->Enabled());
}

}  // namespace
