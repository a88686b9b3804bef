#pragma once
// The program's command line, read before anything that needs a display is
// made: which mode the program runs in, the text file it was given, and the
// toolkit's and session manager's own arguments, which are never taken for
// the text file.

#include <string>
#include <vector>

namespace platform::cmdline {

struct CommandLine {
  enum class Mode {
    kReader,       // the reader: the tray program, or the command-line file
    kHelp,         // --help, -h
    kVersion,      // --version
    kUsageError,   // an option that is not known or lacks its value
    kSaveSpeech,   // --output FILE: speech of the text file (or standard input) into FILE
    kListVoices,   // --list-voices
    kShowReading,  // --reading: what the voices will say, run by run
    kAction,       // --read-selection, --stop, --pause, --toggle-clipboard: for the running program
  };
  Mode mode = Mode::kReader;
  // The operands: every argument that is no option, and everything after "--".
  std::vector<std::string> files;
  // The toolkit's own options (-platform xcb, -session ID, -display :1, ...),
  // with their values, in the order given: the toolkit gets these and no others.
  std::vector<std::string> toolkit;
  // kSaveSpeech: the audio file, and the voice asked for (empty: the saved one).
  std::string output;
  std::string voice;
  // kAction: the action's name, the option without its dashes ("stop").
  std::string action;
  // kUsageError: what was wrong, one line without the program's name.
  std::string error;
};

// Reads `arguments` (the program's own path not included). A single "-" is an
// operand; "--" ends the options.
CommandLine Parse(const std::vector<std::string>& arguments);

// Records the process's arguments (from main) and returns them read. Until it
// is called, Program() reads the kernel's record of the command line.
const CommandLine& SetProgramArguments(int argc, char** argv);
// The process's command line, read once.
const CommandLine& Program();
// The program's path as it was started (argv[0]); empty when unknown.
const std::string& ProgramPath();

// What --help prints: every option, a line each.
std::string HelpText();
// What --version prints: the program's name and version, one line.
std::string VersionText();
// The short usage that follows a usage error on standard error.
std::string UsageText();

}  // namespace platform::cmdline
