#include "platform/speech/open_jtalk.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/speech/japanese_reading.h"
#include "platform/speech/japanese_rules.h"
#include "platform/speech/script_classes.h"
#include "platform/speech/text_preparation.h"
#include "platform/speech/voice_choice.h"
#include "platform/text/utf8.h"

extern char** environ;

namespace platform::speech {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kDefaultDictionary = "/var/lib/mecab/dic/open-jtalk/naist-jdic";
constexpr const char* kSystemVoices = "/usr/share/hts-voice";

// Attribute ranges: pitch in half-tones around the voice's own (12 is the
// voice as it is), speed in percent of the voice's own rate.
constexpr AttributeRanges kRanges{0, 24, 12, 50, 200, 100};

// The program reads one line of at most 1023 bytes, and widens every ASCII
// character to three bytes before it analyses it: a phrase is kept well below.
// A phrase of up to 30 characters (some four seconds of speech) also keeps
// the wait for the first sound of a long line short.
constexpr std::size_t kMaxPhraseBytes = 90;

// The pause kept after a phrase: what the voice makes at its end, at most this.
constexpr double kSentencePause = 0.45, kClausePause = 0.3;

// A run that has given nothing this long after its text hangs: a few
// seconds, and more for a long phrase on a busy machine.
constexpr auto kHangTime = std::chrono::seconds(4);
constexpr auto kHangTimePerCharacter = std::chrono::milliseconds(100);

std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The program: QUILLTALK_OPEN_JTALK (set by tests to stand in for it), else
// open_jtalk on the PATH.
std::string ProgramPath() {
  if (std::string p = Getenv("QUILLTALK_OPEN_JTALK"); !p.empty()) return access(p.c_str(), X_OK) == 0 ? p : "";
  std::string path = Getenv("PATH");
  if (path.empty()) path = "/usr/bin:/bin";
  for (std::size_t begin = 0; begin <= path.size();) {
    std::size_t end = path.find(':', begin);
    if (end == std::string::npos) end = path.size();
    const std::string dir = path.substr(begin, end - begin);
    if (!dir.empty()) {
      const std::string candidate = dir + "/open_jtalk";
      struct stat st{};
      if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    begin = end + 1;
  }
  return "";
}

// The dictionary folder (QUILLTALK_OPEN_JTALK_DICTIONARY for tests), when its
// files can be read.
std::string DictionaryPath() {
  std::string dir = Getenv("QUILLTALK_OPEN_JTALK_DICTIONARY");
  if (dir.empty()) dir = kDefaultDictionary;
  for (const char* file : {"sys.dic", "matrix.bin", "char.bin", "unk.dic"}) {
    const int fd = open((dir + "/" + file).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    close(fd);
  }
  return dir;
}

std::string UserVoiceFolder() {
  if (std::string data = Getenv("XDG_DATA_HOME"); !data.empty() && data[0] == '/') return data + "/hts-voice";
  if (std::string home = Getenv("HOME"); !home.empty()) return home + "/.local/share/hts-voice";
  return "";
}

// The header of a voice file: its sampling rate, when the file holds a whole
// voice for Japanese text; else why not.
struct VoiceHeader {
  int sampleRate = 0;
  std::string problem;
};

VoiceHeader ReadVoiceHeader(const std::string& path) {
  VoiceHeader h;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    h.problem = "cannot be read";
    return h;
  }
  std::string head(65536, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (head.empty()) {
    h.problem = "is empty";
    return h;
  }
  const std::size_t data = head.find("[DATA]\n");
  if (!head.starts_with("[GLOBAL]\n") || data == std::string::npos ||
      head.find("HTS_VOICE_VERSION:") == std::string::npos) {
    h.problem = "is no HTS voice";
    return h;
  }
  const std::string header = head.substr(0, data);
  if (const auto f = header.find("FULLCONTEXT_FORMAT:"); f != std::string::npos) {
    const std::string format = header.substr(f + 19, header.find('\n', f) - f - 19);
    if (format.find("HTS_TTS_JPN") == std::string::npos) {
      h.problem = "is no Japanese voice (" + format + ")";
      return h;
    }
  }
  if (const auto f = header.find("SAMPLING_FREQUENCY:"); f != std::string::npos)
    h.sampleRate = std::atoi(header.c_str() + f + 19);
  if (h.sampleRate < 8000 || h.sampleRate > 192000) {
    h.problem = "has no usable sampling frequency";
    h.sampleRate = 0;
    return h;
  }
  // Every model lies at "first-last" byte offsets after [DATA]: a file cut
  // short misses some.
  std::size_t last = 0;
  const std::size_t position = header.find("[POSITION]\n");
  if (position == std::string::npos) {
    h.problem = "has no models";
    h.sampleRate = 0;
    return h;
  }
  for (std::size_t i = position; i < header.size(); ++i)
    if (header[i] == '-' && i > 0 && header[i - 1] >= '0' && header[i - 1] <= '9')
      last = std::max<std::size_t>(last, std::strtoull(header.c_str() + i + 1, nullptr, 10));
  const std::size_t dataStart = data + 7;
  if (ec || last == 0 || dataStart + last >= size) {
    h.problem = "is truncated";
    h.sampleRate = 0;
  }
  return h;
}

// "nitech_jp_atr503_m001" → "日本語 – Open JTalk (nitech m001, 男性)".
std::string VoiceName(const std::string& stem, int& gender) {
  std::vector<std::string> parts;
  for (std::size_t b = 0; b <= stem.size();) {
    std::size_t e = stem.find_first_of("_-", b);
    if (e == std::string::npos) e = stem.size();
    if (e > b) parts.push_back(stem.substr(b, e - b));
    b = e + 1;
  }
  std::string shortName = stem;
  gender = 0;
  if (parts.size() >= 2) {
    const std::string& speaker = parts.back();
    if (speaker.size() >= 2 && (speaker[0] == 'm' || speaker[0] == 'f') &&
        std::all_of(speaker.begin() + 1, speaker.end(), [](char c) { return c >= '0' && c <= '9'; }))
      gender = speaker[0] == 'm' ? 1 : 2;
    shortName = parts.front() + " " + speaker;
  }
  std::string name = "日本語 – Open JTalk (" + shortName;
  if (gender == 1) name += ", 男性";
  if (gender == 2) name += ", 女性";
  return name + ")";
}

void AddVoicesIn(const std::string& folder, std::vector<VoiceRecord>& voices, std::set<std::string>& names) {
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec)) return;
  std::vector<fs::path> files;
  for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it.depth() > 2) it.disable_recursion_pending();
    if (it->path().extension() == ".htsvoice" && it->is_regular_file(ec)) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    const VoiceHeader header = ReadVoiceHeader(file.string());
    if (!header.problem.empty()) {
      std::fprintf(stderr, "quilltalk: %s %s: left out of the voices\n", file.c_str(), header.problem.c_str());
      continue;
    }
    VoiceRecord v;
    v.name = VoiceName(file.stem().string(), v.gender);
    if (!names.insert(v.name).second) continue;  // the same voice in the user's folder and the system's
    v.identifier = file.string();
    v.language = "ja";
    v.engine = VoiceEngine::kOpenJTalk;
    voices.push_back(std::move(v));
  }
}

