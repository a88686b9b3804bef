// Saving speech to a WAV file from the command line (quilltalk --output),
// printed side by side with the espeak-ng command on the same English text
// (not a test: nothing is judged here):
//  - wall time of each, and their ratio;
//  - the program's resident memory sampled through the run (it should stay
//    flat, whatever the text's length);
//  - how much faster than real time the speech is made.
//  - the peak memory (VmHWM) of an export of a 50 MB text, from a file and
//    from standard input, against the bound of twice the text plus 60 MB.
// The texts are 1 MB of English, 300 KB of Japanese and 50 MB of both unless
// QUILLTALK_BENCH_SCALE (a fraction, e.g. 0.1) makes them smaller.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/audio_file.h"
#include "tests/support/testing.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::TempDir;
using testing_support::WriteFile;

const char kEnglish[] =
    "The quick brown fox jumps over the lazy dog, and then it runs into the forest. "
    "Yesterday we walked for three hours along the river, talking about books and music. "
    "Numbers such as 1,234 and dates like March 5th, 2024 are read out as words. "
    "Is this the end of the story? Not at all: the best part is still to come.\n";
const char kJapanese[] =
    "今日は朝から雨が降っていましたが、午後には晴れて、公園を散歩しました。"
    "図書館で借りた本を読みながら、温かいお茶を飲みました。"
    "明日は友達と駅前の喫茶店で会う予定です。\n";

std::string Repeat(const char* piece, std::size_t bytes) {
  std::string text;
  while (text.size() < bytes) text += piece;
  return text;
}

long RssKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

struct Timing {
  double seconds = 0;
  int status = -1;
  std::vector<long> rss;  // KiB, one sample every 200 ms
};

Timing Time(const std::vector<std::string>& argv) {
  Timing run;
  // What is printed so far goes out once, not again from the child.
  std::fflush(stdout);
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  for (;;) {
    int st = 0;
    if (::waitpid(pid, &st, WNOHANG) == pid) {
      run.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      break;
    }
    const long rss = RssKiB(pid);
    if (rss > 0) run.rss.push_back(rss);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return run;
}

void PrintMemory(const Timing& run) {
  if (run.rss.empty()) return;
  const auto at = [&](double f) {
    return run.rss[std::min(run.rss.size() - 1, std::size_t(f * run.rss.size()))] / 1024.0;
  };
  std::printf("  resident memory MB at 10%% / 50%% / 90%% of the run: %.1f / %.1f / %.1f, peak %.1f\n", at(0.1),
              at(0.5), at(0.9), *std::max_element(run.rss.begin(), run.rss.end()) / 1024.0);
}

long StatusKiB(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return -1;
}

// The size of the largest file in `dir` whose name holds ".wav" (the export
// writes under a hidden temporary name with that extension); with `remove`,
// those files are removed.
long long LargestWave(const std::string& dir, bool remove = false) {
  long long largest = 0;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name.find(".wav") == std::string::npos) continue;
      if (remove) {
        std::remove((dir + "/" + name).c_str());
        continue;
      }
      struct stat st {};
      if (::stat((dir + "/" + name).c_str(), &st) == 0) largest = std::max<long long>(largest, st.st_size);
    }
    ::closedir(d);
  }
  return largest;
}

