#pragma once
#include <string>
// The settings file: ReaderSettings kept from one run to the next in an INI
// file with the executable's name and the extension ".ini": beside the
// executable when the user can write there, else in the user's configuration
// folder (~/.config/quilltalk/quilltalk.ini). Reading and writing use the same
// place.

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