// --- one run of the program ---------------------------------------------------

class Run {
 public:
  Run() = default;
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  ~Run() { Kill(); }

  struct Settings {
    std::string program, dictionary, voice;
    int halfTones = 0;
    int ratePercent = 100;
    bool operator==(const Settings&) const = default;
  };

  bool Start(const Settings& s) {
    Kill();
    settings_ = s;
    int text[2] = {-1, -1}, wave[2] = {-1, -1}, trace[2] = {-1, -1};
    // The text goes through a socket so that writing to a run that died
    // raises no SIGPIPE here.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, text) != 0) return false;
    if (pipe2(wave, O_CLOEXEC) != 0 || pipe2(trace, O_CLOEXEC) != 0) {
      for (int fd : {text[0], text[1], wave[0], wave[1], trace[0], trace[1]})
        if (fd >= 0) close(fd);
      return false;
    }
    char rate[32], tones[32];
    std::snprintf(rate, sizeof rate, "%.2f", s.ratePercent / 100.0);
    std::snprintf(tones, sizeof tones, "%d", s.halfTones);
    std::vector<std::string> args = {s.program, "-x", s.dictionary, "-m", s.voice, "-ow", "/dev/fd/1",
                                     "-ot", "/dev/fd/3", "-r", rate, "-fm", tones};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, text[1], 0);
    posix_spawn_file_actions_adddup2(&actions, wave[1], 1);
    posix_spawn_file_actions_adddup2(&actions, trace[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The program's own SIGPIPE and SIGCHLD handling, not ours.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, s.program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(text[1]);
    close(wave[1]);
    close(trace[1]);
    if (error != 0) {
      close(text[0]);
      close(wave[0]);
      close(trace[0]);
      return false;
    }
    pid_ = pid;
    text_ = text[0];
    wave_ = wave[0];
    trace_ = trace[0];
    return true;
  }

  const Settings& settings() const { return settings_; }
  bool Running() const { return pid_ > 0; }

  // Still waiting for its text (it may have ended: a dictionary it could not load).
  bool Alive() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      Kill();
      return false;
    }
    return true;
  }

  bool SendText(const std::string& line) {
    std::string data = line + "\n";
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = send(text_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    shutdown(text_, SHUT_WR);
    return true;
  }

  enum class Result { kDone, kNothing, kStopped, kFailed, kHung };

  // Reads the wave and the analysis up to its labels; `wanted` is asked
  // every few milliseconds. The run is over when this returns.
  Result Collect(std::string& wave, std::string& trace, std::size_t characters, const std::function<bool()>& wanted) {
    wave.clear();
    trace.clear();
    bool waveOpen = true, traceOpen = true;
    const auto deadline = Clock::now() + kHangTime + kHangTimePerCharacter * characters;
    Result result = Result::kFailed;
    while (waveOpen || traceOpen) {
      if (!wanted()) {
        result = Result::kStopped;
        break;
      }
      if (Clock::now() > deadline) {
        result = Result::kHung;
        break;
      }
      pollfd fds[2] = {{waveOpen ? wave_ : -1, POLLIN, 0}, {traceOpen ? trace_ : -1, POLLIN, 0}};
      const int n = poll(fds, 2, 10);
      if (n < 0 && errno != EINTR) break;
      char buffer[65536];
      for (int k = 0; k < 2; ++k) {
        if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t got = read(fds[k].fd, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) {
          (k == 0 ? waveOpen : traceOpen) = false;
          continue;
        }
        (k == 0 ? wave : trace).append(buffer, static_cast<std::size_t>(got));
      }
      // The analysis comes after the wave: once its labels are in, all is.
      if (traceOpen && trace.find("\n[Global parameter]") != std::string::npos) {
        result = Result::kDone;
        break;
      }
    }
    if (result == Result::kFailed && !waveOpen && !traceOpen) {
      // Both ended: a run with nothing to say writes nothing and ends well.
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
      // It ends with 1 and writes nothing for a line with nothing to say
      // (only marks or spaces).
      const bool ended = WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1);
      if (ended && wave.empty() && trace.empty()) result = Result::kNothing;
      if (ended && trace.find("[Output label]") != std::string::npos) result = Result::kDone;
    }
    Kill();
    return result;
  }

  void Kill() {
    for (int* fd : {&text_, &wave_, &trace_})
      if (*fd >= 0) {
        close(*fd);
        *fd = -1;
      }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  Settings settings_;
  pid_t pid_ = -1;
  int text_ = -1, wave_ = -1, trace_ = -1;
};

