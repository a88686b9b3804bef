// The command line. Options follow the usual conventions (GNU long options,
// "--" ends them); the toolkit's options keep their one-dash form, since
// session managers restart the program with "-session ID".

#include "platform/cmdline/cmdline.h"

#include <array>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <tuple>

#include "platform/speech/audio_files.h"

namespace platform::cmdline {
namespace {

// Options the toolkit reads from the command line: the ones with a value, and
// the ones without.
constexpr std::array kToolkitWithValue{
    "display",       "dialogs", "fontengine",    "geometry",        "platform",    "platformpluginpath",
    "platformtheme", "plugin",  "qmljsdebugger", "qwindowgeometry", "qwindowicon", "qwindowtitle",
    "session",       "style",   "stylesheet",
};
constexpr std::array kToolkitFlags{"dograb", "nograb", "reverse", "sync", "widgetcount"};

// The actions a start hands to the running program: the options' names.
constexpr std::array kActions{"read-selection", "stop", "pause", "toggle-clipboard"};

// Compares the text, not the pointers, because one side is a string_view. The size is a template
// parameter so that the option lists, which differ in length, share one search.
template <std::size_t N>
bool among(const std::array<const char*, N>& names, std::string_view name) {
  for (const char* n : names)
    if (name == n) return true;
  return false;
}

// Starts from a fresh CommandLine, so nothing gathered before the error (files, toolkit options,
// an action) reaches the caller.
CommandLine usageError(std::string error) {
  CommandLine line;
  line.mode = CommandLine::Mode::kUsageError;
  line.error = std::move(error);
  return line;
}

// The kernel ends each argument with a zero byte, so empty arguments survive: the bytes of "a",
// "", "b" come back as three entries. If the file cannot be opened the list is empty.
std::vector<std::string> kernelCommandLine() {
  std::vector<std::string> out;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string arg;
  for (char c : all) {
    if (c == '\0') {
      out.push_back(arg);
      arg.clear();
    } else {
      arg += c;
    }
  }
  // A last argument without its closing zero byte still counts.
  if (!arg.empty()) out.push_back(arg);
  return out;
}

struct Recorded {
  std::string path;
  CommandLine line;
};
// Empty until SetProgramArguments or the first call of current() fills it. As a function's static
// it is built on first use, so it does not depend on the order in which other statics are
// initialized.
std::optional<Recorded>& recorded() {
  static std::optional<Recorded> r;
  return r;
}

// Falls back to the kernel's copy of the arguments when SetProgramArguments has not run yet, and
// keeps the result. A later SetProgramArguments assigns into the same object, so references handed
// out earlier then show the new values.
const Recorded& current() {
  if (!recorded()) {
    std::vector<std::string> args = kernelCommandLine();
    Recorded r;
    if (!args.empty()) {
      r.path = args.front();
      args.erase(args.begin());
    }
    r.line = Parse(args);
    recorded() = std::move(r);
  }
  return *recorded();
}

}  // namespace

// Expects the arguments without the program's path. One pass from left to right gathers options
// and files; which of them go together is judged only after the loop, so their order does not
// matter there.
CommandLine Parse(const std::vector<std::string>& arguments) {
  CommandLine line;
  bool listVoices = false, hasOutput = false, hasVoice = false, showReading = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    if (arg == "--") {
      // Everything after the marker is a file, even a second "--" or a name such as "--stop".
      line.files.insert(line.files.end(), arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1, arguments.end());
      break;
    }
    // A lone "-" is an operand, not an option, and so is an empty argument; the size test also
    // keeps the checks below to arguments of two characters or more.
    if (arg.size() < 2 || arg[0] != '-') {
      line.files.push_back(arg);
      continue;
    }
    // Ends the parsing at once: mistakes further right go unnoticed, while one further left has
    // already returned its usage error.
    if (arg == "--help" || arg == "-h") {
      line.mode = CommandLine::Mode::kHelp;
      return line;
    }
    if (arg == "--version") {
      line.mode = CommandLine::Mode::kVersion;
      return line;
    }
    if (arg == "--list-voices") {
      listVoices = true;
      continue;
    }
    if (arg == "--reading") {
      showReading = true;
      continue;
    }
    if (arg.starts_with("--") && among(kActions, std::string_view(arg).substr(2))) {
      // Repeating the same action is accepted: "--stop --stop" parses, "--stop --pause" does not.
      if (!line.action.empty() && line.action != arg.substr(2)) return usageError("one action at a time");
      line.action = arg.substr(2);
      continue;
    }
    // The program's options with a value: "--output FILE" or "--output=FILE".
    bool matched = false;
    // Each row ties an option's names to the field that takes its value and the flag that records
    // it. Given twice, the last value wins.
    for (const auto& [longName, shortName, value, seen] :
         {std::tuple{"--output", "-o", &line.output, &hasOutput}, std::tuple{"--voice", "", &line.voice, &hasVoice}}) {
      const std::string prefix = std::string(longName) + "=";
      if (arg == longName || (*shortName && arg == shortName)) {
        // The next argument is taken as the value whatever it looks like, even with a leading
        // dash.
        if (i + 1 >= arguments.size()) return usageError("option '" + arg + "' needs a value");
        *value = arguments[++i];
      } else if (arg.starts_with(prefix)) {
        *value = arg.substr(prefix.size());
      } else {
        continue;
      }
      // Catches both "--output=" and a separate empty argument.
      if (value->empty()) return usageError("option '" + std::string(longName) + "' needs a value");
      *seen = matched = true;
    }
    if (matched) continue;
    // The toolkit's options, with one dash or two, the value after "=" or in
    // the next argument.
    std::string_view name(arg);
    name.remove_prefix(name.starts_with("--") ? 2 : 1);
    const std::size_t equals = name.find('=');
    // Without "=", `equals` is npos and substr yields the whole name. "--style=fusion" gives the
    // bare name "style" and, below, the two entries "-style" and "fusion".
    const std::string_view bare = name.substr(0, equals);
    if (among(kToolkitWithValue, bare)) {
      line.toolkit.push_back("-" + std::string(bare));
      if (equals != std::string_view::npos) {
        line.toolkit.emplace_back(name.substr(equals + 1));
      } else if (i + 1 < arguments.size()) {
        line.toolkit.push_back(arguments[++i]);
      } else {
        return usageError("option '" + arg + "' needs a value");
      }
      continue;
    }
    // A flag written with a value, such as "--sync=1", is not accepted here and ends as an unknown
    // option.
    if (equals == std::string_view::npos && among(kToolkitFlags, bare)) {
      line.toolkit.push_back("-" + std::string(bare));
      continue;
    }
    return usageError("unknown option '" + arg + "'");
  }
  if (!line.action.empty()) {
    // Toolkit options are not part of this test, so "-display :1 --stop" still parses as an
    // action.
    if (listVoices || showReading || hasOutput || hasVoice || !line.files.empty())
      return usageError("option '--" + line.action + "' goes alone");
    line.mode = CommandLine::Mode::kAction;
  } else if (listVoices) {
    line.mode = CommandLine::Mode::kListVoices;
  } else if (showReading) {
    if (hasOutput) return usageError("option '--reading' does not go with '--output'");
    line.mode = CommandLine::Mode::kShowReading;
  } else if (hasOutput) {
    // No file at all passes: the help text promises standard input for that case.
    if (line.files.size() > 1) return usageError("one text file at a time can be saved");
    line.mode = CommandLine::Mode::kSaveSpeech;
  } else if (hasVoice) {
    // Refused because the voice would otherwise be dropped without a word.
    return usageError("option '--voice' goes with '--output' or '--reading'");
  }
  return line;
}

