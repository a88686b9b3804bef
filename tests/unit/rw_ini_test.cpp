#include "app/Rw_ini.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "app/Unit1.h"
#include "platform/files/executable.h"
#include "platform/files/settings_location.h"
#include "platform/ini/inifiles.h"
#include "platform/speech/user_words.h"
#include "tests/support/testing.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempDir;

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The settings in memory, put back after each test.
class ScopedSettings {
 public:
  ScopedSettings() : saved_(ReaderSettings) {}
  ~ScopedSettings() { ReaderSettings = saved_; }

 private:
  TReaderSettings saved_;
};

TReaderSettings make(std::int32_t top, std::int32_t left, std::int32_t pitch, std::int32_t speed, std::int32_t volume,
                     std::int32_t eng, std::int32_t clipInh) {
  TReaderSettings s;
  s.Top = top, s.Left = left, s.Eng = eng, s.ClipInh = clipInh;
  s.Pitch = VoiceValue(pitch), s.Speed = VoiceValue(speed), s.Volume = VoiceValue(volume);
  return s;
}

void expectSettings(const TReaderSettings& want) {
  EXPECT_EQ(ReaderSettings.Top, want.Top);
  EXPECT_EQ(ReaderSettings.Left, want.Left);
  EXPECT_EQ(ReaderSettings.Pitch, want.Pitch);
  EXPECT_EQ(ReaderSettings.Speed, want.Speed);
  EXPECT_EQ(ReaderSettings.Volume, want.Volume);
  // A file without a voice and one with the first voice both have a 0 here.
  EXPECT_EQ(ReaderSettings.Eng.value_or(0), want.Eng.value_or(0));
  EXPECT_EQ(ReaderSettings.ClipInh, want.ClipInh);
  EXPECT_EQ(ReaderSettings.Keys, want.Keys);
}

// The keys' section as a save of the default keys writes it.
const std::string kDefaultKeys =
    "[Keys]\r\nReadSelection=Ctrl+Alt+R\r\nStop=Ctrl+Alt+S\r\nPauseResume=Ctrl+Alt+P\r\nToggleClipboard=Ctrl+Alt+C\r\n";

// The program as if installed at <temp>/quilltalk: its settings file is
// <temp>/quilltalk.ini.
class RwIni : public ::testing::Test {
 protected:
  TempDir dir;
  platform::ScopedExecutablePath exe{dir.file("quilltalk")};
  ScopedSettings keep;
  const std::string ini = dir.file("quilltalk.ini");
};

TEST(ExecutablePath, IsTheRunningProgramUnlessATestMovesIt) {
  const std::string real = fs::canonical(QUILLTALK_BINARY_DIR "/tests/rw_ini_test").string();
  EXPECT_EQ(platform::ExecutablePath(), real);
  {
    platform::ScopedExecutablePath outer("/opt/a/quilltalk");
    {
      platform::ScopedExecutablePath inner("/opt/b/quilltalk");
      EXPECT_EQ(platform::ExecutablePath(), "/opt/b/quilltalk");
    }
    EXPECT_EQ(platform::ExecutablePath(), "/opt/a/quilltalk");
  }
  EXPECT_EQ(platform::ExecutablePath(), real);
}

TEST(RwIniFileName, IsTheExecutableWithTheExtensionIni) {
  TempDir dir;
  fs::create_directory(dir.file("v1.2"));
  const struct {
    const char* exe;
    const char* ini;
  } cases[] = {
      {"quilltalk", "quilltalk.ini"},
      {"Quilltalk.exe", "Quilltalk.ini"},
      {"reader.v2.bin", "reader.v2.ini"},
      {"v1.2/quilltalk", "v1.2/quilltalk.ini"},  // a dot in the folder is no extension
  };
  ScopedSettings keep;
  for (const auto& c : cases) {
    platform::ScopedExecutablePath exe(dir.file(c.exe));
    writeBytes(dir.file(c.ini), "[Pos]\r\nTop=31\r\n");
    ReaderSettings.Top = 0;
    LoadSettings();
    EXPECT_EQ(ReaderSettings.Top, 31) << c.exe;
    fs::remove(dir.file(c.ini));
  }
}

TEST_F(RwIni, WithoutAFileEverythingIsZero) {
  ReaderSettings = make(1, 2, 3, 4, 5, 6, 7);
  LoadSettings();
  expectSettings(TReaderSettings{});
  EXPECT_FALSE(fs::exists(ini)) << "loading creates nothing";
}