// --- what a run gives ----------------------------------------------------------

struct AnalysedWord {
  std::string surface;  // as the analysis has it (ASCII widened, numbers sometimes in kanji)
  std::string reading;  // katakana
  int morae = 0;
  bool startsAccentPhrase = true;
};

struct Phone {
  double start = 0, end = 0;  // seconds
  std::string name;
};

std::vector<std::string> SplitFields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t b = 0;
  for (;;) {
    const std::size_t e = line.find(',', b);
    fields.push_back(line.substr(b, e == std::string::npos ? std::string::npos : e - b));
    if (e == std::string::npos) break;
    b = e + 1;
  }
  return fields;
}

std::vector<std::string> SectionLines(const std::string& trace, std::string_view title) {
  std::vector<std::string> lines;
  std::size_t at = trace.find(title);
  if (at == std::string::npos) return lines;
  at = trace.find('\n', at);
  while (at != std::string::npos && at + 1 < trace.size()) {
    const std::size_t end = trace.find('\n', at + 1);
    std::string line = trace.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    if (line.empty()) break;
    lines.push_back(std::move(line));
    at = end;
  }
  return lines;
}

std::vector<AnalysedWord> ParseWords(const std::string& trace) {
  std::vector<AnalysedWord> words;
  for (const std::string& line : SectionLines(trace, "[Text analysis result]")) {
    const std::vector<std::string> f = SplitFields(line);
    if (f.size() < 13) continue;
    const std::size_t n = f.size();
    AnalysedWord w;
    // A surface of its own commas makes more fields: the rest is fixed.
    for (std::size_t i = 0; i + 12 < n; ++i) w.surface += (i ? "," : "") + f[i];
    // What is said: the pronunciation (long vowels as "ー", は as ワ), without
    // its accent marks.
    w.reading = f[n - 4];
    for (std::size_t at; (at = w.reading.find("’")) != std::string::npos;) w.reading.erase(at, 3);
    const std::string& accent = f[n - 3];
    if (const auto slash = accent.find('/'); slash != std::string::npos) w.morae = std::atoi(accent.c_str() + slash + 1);
    w.startsAccentPhrase = f[n - 1] != "1";
    words.push_back(std::move(w));
  }
  return words;
}

std::vector<Phone> ParseLabels(const std::string& trace) {
  std::vector<Phone> phones;
  for (const std::string& line : SectionLines(trace, "[Output label]")) {
    char* end = nullptr;
    const double start = std::strtod(line.c_str(), &end);
    const double stop = std::strtod(end, &end);
    const std::string context = end ? std::string(end) : "";
    const auto minus = context.find('-'), plus = context.find('+');
    if (minus == std::string::npos || plus == std::string::npos || plus < minus) continue;
    phones.push_back({start * 1e-7, stop * 1e-7, context.substr(minus + 1, plus - minus - 1)});
  }
  return phones;
}

