#pragma once
// The settings file: ReaderSettings kept from one run to the next in an INI
// file beside the executable, with the executable's name and the extension
// ".ini".

// Sets all seven fields of ReaderSettings from the file. A missing file, key or
// a value that is not an integer reads as 0, silently.
void LoadSettings();

// Writes all seven fields to the file, in the order LoadSettings reads them.
// Raises EIniFileException when a write fails, with the message
// "<file> に書き込めません"; the values written before it stay in the file.
void SaveSettings();