TEST_F(RwIni, LoadsEachKeyIntoItsField) {
  writeBytes(ini,
             "[Speech]\r\nClipInh=5\r\nEng=$2\r\nVolume=0x64\r\nSpeed=-1\r\nPitch=70000\r\n"
             "[Pos]\r\nLeft=-20\r\nTop=12px\r\n");
  LoadSettings();
  expectSettings(make(0, -20, 70000, -1, 100, 2, 5));
}

// The keys are read as written: a missing entry is the default key, an empty
// one no key, and a value that is no key stays as it is (the window names it).
TEST_F(RwIni, KeysAreReadAsWrittenAndMissingOnesAreTheDefaults) {
  writeBytes(ini, "[Keys]\r\nStop=\r\nPauseResume=Ctrl+Bogus+P\r\nToggleClipboard=Meta+F9\r\n");
  LoadSettings();
  TReaderSettings want;
  want.Keys = {"Ctrl+Alt+R", "", "Ctrl+Bogus+P", "Meta+F9"};
  expectSettings(want);
  SaveSettings();
  ReaderSettings = TReaderSettings{};
  LoadSettings();
  expectSettings(want);
}

TEST_F(RwIni, TheFirstSaveCreatesBothSectionsInOrder) {
  ReaderSettings = make(120, -8, 65535, -1, 100, 3, 1);
  SaveSettings();
  EXPECT_EQ(ReadFile(ini),
            "[Pos]\r\nTop=120\r\nLeft=-8\r\n"
            "[Speech]\r\nPitch=65535\r\nSpeed=-1\r\nVolume=100\r\nEng=3\r\nClipInh=1\r\n"
            "[Reading]\r\nSwitchVoices=1\r\nSecondVoice=\r\nEmojiNames=1\r\nLaughter=1\r\n" +
                kDefaultKeys);
  ReaderSettings = TReaderSettings{};
  LoadSettings();
  expectSettings(make(120, -8, 65535, -1, 100, 3, 1));
}

TEST_F(RwIni, AHandEditedFileKeepsEverythingButTheSevenValues) {
  writeBytes(ini,
             "; Quilltalk settings\r\n"
             "\r\n"
             "[speech]\r\n"
             "VOLUME = 40\r\n"
             "Voice=Kyoko ; a note\r\n"
             "\r\n"
             "[Extra]\n"
             "a=1\n"
             "\n"
             "[POS]\r\n"
             "left=3\r\n"
             "; where the window was\r\n");
  ReaderSettings = make(10, 20, 30, 40, 50, 1, 0);
  SaveSettings();
  EXPECT_EQ(ReadFile(ini),
            "; Quilltalk settings\r\n"
            "\r\n"
            "[speech]\r\n"
            "VOLUME=50\r\n"
            "Voice=Kyoko ; a note\r\n"
            "Pitch=30\r\n"
            "Speed=40\r\n"
            "Eng=1\r\n"
            "ClipInh=0\r\n"
            "\r\n"
            "[Extra]\n"
            "a=1\n"
            "\n"
            "[POS]\r\n"
            "left=20\r\n"
            "Top=10\r\n"
            "; where the window was\r\n"
            "[Reading]\r\nSwitchVoices=1\r\nSecondVoice=\r\nEmojiNames=1\r\nLaughter=1\r\n" +
                kDefaultKeys);
}

TEST_F(RwIni, AFolderThatCannotBeWrittenGivesTheMessage) {
  // Tests run as root, which can write into a read-only folder; /proc takes no
  // new files from anyone, and a folder in place of the file cannot be replaced.
  fs::create_directory(dir.file("blocked.ini"));
  for (const std::string& exe : {std::string("/proc/quilltalk"), dir.file("blocked")}) {
    platform::ScopedExecutablePath where(exe);
    for (int attempt = 0; attempt < 2; ++attempt) {  // every close tries again
      try {
        SaveSettings();
        ADD_FAILURE() << "no error for " << exe;
      } catch (const Exception& e) {
        EXPECT_NE(dynamic_cast<const EIniFileException*>(&e), nullptr);
        EXPECT_EQ(e.Message, exe + ".ini に書き込めません");
      }
    }
    ReaderSettings.Top = 5;
    LoadSettings();  // the same file reads as if missing
    EXPECT_EQ(ReaderSettings.Top, 0);
  }
}