bool EndsMora(const std::string& phone) {
  return phone.size() == 1 ? std::string_view("aiueoAIUEON").find(phone[0]) != std::string_view::npos
                           : phone == "cl";
}
bool IsSilence(const std::string& phone) { return phone == "sil" || phone == "pau"; }

// The 16-bit samples of a RIFF wave; empty when it is none.
std::vector<std::int16_t> WaveSamples(const std::string& wave, int& rate) {
  std::vector<std::int16_t> samples;
  if (wave.size() < 12 || wave.compare(0, 4, "RIFF") != 0 || wave.compare(8, 4, "WAVE") != 0) return samples;
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(wave[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(wave[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(wave[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(wave[at + 3])) << 24;
  };
  bool pcm16 = false;
  for (std::size_t at = 12; at + 8 <= wave.size();) {
    const std::uint32_t size = u32(at + 4);
    const std::size_t body = at + 8;
    if (wave.compare(at, 4, "fmt ") == 0 && body + 16 <= wave.size()) {
      const int format = static_cast<unsigned char>(wave[body]) | static_cast<unsigned char>(wave[body + 1]) << 8;
      const int channels = static_cast<unsigned char>(wave[body + 2]);
      const int bits = static_cast<unsigned char>(wave[body + 14]);
      rate = static_cast<int>(u32(body + 4));
      pcm16 = format == 1 && channels == 1 && bits == 16;
    } else if (wave.compare(at, 4, "data") == 0 && pcm16) {
      const std::size_t bytes = std::min<std::size_t>(size, wave.size() - body) & ~std::size_t{1};
      samples.resize(bytes / 2);
      std::memcpy(samples.data(), wave.data() + body, bytes);
      return samples;
    }
    at = body + size + (size & 1);
  }
  return samples;
}

// Full-width ASCII as ASCII, for finding the analysis's words in the text.
std::u32string Folded(std::string_view s, std::vector<std::size_t>* offsets = nullptr) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const text::Utf8Character c = text::CharacterAt(s, i);
    char32_t cp = c.valid ? c.code : 0xFFFD;
    if (cp >= 0xFF01 && cp <= 0xFF5E) cp -= 0xFEE0;
    if (cp == 0x3000) cp = ' ';
    if (cp >= 'A' && cp <= 'Z') cp += 'a' - 'A';
    out.push_back(cp);
    if (offsets) offsets->push_back(i);
    i += c.length;
  }
  return out;
}

// --- phrases --------------------------------------------------------------------

bool IsClauseEnd(char32_t c) { return c == 0x3001 || c == 0xFF0C || c == ',' || c == ';' || c == ':'; }
bool IsSentenceEnd(char32_t c) {
  return c == 0x3002 || c == 0xFF01 || c == 0xFF1F || c == 0xFF0E || c == '.' || c == '!' || c == '?' || c == '\n';
}

struct Phrase {
  std::size_t begin = 0, end = 0;  // code points of the text
  bool sentenceEnd = false, clauseEnd = false;
};

// The text in phrases the program is given one at a time: up to each clause
// or sentence end, and a long stretch without one after a space, or else
// after a word's kana ending before another word, within kMaxPhraseBytes.
std::vector<Phrase> SplitPhrases(const std::u32string& text) {
  std::vector<Phrase> phrases;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t bytes = 0, i = begin, space = 0, kana = 0;
    Phrase p;
    p.begin = begin;
    for (; i < text.size(); ++i) {
      bytes += 3;  // kana and kanji are three bytes, and ASCII is widened to three
      if (bytes > kMaxPhraseBytes) break;
      if (IsSentenceEnd(text[i]) || IsClauseEnd(text[i])) {
        // More marks of the same end belong to it ("！？", "...").
        std::size_t j = i + 1;
        while (j < text.size() && (IsSentenceEnd(text[j]) || IsClauseEnd(text[j]))) ++j;
        bool sentence = false;
        for (std::size_t k = i; k < j; ++k) sentence = sentence || IsSentenceEnd(text[k]);
        // "3.5" and "1,980" are no ends.
        const bool inNumber = (text[i] == '.' || text[i] == ',') && j == i + 1 && j < text.size() &&
                              text[j] >= '0' && text[j] <= '9';
        if (!inNumber) {
          while (j < text.size() && (text[j] == ' ' || text[j] == '\t' || text[j] == '\r')) ++j;
          p.end = j;
          p.sentenceEnd = sentence;
          p.clauseEnd = !sentence;
          break;
        }
      }
      if (text[i] == ' ' && i > begin) space = i + 1;
      if (i > begin && IsHiragana(text[i - 1]) && !IsHiragana(text[i]) && text[i] != 0x30FC) kana = i;
    }
    if (p.end == 0) p.end = i >= text.size() ? text.size() : space ? space : kana ? kana : std::max(i, begin + 1);
    phrases.push_back(p);
    begin = p.end;
  }
  return phrases;
}

bool HasSomethingToSay(const std::u32string& s, std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end; ++i)
    if (!(s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == 0x3000)) return true;
  return false;
}

