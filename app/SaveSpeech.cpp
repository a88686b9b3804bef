#include "app/SaveSpeech.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/Rw_ini.h"
#include "app/Unit1.h"
#include "platform/com/errno_hresult.h"
#include "platform/console/console.h"
#include "platform/files/replacement_file.h"
#include "platform/forms/forms.h"
#include "platform/speech/audio_files.h"
#include "platform/speech/text_preparation.h"
#include "platform/text/decoding.h"
#include "platform/text/text_file.h"
#include "speech/mSpeech.h"

namespace {

using Clock = std::chrono::steady_clock;

int Fail(const std::string& message) {
  std::fprintf(stderr, "quilltalk: %s\n", message.c_str());
  return 1;
}

// The speech component with its engines listed, for a run without a display.
std::unique_ptr<TMSpeech> MakeSpeech() {
  platform::console::Initialize();
  return std::make_unique<TMSpeech>(nullptr);
}

// Edit distance of two texts, ignoring ASCII case.
std::size_t Distance(const std::string& a, const std::string& b) {
  const std::string x = LowerCase(a), y = LowerCase(b);
  std::vector<std::size_t> row(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= y.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[y.size()];
}

// The first voice whose name or language tag is `name`, ignoring case, else
// the first whose tag is of that language; -1 when none is, with the closest
// names and tags in `closest`.
int FindVoice(const TMSpeech& speech, const std::string& name, std::string& closest) {
  const auto& modes = speech.EngineModes();
  for (std::size_t i = 0; i < modes.size(); ++i)
    if (AnsiCompareText(modes[i].ModeName, name) == 0 || AnsiCompareText(modes[i].Dialect, name) == 0)
      return static_cast<int>(i);
  // A language without its region ("en" for "en-gb").
  const std::string prefix = LowerCase(name) + "-";
  for (std::size_t i = 0; i < modes.size(); ++i)
    if (LowerCase(modes[i].Dialect).starts_with(prefix)) return static_cast<int>(i);
  std::vector<std::pair<std::size_t, std::string>> near;
  for (const auto& m : modes)
    for (const std::string* candidate : {&m.Dialect, &m.ModeName})
      if (!candidate->empty()) near.emplace_back(Distance(*candidate, name), *candidate);
  std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> shown;
  for (const auto& [distance, text] : near) {
    if (shown.size() == 3) break;
    if (std::find(shown.begin(), shown.end(), text) == shown.end()) shown.push_back(text);
  }
  for (const std::string& s : shown) closest += (closest.empty() ? "" : ", ") + s;
  return -1;
}

// Standard input, to its end, in whatever encoding a text file may have.
bool ReadStandardInput(TStrings& text, std::string& error) {
  std::string bytes;
  char chunk[64 * 1024];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, stdin)) > 0) {
    if (bytes.size() + n > kMaxTextFileSize) {
      error = "standard input is too long (" + std::to_string(kMaxTextFileSize >> 20) + " MB at most)";
      return false;
    }
    bytes.append(chunk, n);
  }
  if (std::ferror(stdin)) {
    error = std::string("cannot read standard input: ") + std::strerror(errno);
    return false;
  }
  DecodedText decoded = DecodeText(std::move(bytes));
  if (!decoded.isText) {
    error = "standard input is not text";
    return false;
  }
  text.SetText(decoded.utf8);
  return true;
}

std::string Clock_(double seconds) {
  const long s = seconds < 0 ? 0 : static_cast<long>(seconds + 0.5);
  char buf[32];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}

// One updating line on a terminal: how much of the text is spoken, how long it
// took and how long the whole will take.
class Progress {
 public:
  Progress(const TMSpeech& speech, std::size_t textBytes)
      : speech_(speech), bytes_(textBytes), shown_(platform::console::StandardErrorIsTerminal()) {
    if (!shown_) return;
    timer_.SetInterval(250);
    timer_.OnTimer = [this](TObject*) { Show(); };
    timer_.SetEnabled(true);
  }
  ~Progress() { Done(); }
  void Done() {
    if (!shown_) return;
    timer_.SetEnabled(false);
    if (drawn_) std::fputs("\n", stderr);
    shown_ = false;
  }

 private:
  void Show() {
    const double done = bytes_ ? std::min(1.0, double(speech_.WordPosition()) / double(bytes_)) : 0;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
    std::string line = std::to_string(static_cast<int>(done * 100)) + "%  " + Clock_(elapsed) + " elapsed";
    if (done > 0.001) line += ", " + Clock_(elapsed / done) + " expected";
    const auto width = static_cast<std::size_t>(std::max(1, platform::console::TerminalColumns() - 1));
    if (line.size() > width) line.resize(width);
    // Clears what a longer line before left.
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
    drawn_ = true;
  }

  const TMSpeech& speech_;
  std::size_t bytes_;
  bool shown_;
  bool drawn_ = false;
  Clock::time_point start_ = Clock::now();
  TTimer timer_{nullptr};
};

}  // namespace