// Runs `body` in a child process and returns what it wrote to its pipe.
std::string inChild(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const std::string out = body();
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

TEST_F(RwIni, AWriteThatFailsKeepsTheFileAsItWas) {
  // The disk fills up (a file size limit, which binds root too): the values
  // are written in one replacement of the file, so none of them is.
  const std::string before = "[Pos]\r\nTop=1\r\nLeft=2\r\n";
  writeBytes(ini, before);
  ReaderSettings = make(3, 4, 5, 6, 7, 8, 1);
  const std::string message = inChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{static_cast<rlim_t>(before.size() + 8), static_cast<rlim_t>(before.size() + 8)};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
      SaveSettings();
    } catch (const EIniFileException& e) {
      return e.Message;
    }
    return std::string("saved");
  });
  EXPECT_EQ(message, ini + " に書き込めません");
  EXPECT_EQ(ReadFile(ini), before);
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path(), ini) << "a failed write leaves no temporary file";
}

// What a save of `s` over a file of the same layout leaves.
std::string fileOf(const TReaderSettings& s) {
  auto line = [](const char* key, std::optional<std::int32_t> v) {
    return std::string(key) + "=" + std::to_string(v.value_or(0)) + "\r\n";
  };
  return "[Pos]\r\n" + line("Top", s.Top) + line("Left", s.Left) + "[Speech]\r\n" + line("Pitch", s.Pitch) +
         line("Speed", s.Speed) + line("Volume", s.Volume) + line("Eng", s.Eng) + line("ClipInh", s.ClipInh) +
         "[Reading]\r\nSwitchVoices=1\r\nSecondVoice=\r\nEmojiNames=1\r\nLaughter=1\r\n" + "[Keys]\r\nReadSelection=" + s.Keys[0] +
         "\r\nStop=" + s.Keys[1] + "\r\nPauseResume=" + s.Keys[2] + "\r\nToggleClipboard=" + s.Keys[3] + "\r\n";
}

TEST_F(RwIni, AProgramKilledWhileSavingLeavesTheOldOrTheNewFile) {
  // Values of different lengths, so that a file cut short or mixed up inside a
  // write shows.
  const TReaderSettings a = make(1, 1, 1, 1, 1, 1, 1);
  const TReaderSettings b = make(-1234567890, 2000000000, 65535, -2147483648, 100, 12345, 0);
  ReaderSettings = a;
  SaveSettings();

  // One save writes all its values in one step, and a kill can stop it at any
  // moment: the file is always one save's whole state, never cut short, torn
  // or a mixture of two saves.
  const std::set<std::string> valid = {fileOf(a), fileOf(b)};

  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      for (bool flip = false;; flip = !flip) {
        ReaderSettings = flip ? a : b;
        try {
          SaveSettings();
        } catch (...) {
          ::_exit(1);
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child stopped by itself";
    const std::string now = ReadFile(ini);
    ASSERT_TRUE(valid.count(now)) << "round " << round << " left:\n" << now;
  }
}

// --- Where the file lives for a user who cannot write beside the program ------

constexpr uid_t kUser = 65534;  // an ordinary user ("nobody"); tests run as root

// Runs `body` in a child process as the ordinary user, with HOME and
// XDG_CONFIG_HOME as given (nullptr: unset), and returns what it returned.
std::string asUser(const char* home, const char* configHome, const std::function<std::string()>& body) {
  return inChild([&] {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kUser) != 0 || ::setuid(kUser) != 0)
      return std::string("could not become the ordinary user");
    home ? ::setenv("HOME", home, 1) : ::unsetenv("HOME");
    configHome ? ::setenv("XDG_CONFIG_HOME", configHome, 1) : ::unsetenv("XDG_CONFIG_HOME");
    return body();
  });
}

// A root-owned folder like /usr/bin, a folder the user may write (a portable
// copy), and the user's home folder.
class SettingsPlace : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::permissions(dir.path(), fs::perms(0755));
    for (const char* folder : {"system", "portable", "home", "system-with-file", "system-with-locked-file"})
      fs::create_directory(dir.file(folder));
    fs::permissions(dir.file("portable"), fs::perms(0777));
    ASSERT_EQ(::chown(dir.file("home").c_str(), kUser, kUser), 0);
    fs::permissions(dir.file("home"), fs::perms(0700));
    writeBytes(dir.file("system-with-file/quilltalk.ini"), "[Pos]\r\nTop=7\r\n");
    fs::permissions(dir.file("system-with-file/quilltalk.ini"), fs::perms(0666));
    writeBytes(dir.file("system-with-locked-file/quilltalk.ini"), "[Pos]\r\nTop=7\r\n");
    fs::permissions(dir.file("system-with-locked-file/quilltalk.ini"), fs::perms(0644));
  }
  std::string home() const { return dir.file("home"); }
  std::string userConfig() const { return home() + "/.config/quilltalk/quilltalk.ini"; }

  TempDir dir;
  ScopedSettings keep;
};