// The line the program gets for a phrase: no line breaks, no NUL, nothing
// that is not UTF-8.
std::string LineOf(const std::u32string& text, std::size_t begin, std::size_t end) {
  std::string line;
  for (std::size_t i = begin; i < end; ++i) {
    const char32_t c = text[i];
    if (c < 0x20 || c == 0x7F || c == 0xFFFD || (c >= 0xD800 && c <= 0xDFFF))
      line += ' ';
    else
      line += text::Utf8Of(c);
  }
  return line;
}

// --- the reading rules ------------------------------------------------------------

// A kanji, or the ヶ of 3ヶ月 that stands for one.
bool IsKanjiOrMark(char32_t c) { return IsKanji(c) || c == U'ヶ' || c == U'ケ'; }
bool IsKanjiNumeral(char32_t c) { return std::u32string_view(U"〇一二三四五六七八九十百千万億兆").find(c) != std::u32string_view::npos; }

// The units after a number that Open JTalk's own analysis names right
// (measured with its command: 5mm ゴミリメートル, 5GHz ゴギガヘルツ). It spells
// others (5g ゴジー, 5m ゴエム, 5t ゴティー, 5px), and the rules name those.
constexpr std::string_view kUnitsItNames[] = {"mm", "cm", "km", "mg", "kg", "ml", "KB", "MB", "GB", "TB", "W",
                                              "kW", "Hz", "kHz", "MHz", "GHz", "ha", "kcal", "dB", "V", "A", "cc"};

// Whether Open JTalk reads `written` right by itself, with the accent the
// words around it give it: a number written with digits and kanji, a
// decimal point, thousands' commas, % or a unit it names, with a kanji, a
// unit or % of its own (12月, 4日, 8個, 二人, 6泊7日, 3.5kg, 50%, 1,980円).
// Not a bare number (the rules read a long one digit by digit), and not
// what it misreads: ¥ and $ before the number, 9:00, 1/3, 3～5, 25℃, 20㎡.
bool ReadsItself(std::string_view written) {
  bool number = false, own = false;
  std::size_t letters = 0;  // the start of the run of letters being read
  char32_t before = 0;
  for (std::size_t i = 0; i <= written.size();) {
    const text::Utf8Character c = i < written.size() ? text::CharacterAt(written, i) : text::Utf8Character{};
    const char32_t code = i < written.size() ? (c.valid ? c.code : 0xFFFD) : 0;
    if (IsAsciiLetter(before) && !IsAsciiLetter(code)) {
      const std::string_view unit = written.substr(letters, i - letters);
      if (std::find(std::begin(kUnitsItNames), std::end(kUnitsItNames), unit) == std::end(kUnitsItNames)) return false;
      own = true;
    }
    if (i == written.size()) break;
    const bool digit = (code >= '0' && code <= '9') || (code >= 0xFF10 && code <= 0xFF19);
    if (IsAsciiLetter(code)) {
      if (!IsAsciiLetter(before)) {
        if (!(before >= '0' && before <= '9')) return false;  // a unit right after the number
        letters = i;
      }
    } else if (code == '%') {
      own = true;
    } else if (IsKanjiOrMark(code)) {
      own = true;
    } else if (!digit && code != '.' && code != ',') {
      return false;
    }
    number = number || digit || IsKanjiNumeral(code);
    before = code;
    i += c.length;
  }
  return number && own;
}

// The text as Open JTalk is given it: what the reading rules make of it
// (¥1,980 センキュウヒャクハチジュウエン, 9:00 クジ, 20㎡, 漢字（かんじ） once), except
// the numbers it reads right by itself (ReadsItself), which it is given as
// written: kana would lose their accent. Each code point of the result knows
// the code point of the user's text it stands for.
struct RuledText {
  std::string text;
  std::vector<std::size_t> character;  // per code point of `text`: 0-based code point of the user's text
};

