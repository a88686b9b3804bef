#pragma once
// The settings file: ReaderSettings kept from one run to the next in an INI
// file with the executable's name and the extension ".ini": beside the
// executable when the user can write there, else in the user's configuration
// folder (~/.config/quilltalk/quilltalk.ini). Reading and writing use the same
// place.

// Sets all seven fields of ReaderSettings from the file. A missing file, key or
// a value that is not an integer reads as 0, silently. The keys of the actions
// ([Keys]) are read as written; a missing entry gives the action's default key.
void LoadSettings();

// Writes all seven fields to the file, in the order LoadSettings reads them,
// then the keys of the actions.
// Raises EIniFileException when a write fails, with the message
// "<file> に書き込めません"; the values written before it stay in the file.
void SaveSettings();
