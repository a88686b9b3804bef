#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// The settings file: ReaderSettings kept from one run to the next in an INI
// file with the executable's name and the extension ".ini": beside the
// executable when the user can write there, else in the user's configuration
// folder (~/.config/quilltalk/quilltalk.ini). Reading and writing use the same
// place.

// The four actions that have keys, in this order: read the selection, stop,
// pause or resume, copies off or on. Each has its name (ReadSelectionAction,
// ...), its entry in the settings file's [Keys] section, its caption in the
// window, and its default key: keys that the common desktops (GNOME, KDE
// Plasma, Xfce, Cinnamon, MATE) leave free.
constexpr std::size_t ReaderActionCount = 4;
extern const char* const ReaderActionNames[ReaderActionCount];
extern const char* const ReaderActionKeyEntries[ReaderActionCount];
extern const char* const ReaderActionCaptions[ReaderActionCount];
extern const char* const DefaultReaderKeys[ReaderActionCount];

// The seven values kept in the settings file from one run to the next.
// A 0 in Pitch, Speed or Volume means "not set": the engine's own value is taken.
struct TReaderSettings {
  std::int32_t Top = 0;
  std::int32_t Left = 0;
  std::int32_t Eng = 0;
  std::int32_t ClipInh = 0;
  std::int32_t Pitch = 0;
  std::int32_t Speed = 0;
  std::int32_t Volume = 0;
  // [Reading]: a voice for each script, the voice of Latin runs in Japanese
  // text (a language tag; empty: the first English voice), emoji by name.
  std::int32_t SwitchVoices = 1;
  std::string SecondVoice;
  std::int32_t EmojiNames = 1;
  // The keys of the four actions anywhere on the desktop, in the order of
  // ReaderActionNames, as the settings file holds them ("Ctrl+Alt+R"; empty:
  // no key). A file without them gives the defaults.
  std::array<std::string, 4> Keys = {DefaultReaderKeys[0], DefaultReaderKeys[1], DefaultReaderKeys[2],
                                     DefaultReaderKeys[3]};
};

extern TReaderSettings ReaderSettings;

// Sets the fields of ReaderSettings from the file. A missing file, key or
// a value that is not an integer reads as 0, silently. The keys of the actions
// ([Keys]) are read as written; a missing entry gives the action's default key.
void LoadSettings();

// Writes the fields to the file, in the order LoadSettings reads them.
// Raises EIniFileException when a write fails, with the message
// "<file> に書き込めません"; the values written before it stay in the file.
void SaveSettings();

// What the last LoadSettings found besides the values: whether there was a
// settings file at all (a first start has none), and whether it named a voice
// (without one the window starts with a voice of the user's language).
struct TSettingsFound {
  bool File = false;
  bool Eng = false;
};
extern TSettingsFound SettingsFound;

// Puts the reading rules of ReaderSettings ([Reading]) into effect, and reads
// the user's word list from beside the settings file. LoadSettings does this.
void ApplyReadingSettings();

// The user's word list: "words.txt" beside the settings file.
std::string UserWordsFileName();