TEST_F(SettingsPlace, BesideTheProgramWhenTheUserCanWriteThereElseInTheConfigFolder) {
  std::string nobodyHome = "/nonexistent";
  if (const passwd* pw = ::getpwuid(kUser)) nobodyHome = pw->pw_dir;
  const std::string configHome = dir.file("cfg");
  const std::string homeFolder = home();
  const char* const h = homeFolder.c_str();
  const struct {
    std::string folder;
    const char* home;
    const char* configHome;
    std::string want;
  } cases[] = {
      {"portable", h, nullptr, dir.file("portable/quilltalk.ini")},
      {"system", h, nullptr, userConfig()},
      {"system-with-file", h, nullptr, dir.file("system-with-file/quilltalk.ini")},
      {"system-with-locked-file", h, nullptr, userConfig()},
      {"system", h, configHome.c_str(), configHome + "/quilltalk/quilltalk.ini"},
      {"system", h, "", userConfig()},
      {"system", h, "relative/cfg", userConfig()},  // not absolute: ignored
      {"system", nullptr, nullptr, nobodyHome + "/.config/quilltalk/quilltalk.ini"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder + " HOME=" + (c.home ? c.home : "(unset)") +
                 " XDG_CONFIG_HOME=" + (c.configHome ? c.configHome : "(unset)"));
    const std::string beside = dir.file(c.folder + "/quilltalk.ini");
    EXPECT_EQ(asUser(c.home, c.configHome, [&] { return platform::SettingsFilePath(beside); }), c.want);
  }
  EXPECT_FALSE(fs::exists(home() + "/.config")) << "choosing the place creates nothing";
}

TEST_F(SettingsPlace, AnInstalledProgramSavesAndReadsInTheUsersConfigFolder) {
  platform::ScopedExecutablePath exe(dir.file("system/quilltalk"));
  const std::string saved = asUser(home().c_str(), nullptr, [] {
    ReaderSettings = make(42, -7, 50, 175, 80, 3, 1);
    SaveSettings();
    return std::string("saved");
  });
  ASSERT_EQ(saved, "saved");
  EXPECT_EQ(ReadFile(userConfig()), fileOf(make(42, -7, 50, 175, 80, 3, 1)));
  EXPECT_FALSE(fs::exists(dir.file("system/quilltalk.ini")));
  // The folders made for it are the user's own, and private.
  for (const std::string& folder : {home() + "/.config", home() + "/.config/quilltalk"}) {
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0) << folder;
    EXPECT_EQ(info.st_uid, kUser) << folder;
    EXPECT_EQ(info.st_mode & 07777, 0700u) << folder;
  }
  const std::string loaded = asUser(home().c_str(), nullptr, [] {
    ReaderSettings = TReaderSettings{};
    LoadSettings();
    return std::to_string(ReaderSettings.Top) + " " + std::to_string(ReaderSettings.Eng.value_or(-1));
  });
  EXPECT_EQ(loaded, "42 3");
}

TEST_F(SettingsPlace, AWritableFileBesideTheProgramIsKeptThere) {
  // A folder the user cannot add files to: the file is rewritten in place.
  platform::ScopedExecutablePath exe(dir.file("system-with-file/quilltalk"));
  const std::string result = asUser(home().c_str(), nullptr, [] {
    ReaderSettings = TReaderSettings{};
    LoadSettings();
    const std::int32_t read = ReaderSettings.Top;
    ReaderSettings.Top = 99;
    SaveSettings();
    return std::to_string(read);
  });
  EXPECT_EQ(result, "7");
  EXPECT_EQ(ReadFile(dir.file("system-with-file/quilltalk.ini")), fileOf(make(99, 0, 0, 0, 0, 0, 0)));
  EXPECT_FALSE(fs::exists(userConfig()));
}

TEST_F(SettingsPlace, NeitherPlaceWritableGivesTheMessageWithTheConfigFile) {
  platform::ScopedExecutablePath exe(dir.file("system/quilltalk"));
  const std::string lockedHome = dir.file("system");  // root's, like a missing home
  const std::string message = asUser(lockedHome.c_str(), nullptr, [] {
    try {
      SaveSettings();
      return std::string("no error");
    } catch (const Exception& e) {
      return e.Message;
    }
  });
  EXPECT_EQ(message, lockedHome + "/.config/quilltalk/quilltalk.ini に書き込めません");
}

// --- Another user's file or link beside the program ----------------------------

constexpr uid_t kOtherUser = 65533;  // the other user, who shares the tools folder