// Starts an export of `textFile` (as a file, or as standard input) and waits
// until a megabyte of speech is written (the text has then been read, split
// and handed to the engine), then a few seconds more; returns the peak
// resident memory in KiB and stops the export: the whole text would take
// days to speak.
long ExportPeakKiB(const std::string& program, const std::string& textFile, bool fromInput, const std::string& dir) {
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::vector<std::string> argv = {program, "--output", dir + "/peak.wav", "--voice", "en"};
    if (fromInput) {
      const int fd = ::open(textFile.c_str(), O_RDONLY);
      ::dup2(fd, 0);
      ::close(fd);
    } else {
      argv.push_back(textFile);
    }
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  const auto deadline = Clock::now() + std::chrono::minutes(10);
  auto spoken = Clock::time_point::max();
  long peak = -1;
  for (;;) {
    int st = 0;
    if (::waitpid(pid, &st, WNOHANG) == pid) {
      std::printf("  the export ended early (status %d)\n", WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
      return peak;
    }
    peak = std::max(peak, StatusKiB(pid, "VmHWM:"));
    if (spoken == Clock::time_point::max() && LargestWave(dir) > (1 << 20)) spoken = Clock::now();
    const bool heard = spoken != Clock::time_point::max() && Clock::now() > spoken + std::chrono::seconds(3);
    if (heard || Clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return peak;
}

}  // namespace

TEST(SaveSpeechBench, ExportPeakMemory) {
  const char* scaleText = std::getenv("QUILLTALK_BENCH_SCALE");
  const double scale = scaleText ? std::atof(scaleText) : 1.0;
  const std::string program = QUILLTALK_BINARY_DIR "/quilltalk";
  TempDir dir;
  const std::string text = dir.file("long.txt");
  std::string bytes;
  const std::size_t size = std::size_t(50000000 * scale);
  while (bytes.size() < size) bytes += std::string(kEnglish) + kJapanese;
  WriteFile(text, bytes);
  const double textMB = bytes.size() / 1048576.0;
  bytes = std::string();
  const double boundMB = 2 * textMB + 60;
  for (const bool fromInput : {false, true}) {
    const long peak = ExportPeakKiB(program, text, fromInput, dir.path());
    std::printf(
        "Export of a %.1f MB text from %s: peak memory (VmHWM) %.1f MB, %.2f bytes per byte of text "
        "(bound 2 x text + 60 MB = %.1f MB)\n",
        textMB, fromInput ? "standard input" : "a file", peak / 1024.0, peak * 1024.0 / (textMB * 1048576.0), boundMB);
    LargestWave(dir.path(), true);
  }
}

TEST(SaveSpeechBench, Figures) {
  const char* scaleText = std::getenv("QUILLTALK_BENCH_SCALE");
  const double scale = scaleText ? std::atof(scaleText) : 1.0;
  const std::string program = QUILLTALK_BINARY_DIR "/quilltalk";
  TempDir dir;
  const std::string english = dir.file("english.txt"), japanese = dir.file("japanese.txt");
  WriteFile(english, Repeat(kEnglish, std::size_t(1000000 * scale)));
  WriteFile(japanese, Repeat(kJapanese, std::size_t(300000 * scale)));

  std::printf("English text, %zu bytes\n", std::size_t(1000000 * scale));
  const Timing ours = Time({program, "--output", dir.file("ours.wav"), "--voice", "en", english});
  const double audio = testing_support::ReadAudioFile(dir.file("ours.wav")).Seconds();
  std::remove(dir.file("ours.wav").c_str());
  const Timing theirs = Time({"espeak-ng", "-v", "en", "-w", dir.file("espeak.wav"), "-f", english});
  const double theirAudio = testing_support::ReadAudioFile(dir.file("espeak.wav")).Seconds();
  std::remove(dir.file("espeak.wav").c_str());
  std::printf("  quilltalk --output: %.1f s (status %d), %.0f s of speech, %.1fx real time\n", ours.seconds,
              ours.status, audio, audio / ours.seconds);
  std::printf("  espeak-ng -w:       %.1f s (status %d), %.0f s of speech, %.1fx real time\n", theirs.seconds,
              theirs.status, theirAudio, theirAudio / theirs.seconds);
  std::printf("  time ratio quilltalk / espeak-ng: %.2f (target <= 1.2)\n", ours.seconds / theirs.seconds);
  PrintMemory(ours);

  std::printf("Japanese text, %zu bytes\n", std::size_t(300000 * scale));
  const Timing ja = Time({program, "--output", dir.file("ja.wav"), "--voice", "ja", japanese});
  const double jaAudio = testing_support::ReadAudioFile(dir.file("ja.wav")).Seconds();
  std::remove(dir.file("ja.wav").c_str());
  std::printf("  quilltalk --output: %.1f s (status %d), %.0f s of speech, %.1fx real time\n", ja.seconds, ja.status,
              jaAudio, jaAudio / ja.seconds);
  PrintMemory(ja);
}