const CommandLine& SetProgramArguments(int argc, char** argv) {
  Recorded r;
  std::vector<std::string> args;
  // The first entry goes to the path, each later one into a new element of `args`; a null entry
  // becomes an empty string.
  for (int i = 0; i < argc; ++i) (i == 0 ? r.path : args.emplace_back()) = argv[i] ? argv[i] : "";
  r.line = Parse(args);
  recorded() = std::move(r);
  return recorded()->line;
}

const CommandLine& Program() { return current().line; }
const std::string& ProgramPath() { return current().path; }

std::string HelpText() {
  std::string formats;
  // The list comes from the audio code, so the help follows the extensions it reports.
  for (const std::string& ext : platform::speech::AudioFileExtensions()) formats += (formats.empty() ? "" : " ") + ext;
  return "Usage: quilltalk [FILE.txt]\n"
         "  or:  quilltalk --output FILE [--voice NAME] [TEXTFILE | -]\n"
         "  or:  quilltalk --reading [--voice NAME] [TEXT | -]\n"
         "  or:  quilltalk --read-selection | --stop | --pause | --toggle-clipboard\n"
         "Reads text aloud: new clipboard text, the text in its window, or FILE.txt,\n"
         "which it reads and then ends. With --output it saves the speech of a text\n"
         "file (or of standard input) to an audio file instead, without a window.\n"
         "\n"
         "  -o, --output FILE  save the speech to FILE, replacing it; the format\n"
         "                     follows the extension: " +
         formats +
         "\n"
         "      --reading      print what the voices will say for TEXT (the text\n"
         "                     itself; - or none: standard input): a line for each\n"
         "                     run, its voice's language tag, a tab, the text as the\n"
         "                     voice gets it (Japanese as kana readings)\n"
         "      --voice NAME   with --output or --reading: the voice whose name or\n"
         "                     language tag is NAME (e.g. ja), or whose index\n"
         "                     --list-voices prints; without it, the voice chosen in\n"
         "                     the window. The pitch, speed and volume set in the\n"
         "                     window apply either way\n"
         "      --list-voices  list the voices: index, language tag, name, gender\n"
         "\n"
         "Actions for the program running in the tray (for a desktop's own keys);\n"
         "each ends as soon as the program has taken it, and does nothing when no\n"
         "program runs, except --read-selection, which then starts it:\n"
         "      --read-selection    read the highlighted text (else the clipboard's text)\n"
         "      --stop              stop the reading\n"
         "      --pause             pause the reading, or resume it\n"
         "      --toggle-clipboard  switch reading of copied text off or on\n"
         "\n"
         "  -h, --help         show this help and exit\n"
         "      --version      show the program's version and exit\n"
         "      --             end of options: what follows is a file name, even if it\n"
         "                     starts with '-'\n";
}

// QUILLTALK_VERSION has to be a string literal, since it is joined to its neighbours by adjacency.
std::string VersionText() { return "Quilltalk " QUILLTALK_VERSION "\n"; }

// Repeats the usage lines that open HelpText; a change to one belongs in both.
std::string UsageText() {
  return "Usage: quilltalk [FILE.txt]\n"
         "  or:  quilltalk --output FILE [--voice NAME] [TEXTFILE | -]\n"
         "  or:  quilltalk --reading [--voice NAME] [TEXT | -]\n"
         "  or:  quilltalk --read-selection | --stop | --pause | --toggle-clipboard\n"
         "Try 'quilltalk --help' for more information.\n";
}

}  // namespace platform::cmdline