// A tools folder that every user may add files to (sticky, like /tmp), where
// the other user planted something in the settings file's place before the
// user ran the program from it.
TEST_F(SettingsPlace, AnotherUsersFileOrLinkBesideTheProgramIsNeitherReadNorWritten) {
  const std::string secretText = "[Private]\r\nkey=only mine\r\n";
  const std::string secret = home() + "/secret";
  const std::string theirs = dir.file("theirs.ini");
  const std::string mine = home() + "/mine.ini";
  enum Planted { kTheirLinkToMyFile, kTheirFile, kMyLinkToTheirFile, kMyLinkToMyFile };
  const struct {
    const char* name;
    Planted planted;
    bool followed;  // the settings are kept through the link (the user's own)
  } cases[] = {
      {"their link to my private file", kTheirLinkToMyFile, false},
      {"their file", kTheirFile, false},
      {"my link to their file", kMyLinkToTheirFile, false},
      {"my own link to my own file", kMyLinkToMyFile, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir shared;
    fs::permissions(shared.path(), fs::perms(01777));
    const std::string beside = shared.file("quilltalk.ini");
    fs::remove_all(home() + "/.config");
    for (const auto& [path, owner] : {std::pair{secret, kUser}, std::pair{theirs, kOtherUser}}) {
      writeBytes(path, secretText);
      ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
    }
    fs::permissions(secret, fs::perms(0600));
    fs::permissions(theirs, fs::perms(0666));
    fs::remove(mine);
    switch (c.planted) {
      case kTheirLinkToMyFile:
        fs::create_symlink(secret, beside);
        ASSERT_EQ(::lchown(beside.c_str(), kOtherUser, kOtherUser), 0);
        break;
      case kTheirFile:
        fs::copy_file(theirs, beside);
        ASSERT_EQ(::chown(beside.c_str(), kOtherUser, kOtherUser), 0);
        fs::permissions(beside, fs::perms(0666));
        break;
      case kMyLinkToTheirFile:
        fs::create_symlink(theirs, beside);
        ASSERT_EQ(::lchown(beside.c_str(), kUser, kUser), 0);
        break;
      case kMyLinkToMyFile:
        fs::create_symlink(mine, beside);
        ASSERT_EQ(::lchown(beside.c_str(), kUser, kUser), 0);
        break;
    }
    platform::ScopedExecutablePath exe(shared.file("quilltalk"));
    const std::string result = asUser(home().c_str(), nullptr, [] {
      ReaderSettings = TReaderSettings{};
      LoadSettings();
      ReaderSettings.Top = 31;
      SaveSettings();
      return std::string("saved");
    });
    EXPECT_EQ(result, "saved");
    EXPECT_EQ(ReadFile(secret), secretText) << "the user's private file was changed";
    EXPECT_EQ(ReadFile(theirs), secretText) << "the other user's file was changed";
    if (c.followed) {
      EXPECT_EQ(ReadFile(mine), fileOf(make(31, 0, 0, 0, 0, 0, 0)));
      EXPECT_FALSE(fs::exists(userConfig()));
    } else {
      EXPECT_EQ(ReadFile(userConfig()), fileOf(make(31, 0, 0, 0, 0, 0, 0)));
      EXPECT_TRUE(fs::is_symlink(beside) || ReadFile(beside) == secretText) << "the planted file was replaced";
    }
  }
}

// A second file kept with the settings (the word list) is held to the same
// rules: beside them when it is the user's, else in the config folder.
TEST_F(SettingsPlace, AFileBesideTheSettingsFollowsTheSameRules) {
  TempDir shared;
  fs::permissions(shared.path(), fs::perms(01777));
  const std::string settings = shared.file("quilltalk.ini");
  const std::string words = shared.file("words.txt");
  const std::string inConfig = home() + "/.config/quilltalk/words.txt";
  auto place = [&] {
    return asUser(home().c_str(), nullptr, [&] { return platform::FileBesideSettings(settings, "words.txt"); });
  };
  EXPECT_EQ(place(), words) << "no file yet: beside the settings";
  writeBytes(words, "mine\n");
  ASSERT_EQ(::chown(words.c_str(), kUser, kUser), 0);
  EXPECT_EQ(place(), words) << "the user's own file";
  fs::remove(words);
  fs::create_symlink(home() + "/secret", words);
  ASSERT_EQ(::lchown(words.c_str(), kOtherUser, kOtherUser), 0);
  EXPECT_EQ(place(), inConfig) << "another user's link";
  // The word list the reading takes goes by the same rule.
  EXPECT_EQ(asUser(home().c_str(), nullptr, [&] { return platform::speech::UserWordsFileFor(settings); }), inConfig);
}

}  // namespace