RuledText RulesForOpenJTalk(std::string_view user) {
  const RewrittenText ruled = ApplyJapaneseRules(user, {.laughter = CurrentReadingOptions().laughter});
  std::string text;
  std::vector<std::uint32_t> source;
  auto copyRuled = [&](std::size_t begin, std::size_t end) {
    text.append(ruled.text, begin, end - begin);
    source.insert(source.end(), ruled.source.begin() + static_cast<std::ptrdiff_t>(begin),
                  ruled.source.begin() + static_cast<std::ptrdiff_t>(end));
  };
  std::size_t at = 0;
  for (const auto& [begin, end] : ruled.readings) {
    copyRuled(at, begin);
    at = end;
    const std::size_t from = ruled.source[begin];
    const std::size_t to = end < ruled.text.size() ? ruled.source[end] : user.size();
    if (to > from && to <= user.size() && ReadsItself(user.substr(from, to - from))) {
      text.append(user.substr(from, to - from));
      for (std::size_t k = from; k < to; ++k) source.push_back(static_cast<std::uint32_t>(k));
    } else {
      // In katakana: the analysis takes hiragana for words of its own (the
      // へ of へいほうめーとる for a particle, read え) and a katakana word as
      // it is written.
      const std::size_t first = text.size();
      copyRuled(begin, end);
      for (std::size_t k = first; k + 2 < text.size(); k += text::CharacterAt(text, k).length) {
        const text::Utf8Character c = text::CharacterAt(text, k);
        if (!c.valid || c.code < 0x3041 || c.code > 0x3096) continue;
        const std::string katakana = text::Utf8Of(c.code + 0x60);
        text.replace(k, c.length, katakana);  // the same length: three bytes each
      }
    }
  }
  copyRuled(at, ruled.text.size());

  // Bytes of the user's text to its code points.
  std::vector<std::size_t> characterOf(user.size() + 1, 0);
  std::size_t count = 0;
  for (std::size_t i = 0; i < user.size();) {
    const std::size_t length = text::CharacterAt(user, i).length;
    for (std::size_t k = i; k < i + length && k < user.size(); ++k) characterOf[k] = count;
    ++count;
    i += length;
  }
  characterOf[user.size()] = count;
  RuledText out;
  out.text = std::move(text);
  for (std::size_t i = 0; i < out.text.size();) {
    out.character.push_back(characterOf[std::min<std::size_t>(source[i], user.size())]);
    i += text::CharacterAt(out.text, i).length;
  }
  return out;
}

// --- the synthesizer ---------------------------------------------------------------

class OpenJTalkSynthesizer final : public Synthesizer {
 public:
  // `ahead`: a run is kept started, so that a reading's first phrase does
  // not wait for the dictionary and voice to load.
  explicit OpenJTalkSynthesizer(bool ahead) : ahead_(ahead) {}
  ~OpenJTalkSynthesizer() override = default;

  bool SelectVoice(const std::string& identifier) override {
    if (identifier == voice_ && sampleRate_ > 0) return true;
    const VoiceHeader header = ReadVoiceHeader(identifier);
    if (!header.problem.empty()) return false;
    voice_ = identifier;
    sampleRate_ = header.sampleRate;
    program_ = ProgramPath();
    dictionary_ = DictionaryPath();
    StartAhead();
    return true;
  }

  void SetParameters(int pitch, int rate) override {
    halfTones_ = std::clamp<int>(pitch, kRanges.minPitch, kRanges.maxPitch) - kRanges.defaultPitch;
    ratePercent_ = std::clamp<int>(rate, static_cast<int>(kRanges.minSpeed), static_cast<int>(kRanges.maxSpeed));
  }

  bool Speak(const std::string& utf8, bool endPause, const AudioSink& sink) override {
    const RuledText ruled = RulesForOpenJTalk(utf8);
    const std::u32string text = Folded(ruled.text);
    const std::u32string original = Decoded(ruled.text);
    const std::vector<Phrase> phrases = SplitPhrases(original);
    std::size_t lastSpoken = phrases.size();
    for (std::size_t k = 0; k < phrases.size(); ++k)
      if (HasSomethingToSay(original, phrases[k].begin, phrases[k].end)) lastSpoken = k;
    for (std::size_t k = 0; k < phrases.size(); ++k) {
      const Phrase& p = phrases[k];
      if (!HasSomethingToSay(original, p.begin, p.end)) continue;
      const bool last = k == lastSpoken;
      std::vector<std::int16_t> samples;
      std::vector<WordEvent> words;
      const Run::Result result =
          SpeakPhrase(original, text, ruled.character, p, last && !endPause, sink, samples, words);
      // The next run loads while this phrase is heard: not while it is made
      // (on a busy machine the two would share the processor the phrase
      // waited for needs), nor before it is handed on (starting a program
      // waits for it to start, up to half a second on a busy machine).
      struct Ahead {
        OpenJTalkSynthesizer* self;
        ~Ahead() { self->StartAhead(); }
      } ahead{this};
      if (result == Run::Result::kStopped) return false;
      if (result == Run::Result::kFailed || result == Run::Result::kHung) {
        failure_ = result == Run::Result::kHung ? "Open JTalk did not answer; the reading ends"
                                                : "Open JTalk stopped without speaking; the reading ends";
        return false;
      }
      if (result == Run::Result::kNothing) continue;
      if (!sink(samples.data(), samples.size(), words)) return false;
    }
    return true;
  }

