#include "app/SaveSpeech.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/Rw_ini.h"
#include "platform/com/errno_hresult.h"
#include "platform/console/console.h"
#include "platform/files/replacement_file.h"
#include "platform/speech/audio_files.h"
#include "platform/speech/reading_printer.h"
#include "platform/speech/voice_choice.h"
#include "platform/text/decoding.h"
#include "platform/text/line_text.h"
#include "platform/text/text_file.h"
#include "platform/text/utf8.h"
#include "platform/vcl/threads.h"
#include "speech/mSpeech.h"

namespace {

using Clock = std::chrono::steady_clock;

int Fail(const std::string& message) {
  // A name in the message may hold bytes that are not UTF-8.
  std::fprintf(stderr, "quilltalk: %s\n", platform::text::PrintableText(message).c_str());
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

bool IsNumber(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The voice that --output and --reading speak with: `voice` by its name,
// language tag or place in the --list-voices list; without one, the window's
// voice, or where it has none yet, the one it would start with. Needs
// LoadSettings first. -1 with `error` set when `voice` names none.
int ChooseVoice(const TMSpeech& speech, const std::string& voice, std::string& error) {
  const auto& modes = speech.EngineModes();
  if (voice.empty()) {
    if (const auto eng = ReaderSettings.Eng; eng && *eng >= 0 && *eng < static_cast<int>(modes.size())) return *eng;
    std::vector<std::string> tags, names;
    for (const auto& m : modes) {
      tags.push_back(m.Dialect);
      names.push_back(m.ModeName);
    }
    return platform::speech::VoiceForUserLanguage(tags, names);
  }
  if (IsNumber(voice)) {
    const int index = voice.size() <= 9 ? std::stoi(voice) : -1;
    if (index >= 0 && index < static_cast<int>(modes.size())) return index;
    error = "no voice has the number " + voice + " (0 to " + std::to_string(modes.size() - 1) + "; see --list-voices)";
    return -1;
  }
  std::string closest;
  const int index = FindVoice(speech, voice, closest);
  if (index < 0) error = "no voice is named " + voice + (closest.empty() ? "" : "; closest: " + closest);
  return index;
}

// Standard input, to its end, in whatever encoding a text file may have.
// Standard input as text, read like a file; false with `error` set when there
// is none.
bool ReadStandardInput(std::string& text, std::string& error) {
  StandardInputText input = ReadStandardInputText();
  switch (input.failure) {
    case StandardInputText::Failure::None:
      text = std::move(input.utf8);
      return true;
    case StandardInputText::Failure::Unreadable:
      error = std::string("cannot read standard input: ") + std::strerror(input.error);
      return false;
    case StandardInputText::Failure::TooLong:
      error = "standard input is too long (" + std::to_string(kMaxTextFileSize >> 20) + " MB at most)";
      return false;
    case StandardInputText::Failure::NotText:
      error = "standard input is not text";
      return false;
  }
  return false;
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
  // The whole text is saved: the line ends at 100 %, also for a save that was
  // over before the first tick drew anything.
  void Finished() {
    if (!shown_) return;
    Show(1.0);
    Done();
  }
  void Done() {
    if (!shown_) return;
    timer_.SetEnabled(false);
    if (drawn_) std::fputs("\n", stderr);
    shown_ = false;
  }

 private:
  void Show() { Show(bytes_ ? std::min(1.0, double(speech_.WordPosition()) / double(bytes_)) : 0); }
  void Show(double done) {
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

  // The text first: a missing input leaves any earlier file alone. It is held
  // once, as lines each ending in CR LF, and the speech component and the
  // engine share that copy, as they do for a text dropped on the window.
  TStringList text;
  {
    std::string utf8;
    if (fromInput) {
      std::string error;
      if (!ReadStandardInput(utf8, error)) return Fail(error);
    } else {
      try {
        utf8 = ReadTextFile(textFile);
      } catch (const std::exception& e) {
        return Fail(e.what());
      }
    }
    LineText lines = MakeLineText(utf8);
    text.SetJoined(std::move(lines.text), lines.count);
  }

  const auto speech = MakeSpeech();
  if (!speech->Initialized() || speech->EngineModes().empty())
    return Fail("no speech engine could be started (is espeak-ng-data installed?)");

  // The window's settings: read only, never written here.
  LoadSettings();
  const TReaderSettings saved = ReaderSettings;
  std::string error;
  const int index = ChooseVoice(*speech, voice, error);
  if (index < 0) return Fail(error);

  platform::ReplacementFile file(output);
  if (!file.Error().empty()) return Fail(file.Error());

  speech->SetOutput(soFile);
  speech->SelectEngine(speech->Engines()[index]);
  if (!speech->EngineSelected()) return Fail("the voice " + speech->Engines()[index] + " could not be started");
  // The saved pitch, speed and volume, whichever voice speaks, brought within
  // its ranges; without one, the voice's own.
  const TMSpeechEngineInfo& info = speech->EngineInfo();
  if (saved.Pitch)
    speech->SetPitch(static_cast<WORD>(std::clamp<std::int64_t>(*saved.Pitch, info.MinPitch, info.MaxPitch)));
  if (saved.Speed)
    speech->SetSpeed(static_cast<DWORD>(std::clamp<std::int64_t>(*saved.Speed, info.MinSpeed, info.MaxSpeed)));
  if (saved.Volume)
    speech->SetVolume(static_cast<DWORD>(std::clamp<std::int64_t>(*saved.Volume, info.MinVolume, info.MaxVolume)));

  // The component takes wide names; any bytes of the name come through.
  speech->SetFilename(UTF8Decode(file.TemporaryName()));
  speech->Text().Assign(text);
  const std::size_t bytes = speech->Text().Joined()->size();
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
  if (SUCCEEDED(speech->FileError()))
    progress.Finished();
  else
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
    std::string error;
    if (!ReadStandardInput(text, error)) return Fail(error);
    text = *MakeLineText(text).text;
  } else {
    for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
  }

  const auto speech = MakeSpeech();
  if (!speech->Initialized() || speech->EngineModes().empty())
    return Fail("no speech engine could be started (is espeak-ng-data installed?)");
  // The saved reading rules and word list apply, as they do to the window.
  LoadSettings();
  std::string error;
  const int index = ChooseVoice(*speech, voice, error);
  if (index < 0) return Fail(error);
  const auto& mode = speech->EngineModes()[static_cast<std::size_t>(index)];
  std::fputs(platform::speech::DescribeReading(text, mode.ModeName, mode.Dialect).c_str(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
