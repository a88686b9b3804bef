#pragma once
// Records what the test sound server plays: a `parec` child on the monitor of
// the null sink ($QUILLTALK_TEST_SINK, set by scripts/desktop-env.sh), with a
// small latency, read on a thread. 22050 Hz, mono, 16-bit.
//
// Each chunk is stamped with when its last sample was played, not when it
// arrived: on a loaded machine the recorder is sometimes not scheduled for a
// few hundred milliseconds, and what was played before a pause or a stop then
// arrives after it. The monitor delivers samples at a steady rate while it is
// recorded (the recording keeps the sink from suspending), so a chunk's
// arrival less the play time of all samples so far is the recording's start
// plus that chunk's delay. The least such value among the chunks that arrive
// within a second after a chunk (one of them comes promptly) gives its stamp,
// so a chunk's stamp may still move earlier for a second after it arrived.
// Looking only forward keeps the stamps right after samples the server
// dropped: the chunks after such a gap all agree. Every question below about
// when something was played, or what was played in a stretch, goes by these
// stamps; only Describe speaks of arrivals.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/testing.h"

namespace testing_support {

class SinkRecorder {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kRate = 22050;

  SinkRecorder()
      : parec_({"parec", "--latency-msec=5", "-d", Monitor(), "--format=s16le", "--rate=" + std::to_string(kRate),
                "--channels=1", "--raw"},
               {.out = Stream::Collected()}) {
    if (parec_.started()) reader_ = std::thread([this] { Read(); });
  }

  ~SinkRecorder() {
    parec_.Stop(SIGTERM, std::chrono::hours(1));
    if (reader_.joinable()) reader_.join();
  }

  // Runs the event loop until what was played up to `t` has arrived: the
  // wait before looking at a stretch that ends at `t`. False when nothing
  // played after `t` arrived within `timeout`.
  bool WaitUntilRecordedTo(Clock::time_point t, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return WaitUntil(
        [&] {
          std::lock_guard lock(mutex_);
          return !chunks_.empty() && chunks_.back().at >= t;
        },
        timeout);
  }

  // True once samples arrive.
  bool WaitUntilRecording(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return WaitUntil(
        [&] {
          std::lock_guard lock(mutex_);
          return !chunks_.empty();
        },
        timeout);
  }

  // When the first chunk played after `from` with a sample louder than `threshold` was played.
  std::optional<Clock::time_point> FirstSoundAfter(Clock::time_point from, int threshold = 300) {
    std::lock_guard lock(mutex_);
    for (const Chunk& c : chunks_)
      if (c.at > from && Peak(c) > threshold) return c.at;
    return std::nullopt;
  }
  // Runs the event loop until a chunk louder than `threshold`, played after
  // `after`, has arrived, or `deadline` passes; when it was played. The same
  // on PulseAudio and on PipeWire: both serve the monitor that is recorded.
  std::optional<Clock::time_point> WaitUntilHeard(Clock::time_point after, std::chrono::milliseconds deadline,
                                                  int threshold = 300) {
    std::optional<Clock::time_point> heard;
    WaitUntil([&] { return (heard = FirstSoundAfter(after, threshold)).has_value(); }, deadline);
    return heard;
  }
  // The same from the start of the recording.
  std::optional<Clock::time_point> WaitUntilHeard(std::chrono::milliseconds deadline, int threshold = 300) {
    return WaitUntilHeard(started_, deadline, threshold);
  }
  // How many samples louder than `threshold` were played in [from, to).
  std::size_t LoudSamplesBetween(Clock::time_point from, Clock::time_point to, int threshold = 300) {
    std::lock_guard lock(mutex_);
    std::size_t loud = 0;
    for (const Chunk& c : chunks_)
      if (c.at >= from && c.at < to)
        for (auto s : c.samples) loud += std::abs(int(s)) > threshold;
    return loud;
  }
  // When the last chunk played before `to` with a sample louder than `threshold` was played.
  std::optional<Clock::time_point> LastSoundBefore(Clock::time_point to, int threshold = 300) {
    std::lock_guard lock(mutex_);
    std::optional<Clock::time_point> last;
    for (const Chunk& c : chunks_)
      if (c.at < to && Peak(c) > threshold) last = c.at;
    return last;
  }
  // The loudest sample of the chunks played in [from, to).
  int PeakBetween(Clock::time_point from, Clock::time_point to) {
    std::lock_guard lock(mutex_);
    int peak = 0;
    for (const Chunk& c : chunks_)
      if (c.at >= from && c.at < to) peak = std::max(peak, Peak(c));
    return peak;
  }
  // The loudness (root mean square) of the chunks played in [from, to).
  double RmsBetween(Clock::time_point from, Clock::time_point to) {
    std::lock_guard lock(mutex_);
    double sum = 0;
    std::size_t n = 0;
    for (const Chunk& c : chunks_)
      if (c.at >= from && c.at < to)
        for (auto s : c.samples) sum += double(s) * s, ++n;
    return n ? std::sqrt(sum / n) : 0;
  }
  // The samples of the chunks played in [from, to), in order.
  std::vector<std::int16_t> SamplesBetween(Clock::time_point from, Clock::time_point to) {
    std::lock_guard lock(mutex_);
    std::vector<std::int16_t> samples;
    for (const Chunk& c : chunks_)
      if (c.at >= from && c.at < to) samples.insert(samples.end(), c.samples.begin(), c.samples.end());
    return samples;
  }
  // When each burst of sound in [from, to) began: the first sample louder
  // than `threshold` after at least `minSilenceMs` of quiet (or after `from`),
  // timed from when its chunk was played less the samples that followed it there.
  std::vector<Clock::time_point> SoundOnsetsBetween(Clock::time_point from, Clock::time_point to, int threshold = 300,
                                                    int minSilenceMs = 150) {
    std::lock_guard lock(mutex_);
    std::vector<Clock::time_point> onsets;
    std::size_t quiet = std::size_t(minSilenceMs) * kRate / 1000;
    for (const Chunk& c : chunks_) {
      if (c.at < from || c.at >= to) continue;
      for (std::size_t i = 0; i < c.samples.size(); ++i) {
        if (std::abs(int(c.samples[i])) < threshold) {
          ++quiet;
          continue;
        }
        if (quiet * 1000 >= std::size_t(minSilenceMs) * kRate)
          onsets.push_back(c.at - std::chrono::microseconds((c.samples.size() - i) * 1000000 / kRate));
        quiet = 0;
      }
    }
    return onsets;
  }
  // For a failure's message: how much was recorded, how long ago the last
  // chunk arrived, and how loud and how far off its arrival the stamps are
  // since `since`.
  std::string Describe(Clock::time_point since) {
    std::lock_guard lock(mutex_);
    const auto ms = [](Clock::duration d) {
      return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + " ms";
    };
    if (chunks_.empty()) return "the recorder got nothing";
    std::size_t samples = 0;
    int peak = 0;
    for (const Chunk& c : chunks_)
      if (c.arrived >= since) samples += c.samples.size(), peak = std::max(peak, Peak(c));
    const Chunk& last = chunks_.back();
    return "the recorder got " + std::to_string(samples * 1000 / kRate) + " ms of samples since then (peak " +
           std::to_string(peak) + "), its last chunk " + ms(Clock::now() - last.arrived) +
           " ago, stamped " + ms(last.arrived - last.at) + " before it arrived";
  }
  // Seconds of chunks with sound played in [from, to).
  double SoundSecondsBetween(Clock::time_point from, Clock::time_point to, int threshold = 300) {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const Chunk& c : chunks_)
      if (c.at >= from && c.at < to && Peak(c) > threshold) n += c.samples.size();
    return double(n) / kRate;
  }

