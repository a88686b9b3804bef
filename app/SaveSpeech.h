#pragma once
// The program without its window: the speech of a text saved to an audio file
// (--output), and the list of voices (--list-voices). Neither needs a display,
// a tray or the sound server, neither writes the settings, and neither is
// stopped by a running reader (they make no window and read no clipboard).

#include <string>
#include <vector>

// Saves the speech of `textFile` ("-" or empty: standard input) to `output` in
// the voice `voice` (its name or language tag, case ignored; empty: the voice,
// pitch, speed and volume saved in the settings). Errors are one line on
// standard error. Returns the exit status: 0 when the file is complete, 1
// otherwise.
int SaveSpeech(const std::string& textFile, const std::string& output, const std::string& voice);

// Prints the voices, one a line, in the order of the window's list: index,
// language tag, name, gender. Returns the exit status.
int ListVoices();

// Prints what the voices will say for the text `words` (joined by spaces;
// "-" or none: standard input), run by run: the voice's language tag, a tab,
// the text as that voice gets it. `voice` as for SaveSpeech. Returns the exit
// status.
int ShowReading(const std::vector<std::string>& words, const std::string& voice);