int ListVoices() {
  const auto speech = MakeSpeech();
  if (!speech->Initialized()) return Fail("no speech engine could be started (is espeak-ng-data installed?)");
  const auto& modes = speech->EngineModes();
  for (std::size_t i = 0; i < modes.size(); ++i)
    std::printf("%zu\t%s\t%s\t%s\n", i, modes[i].Dialect.c_str(), modes[i].ModeName.c_str(), modes[i].Gender.c_str());
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int SaveSpeech(const std::string& textFile, const std::string& output, const std::string& voice) {
  const bool fromInput = textFile.empty() || textFile == "-";

  if (!platform::speech::IsAudioFileName(output)) {
    std::string list;
    for (const std::string& ext : platform::speech::AudioFileExtensions()) list += (list.empty() ? "" : ", ") + ext;
    return Fail("cannot save " + output + ": the audio formats are " + list);
  }

  // The text first: a missing input leaves any earlier file alone.
  TStringList text;
  if (fromInput) {
    std::string error;
    if (!ReadStandardInput(text, error)) return Fail(error);
  } else {
    try {
      text.LoadFromFile(textFile);
    } catch (const std::exception& e) {
      return Fail(e.what());
    }
  }

  const auto speech = MakeSpeech();
  if (!speech->Initialized() || speech->EngineModes().empty())
    return Fail("no speech engine could be started (is espeak-ng-data installed?)");

  int index = 0;
  // The window's choices (its voice, the reading rules, the word list); read
  // only, never written here.
  LoadSettings();
  const TReaderSettings saved = ReaderSettings;
  if (voice.empty()) {
    if (saved.Eng >= 0 && saved.Eng < static_cast<int>(speech->EngineModes().size())) index = saved.Eng;
  } else {
    std::string closest;
    index = FindVoice(*speech, voice, closest);
    if (index < 0) return Fail("no voice is named " + voice + (closest.empty() ? "" : "; closest: " + closest));
  }

  platform::ReplacementFile file(output);
  if (!file.Error().empty()) return Fail(file.Error());

  speech->SetOutput(soFile);
  speech->SelectEngine(speech->Engines()[index]);
  if (!speech->EngineSelected()) return Fail("the voice " + speech->Engines()[index] + " could not be started");
  // The saved values belong to the saved voice; 0 means the voice's own.
  if (voice.empty() && index == saved.Eng) {
    if (saved.Pitch) speech->SetPitch(static_cast<WORD>(saved.Pitch));
    if (saved.Speed) speech->SetSpeed(static_cast<DWORD>(saved.Speed));
    if (saved.Volume) speech->SetVolume(static_cast<DWORD>(saved.Volume));
  }

  // The component takes wide names; a name that is not UTF-8 has none.
  try {
    speech->SetFilename(std::filesystem::path(file.TemporaryName()).wstring());
  } catch (const std::exception&) {
    return Fail("cannot save " + output + ": the name is not UTF-8");
  }
  speech->Text().Assign(text);
  const std::size_t bytes = speech->Text().Text().size();
  text.Clear();
  speech->OnStop = [](TObject*) { platform::console::Quit(0); };
  Progress progress(*speech, bytes);
  speech->Speak();
  if (FAILED(speech->FileError())) {
    progress.Done();
    const int error = ErrnoFromHResult(speech->FileError());
    return Fail("cannot write " + output + (error ? std::string(": ") + std::strerror(error) : std::string()));
  }
  platform::console::Run();
  progress.Done();

  if (FAILED(speech->FileError())) {
    const int error = ErrnoFromHResult(speech->FileError());
    return Fail("cannot write " + output + (error ? std::string(": ") + std::strerror(error) : std::string()));
  }
  if (!file.Commit()) return Fail(file.Error());
  return 0;
}

int ShowReading(const std::vector<std::string>& words, const std::string& voice) {
  std::string text;
  if (words.empty() || (words.size() == 1 && words.front() == "-")) {
    TStringList input;
    std::string error;
    if (!ReadStandardInput(input, error)) return Fail(error);
    text = input.Text();
  } else {
    for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
  }

  const auto speech = MakeSpeech();
  if (!speech->Initialized() || speech->EngineModes().empty())
    return Fail("no speech engine could be started (is espeak-ng-data installed?)");
  // The saved reading rules and word list apply, as they do to the window.
  LoadSettings();
  int index = 0;
  if (voice.empty()) {
    if (ReaderSettings.Eng >= 0 && ReaderSettings.Eng < static_cast<int>(speech->EngineModes().size()))
      index = ReaderSettings.Eng;
  } else {
    std::string closest;
    index = FindVoice(*speech, voice, closest);
    if (index < 0) return Fail("no voice is named " + voice + (closest.empty() ? "" : "; closest: " + closest));
  }
  const auto& mode = speech->EngineModes()[static_cast<std::size_t>(index)];
  std::fputs(platform::speech::DescribeReading(text, mode.ModeName, mode.Dialect).c_str(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