  int SampleRate() const override { return sampleRate_ > 0 ? sampleRate_ : 48000; }
  AttributeRanges Ranges() const override { return kRanges; }
  // A phrase is made whole before any of it is heard: some seconds of speech
  // ahead cover the time the next one takes on a busy machine (a sentence
  // took up to 1.5 s with both processors taken). A change of pitch or speed
  // is not held back by it: what is not heard yet is made again.
  double LookAheadSeconds() const override { return 3.0; }

  std::string TakeFailure() override { return std::exchange(failure_, {}); }

  // Open JTalk's analysis of one line, for --reading.
  std::vector<AnalysedWord> Analyse(const std::string& line) {
    std::string wave, trace;
    auto run = std::make_unique<Run>();
    if (!StartRun(*run)) return {};
    if (!run->SendText(line)) return {};
    if (run->Collect(wave, trace, line.size(), [] { return true; }) != Run::Result::kDone) return {};
    return ParseWords(trace);
  }

 private:
  static std::u32string Decoded(std::string_view s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
      const text::Utf8Character c = text::CharacterAt(s, i);
      out.push_back(c.valid ? c.code : 0xFFFD);
      i += c.length;
    }
    return out;
  }

  Run::Settings Wanted() const {
    return {program_, dictionary_, voice_, halfTones_, ratePercent_};
  }

  bool StartRun(Run& run) {
    if (program_.empty()) program_ = ProgramPath();
    if (dictionary_.empty()) dictionary_ = DictionaryPath();
    if (program_.empty() || dictionary_.empty() || voice_.empty()) return false;
    return run.Start(Wanted());
  }

  // A run with the current voice and settings, waiting for its text: the
  // one started ahead when it fits, else a new one.
  std::unique_ptr<Run> TakeRun() {
    // Looked for again: the program or dictionary may have come or gone.
    program_ = ProgramPath();
    dictionary_ = DictionaryPath();
    if (warm_ && warm_->settings() == Wanted() && warm_->Alive()) return std::move(warm_);
    warm_.reset();
    auto run = std::make_unique<Run>();
    if (!StartRun(*run)) return nullptr;
    return run;
  }

  void StartAhead() {
    if (!ahead_) return;
    warm_ = std::make_unique<Run>();
    if (!StartRun(*warm_)) warm_.reset();
  }

  // `userCharacter`: for each code point of the text, the user's code point
  // it stands for (the words reported are the user's).
  Run::Result SpeakPhrase(const std::u32string& original, const std::u32string& folded,
                          const std::vector<std::size_t>& userCharacter, const Phrase& p, bool trimEnd,
                          const AudioSink& sink, std::vector<std::int16_t>& samples, std::vector<WordEvent>& events) {
    std::unique_ptr<Run> run = TakeRun();
    if (!run) return Run::Result::kFailed;
    if (!run->SendText(LineOf(original, p.begin, p.end))) return Run::Result::kFailed;
    std::string wave, trace;
    const Run::Result result =
        run->Collect(wave, trace, p.end - p.begin, [&] { return sink(nullptr, 0, std::vector<WordEvent>{}); });
    if (result != Run::Result::kDone) return result;
    int rate = SampleRate();
    samples = WaveSamples(wave, rate);
    if (samples.empty()) return Run::Result::kNothing;
    const std::vector<Phone> phones = ParseLabels(trace);
    const std::vector<AnalysedWord> words = ParseWords(trace);

    // The silence before the first sound is no pause of the text; the one
    // after the last is the voice's pause, kept up to what it makes inside a
    // text (or dropped where the text ends with its last sound).
    std::size_t from = 0, to = samples.size();
    if (!phones.empty() && phones.front().name == "sil")
      from = std::min(samples.size(), static_cast<std::size_t>(phones.front().end * rate));
    std::size_t tail = phones.size();  // the silences at the end ("pau" for a final mark, then "sil")
    while (tail > 1 && IsSilence(phones[tail - 1].name)) --tail;
    if (tail < phones.size()) {
      const double pause = trimEnd ? 0.0 : p.sentenceEnd ? kSentencePause : p.clauseEnd ? kClausePause : 0.0;
      const double keep = std::min(phones.back().end - phones[tail].start, pause);
      to = std::min(samples.size(), static_cast<std::size_t>((phones[tail].start + keep) * rate));
    }
    to = std::max(to, from);

    // The analysis's words in time: each takes its morae of the labels.
    std::size_t phone = 0;
    std::size_t cursor = p.begin;
    std::size_t lastWord = std::string::npos;
    for (const AnalysedWord& w : words) {
      if (w.morae <= 0) continue;
      while (phone < phones.size() && IsSilence(phones[phone].name)) ++phone;
      if (phone >= phones.size()) break;
      const double start = phones[phone].start;
      for (int m = 0; m < w.morae && phone < phones.size(); ++phone) {
        if (IsSilence(phones[phone].name)) continue;
        if (EndsMora(phones[phone].name)) ++m;
      }
      // Where the word stands in the text: found ahead of the last one, or
      // (a number the analysis wrote in kanji) at the next character.
      const std::u32string surface = Folded(w.surface);
      std::size_t at = std::u32string::npos;
      if (!surface.empty()) {
        const std::size_t window = std::min(p.end, cursor + surface.size() + 8);
        const std::size_t found = folded.substr(0, window).find(surface, cursor);
        if (found != std::u32string::npos && found < p.end) at = found;
      }
      std::size_t word = at;
      if (at == std::u32string::npos) {
        word = cursor;
        while (word < p.end && (folded[word] == ' ' || folded[word] == 0x3000)) ++word;
        if (word >= p.end) continue;
      } else {
        cursor = at + surface.size();
      }
      // A part of a number the analysis reads in pieces ("3.5": さん, てん,
      // ご) is no word of its own.
      auto digit = [&](std::size_t i) { return folded[i] >= '0' && folded[i] <= '9'; };
      const bool inNumber = word > p.begin && (digit(word) || folded[word] == '.' || folded[word] == ',') &&
                            (digit(word - 1) || ((folded[word - 1] == '.' || folded[word - 1] == ',') &&
                                                 word - 1 > p.begin && digit(word - 2)));
      // Several words of one rule's reading (せんきゅうひゃく…えん) stand
      // for one word of the user's.
      const std::size_t userWord = word < userCharacter.size() ? userCharacter[word] : word;
      if (userWord == lastWord || inNumber) continue;
      lastWord = userWord;
      const auto sample = static_cast<std::size_t>(std::max(0.0, start) * rate);
      events.push_back({static_cast<int>(userWord) + 1, sample > from ? std::min(sample, to) - from : 0});
    }
    samples = std::vector<std::int16_t>(samples.begin() + static_cast<std::ptrdiff_t>(from),
                                        samples.begin() + static_cast<std::ptrdiff_t>(to));
    return Run::Result::kDone;
  }

  std::string program_, dictionary_, voice_;
  int sampleRate_ = 0;
  int halfTones_ = 0, ratePercent_ = 100;
  const bool ahead_;
  std::unique_ptr<Run> warm_;
  std::string failure_;
};

}  // namespace