 private:
  struct Chunk {
    Clock::time_point at;  // when its last sample was played
    std::vector<std::int16_t> samples;
    Clock::time_point arrived;
    Clock::duration playedBefore;  // the play time of every sample up to its last
    Clock::time_point start;       // the recording's start, as seen from this chunk and the next second
  };
  static constexpr auto kPromptChunkWithin = std::chrono::seconds(1);
  static int Peak(const Chunk& c) {
    int peak = 0;
    for (auto s : c.samples) peak = std::max(peak, std::abs(int(s)));
    return peak;
  }
  void Read() {
    std::vector<char> buffer(1024);  // ~23 ms: fine-grained arrivals, and so stamps
    std::size_t carry = 0;
    for (;;) {
      const ssize_t n = read(parec_.output_fd(), buffer.data() + carry, buffer.size() - carry);
      if (n <= 0) return;
      const std::size_t have = carry + static_cast<std::size_t>(n);
      Chunk c{{}, std::vector<std::int16_t>(have / 2), Clock::now(), {}, {}};
      std::memcpy(c.samples.data(), buffer.data(), have / 2 * 2);
      carry = have % 2;
      if (carry) buffer[0] = buffer[have - 1];
      samplesRead_ += c.samples.size();
      c.playedBefore = std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(
          static_cast<std::int64_t>(samplesRead_ * 1000000000ULL / kRate)));
      c.start = c.arrived - c.playedBefore;
      c.at = c.arrived;
      std::lock_guard lock(mutex_);
      // This chunk came no later than it says: the ones of the last second
      // were played no later than it says of them.
      for (auto it = chunks_.rbegin(); it != chunks_.rend() && it->arrived >= c.arrived - kPromptChunkWithin; ++it)
        if (c.start < it->start) {
          it->start = c.start;
          it->at = it->start + it->playedBefore;
        }
      chunks_.push_back(std::move(c));
    }
  }
  std::uint64_t samplesRead_ = 0;  // so far; only the reader thread

  static std::string Monitor() {
    const char* sink = std::getenv("QUILLTALK_TEST_SINK");
    return std::string(sink && *sink ? sink : "@DEFAULT_SINK@") + ".monitor";
  }

  Clock::time_point started_ = Clock::now();
  Process parec_;
  std::thread reader_;
  std::mutex mutex_;
  std::vector<Chunk> chunks_;
};

// The silences inside a stretch of speech, in milliseconds: each run of
// samples quieter than `threshold` that lasts at least `minMs` and has sound
// on both sides of it.
inline std::vector<int> Silences(const std::vector<std::int16_t>& samples, int rate, int threshold = 300,
                                 int minMs = 80) {
  std::vector<int> silences;
  std::size_t quiet = 0;
  bool heard = false;
  for (std::int16_t s : samples) {
    if (std::abs(int(s)) < threshold) {
      ++quiet;
      continue;
    }
    if (heard && quiet * 1000 >= std::size_t(minMs) * rate) silences.push_back(int(quiet * 1000 / rate));
    heard = true;
    quiet = 0;
  }
  return silences;
}

}  // namespace testing_support
