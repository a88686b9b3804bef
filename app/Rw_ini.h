#pragma once
// The settings file: ReaderSettings kept from one run to the next in an INI
// file with the executable's name and the extension ".ini": beside the
// executable when the user can write there, else in the user's configuration
// folder (~/.config/quilltalk/quilltalk.ini). Reading and writing use the same
// place.

// Sets all seven fields of ReaderSettings from the file. A missing file, key or
// a value that is not an integer reads as 0, silently.
void LoadSettings();

// Writes all seven fields to the file, in the order LoadSettings reads them.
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