std::vector<VoiceRecord> FindOpenJTalkVoices() {
  std::vector<VoiceRecord> voices;
  if (ProgramPath().empty() || DictionaryPath().empty()) return voices;
  std::set<std::string> names;
  AddVoicesIn(UserVoiceFolder(), voices, names);
  AddVoicesIn(kSystemVoices, voices, names);
  return voices;
}

const std::vector<VoiceRecord>& OpenJTalkVoices() {
  static const std::vector<VoiceRecord> voices = FindOpenJTalkVoices();
  return voices;
}

std::unique_ptr<Synthesizer> MakeOpenJTalkSynthesizer() { return std::make_unique<OpenJTalkSynthesizer>(true); }

std::string OpenJTalkKanaReading(const VoiceRecord& voice, std::string_view text) {
  OpenJTalkSynthesizer synth(false);
  if (!synth.SelectVoice(voice.identifier)) return {};
  std::string out;
  const RuledText ruled = RulesForOpenJTalk(text);
  std::u32string original;
  for (std::size_t i = 0; i < ruled.text.size();) {
    const text::Utf8Character c = text::CharacterAt(ruled.text, i);
    original.push_back(c.valid ? c.code : 0xFFFD);
    i += c.length;
  }
  for (const Phrase& p : SplitPhrases(original)) {
    if (!HasSomethingToSay(original, p.begin, p.end)) continue;
    for (const AnalysedWord& w : synth.Analyse(LineOf(original, p.begin, p.end))) {
      if (w.startsAccentPhrase && !out.empty() && out.back() != ' ') out += ' ';
      if (w.morae > 0)
        out += ToHiragana(w.reading);
      else if (w.surface != "\u3000")
        out += w.surface;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string OpenJTalkCredits() {
  std::string out;
  for (const VoiceRecord& v : OpenJTalkVoices()) {
    const std::string file = fs::path(v.identifier).filename().string();
    // The voices Nagoya Institute of Technology publishes (Debian's
    // hts-voice-nitech-jp-atr503-m001) are under CC BY 3.0.
    if (file.starts_with("nitech_")) out += (out.empty() ? "" : "\n") + v.name + "\nCC BY 3.0, Nagoya Institute of Technology";
  }
  return out;
}

std::string VoiceCredits() { return OpenJTalkCredits(); }

}  // namespace platform::speech
