// Any text the reader may be given (a file, a copy): split into lines and
// made ready for the voices as `--reading` does it, piece by piece, with a
// Japanese and an English voice. It must neither crash nor read out of
// bounds (the fuzzer builds with AddressSanitizer), every piece must end
// within its bound, and the time it takes must grow with the text, not with
// its square: the worst time per megabyte seen is printed at the end.

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/speech/text_preparation.h"
#include "platform/speech/user_words.h"
#include "platform/text/line_text.h"

namespace platform::speech {

// The voices of a machine with espeak-ng's English and Japanese.
const std::vector<VoiceRecord>& InstalledVoices() {
  static const std::vector<VoiceRecord> voices = {
      {"English (Great Britain)", "gmw/en", "en-gb", 2, 0},
      {"Japanese", "jpx/ja", "ja", 2, 0},
  };
  return voices;
}

}  // namespace platform::speech

namespace {

// A piece ends within twice its usual reach and one URL's length (and the
// rest of the character there).
constexpr std::size_t kPieceBound = 2 * 600 + 65536 + 3;

struct Worst {
  double secondsPerMb = 0;
  std::size_t bytes = 0;
  ~Worst() {
    if (bytes) std::printf("worst time per MB: %.3f s (an input of %zu bytes)\n", secondsPerMb, bytes);
  }
};
Worst worst;

}  // namespace

// A word list with a Latin and a Japanese entry, and the Japanese dictionary
// loaded, before the first input is timed.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace platform::speech;
  char words[] = "/tmp/quilltalk-fuzz-words-XXXXXX";
  const int fd = ::mkstemp(words);
  if (fd >= 0) {
    const std::string list = "GUI\tグーイー\nread-me\tリードミー\n小鳥遊\tたかなし\n";
    (void)!::write(fd, list.data(), list.size());
    ::close(fd);
    SetUserWordsFile(words);
    if (CurrentUserWords()->size() != 3) std::abort();
    // Looked at before every piece: it stays until the fuzzer ends.
    static const struct Remove {
      std::string path;
      ~Remove() { ::unlink(path.c_str()); }
    } remove{words};
  }
  for (const VoiceRecord& chosen : InstalledVoices()) PrepareRuns("今日は良い天気です。", chosen, InstalledVoices());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto start = std::chrono::steady_clock::now();
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The lines, as a file's text is held: each ends in CR LF, and there are
  // as many as the count says.
  const LineText lines = MakeLineText(text);
  const std::string& joined = *lines.text;
  for (std::size_t i = 0; i < joined.size(); ++i) {
    if (joined[i] == '\r' && (i + 1 >= joined.size() || joined[i + 1] != '\n')) std::abort();
    if (joined[i] == '\n' && (i == 0 || joined[i - 1] != '\r')) std::abort();
  }
  if (SplitLineText(joined).size() != static_cast<std::size_t>(lines.count)) std::abort();

  using namespace platform::speech;
  const std::vector<VoiceRecord>& voices = InstalledVoices();
  for (std::size_t begin = 0; begin < joined.size();) {
    const std::size_t end = NextPieceEnd(joined, begin);
    if (end <= begin || end > joined.size() || end - begin > kPieceBound) {
      std::fprintf(stderr, "the piece at %zu of a text of %zu bytes ends at %zu\n", begin, joined.size(), end);
      std::abort();
    }
    const std::string_view piece = std::string_view(joined).substr(begin, end - begin);
    // Read by each voice, as the chosen one.
    for (const VoiceRecord& chosen : voices)
      for (const SpokenRun& run : PrepareRuns(piece, chosen, voices))
        for (std::uint32_t source : run.spoken.source)
          if (source > piece.size()) {
            std::fprintf(stderr, "a character read by %s stands for byte %u of a piece of %zu bytes (at %zu)\n",
                         run.voice->language.c_str(), source, piece.size(), begin);
            std::abort();
          }
    begin = end;
  }

  // Below a few kilobytes the fixed costs hide how the time grows.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (size >= 4096 && seconds / (static_cast<double>(size) / (1 << 20)) > worst.secondsPerMb) {
    worst.secondsPerMb = seconds / (static_cast<double>(size) / (1 << 20));
    worst.bytes = size;
  }
  return 0;
}
