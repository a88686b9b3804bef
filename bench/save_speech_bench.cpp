// Saving speech to a WAV file from the command line (quilltalk --output),
// printed side by side with the espeak-ng command on the same English text
// (not a test: nothing is judged here):
//  - wall time of each, and their ratio;
//  - the program's resident memory sampled through the run (it should stay
//    flat, whatever the text's length);
//  - how much faster than real time the speech is made.
// The texts are 1 MB of English and 300 KB of Japanese unless
// QUILLTALK_BENCH_SCALE (a fraction, e.g. 0.1) makes them smaller.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

}  // namespace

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
