#pragma once
// The settings file: ReaderSettings kept from one run to the next in an INI
// file with the executable's name and the extension ".ini": beside the
// executable when the user can write there, else in the user's configuration
// folder (~/.config/quilltalk/quilltalk.ini). Reading and writing use the same
// place. Sections: [Pos], [Speech], [Reading] and [Keys].

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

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

// A voice value as the settings file keeps it: the file writes "not set" as
// 0, so a 0 is no value, whether it comes from the file or from the engine.
constexpr std::optional<std::int32_t> VoiceValue(std::int32_t value) {
  return value != 0 ? std::optional<std::int32_t>(value) : std::nullopt;
}

// What is kept in the settings file from one run to the next.
struct TReaderSettings {
  // [Pos]: the window's place on the screen.
  std::int32_t Top = 0;
  std::int32_t Left = 0;
  // [Speech]: the voice's place in the engine list (none: no voice chosen
  // yet, and the window starts with a voice of the user's language), whether
  // copies are left unread (non-zero: left), and the three voice values (none:
  // the engine's own value is taken). Written as 0 when there is none.
  std::optional<std::int32_t> Eng;
  std::int32_t ClipInh = 0;
  std::optional<std::int32_t> Pitch;
  std::optional<std::int32_t> Speed;
  std::optional<std::int32_t> Volume;
  // [Reading]: a voice for each script, the voice of Latin runs in Japanese
  // text (a language tag; empty: the first English voice), emoji by name,
  // laughter (wwww, 笑) as わら.
  std::int32_t SwitchVoices = 1;
  std::string SecondVoice;
  std::int32_t EmojiNames = 1;
  std::int32_t Laughter = 1;
  // The keys of the four actions anywhere on the desktop, in the order of
  // ReaderActionNames, as the settings file holds them ("Ctrl+Alt+R"; empty:
  // no key). A file without them gives the defaults.
  std::array<std::string, 4> Keys = {DefaultReaderKeys[0], DefaultReaderKeys[1], DefaultReaderKeys[2],
                                     DefaultReaderKeys[3]};
};

extern TReaderSettings ReaderSettings;

// Sets the fields of ReaderSettings from the file, and returns whether there
// was a file (a first start has none). A missing file, key or a value that is
// not an integer reads as 0, silently, which for the voice values is "not
// set"; the voice is not set only when the file has no Eng value at all (an
// Eng that is no integer is the first voice). The keys of the actions ([Keys])
// are read as written; a missing entry gives the action's default key.
bool LoadSettings();

// Writes the fields to the file, in the order LoadSettings reads them, all in
// one replacement of the file (other sections, keys and lines stay as they
// are); the first save in the configuration folder makes the folder. Raises
// EIniFileException when the write fails, with the message
// "<file> に書き込めません"; the file then stays as it was.
void SaveSettings();

// Puts the reading rules of ReaderSettings ([Reading]) into effect, and reads
// the user's word list from beside the settings file. LoadSettings does this.
void ApplyReadingSettings();

// The user's word list: "words.txt" beside the settings file.
std::string UserWordsFileName();
