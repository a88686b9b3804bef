#pragma once
// What a recording of speech lost against the samples it was played from:
// the gaps a sound server plays when a stream runs dry. Both are trimmed to
// their first and last sound; each silence heard is matched with the silence
// of the samples at the same place (allowing for the time gaps before it
// added), and what is longer than that, or has no match, is a gap.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace testing_support {

struct SpeechGaps {
  double extraMs = 0;          // how much longer the recording is, first to last sound
  int longestGapMs = 0;        // the longest silence heard beyond the samples' own
  int gaps = 0;                // silences heard beyond the samples' own, over 20 ms
  double missingSoundMs = 0;   // sound of the samples not heard (speech skipped), when positive
  bool heard = false;          // there was sound in both
};

namespace speech_gaps_detail {

struct Quiet {
  double startMs, lengthMs;
};

// Runs quieter than `threshold` of at least `minMs`, timed from the first
// sound; `soundMs` gets the time of sound and `spanMs` first to last sound.
inline std::vector<Quiet> QuietRuns(const std::vector<std::int16_t>& samples, int rate, int threshold, double minMs,
                                    double& soundMs, double& spanMs) {
  std::vector<Quiet> runs;
  std::size_t first = samples.size(), last = 0;
  for (std::size_t i = 0; i < samples.size(); ++i)
    if (std::abs(int(samples[i])) >= threshold) {
      first = std::min(first, i);
      last = i;
    }
  soundMs = spanMs = 0;
  if (first >= samples.size()) return runs;
  spanMs = 1000.0 * double(last - first) / rate;
  std::size_t quiet = 0;
  for (std::size_t i = first; i <= last; ++i) {
    if (std::abs(int(samples[i])) < threshold) {
      ++quiet;
      continue;
    }
    if (quiet && 1000.0 * double(quiet) / rate >= minMs)
      runs.push_back({1000.0 * double(i - quiet - first) / rate, 1000.0 * double(quiet) / rate});
    quiet = 0;
  }
  // Sound is counted in 10 ms frames with a loud sample: a resampled copy
  // keeps the frames where the original had sound.
  std::size_t frames = 0;
  const std::size_t frame = static_cast<std::size_t>(rate / 100);
  for (std::size_t at = first; at <= last; at += frame) {
    bool any = false;
    for (std::size_t i = at; i < std::min(at + frame, last + 1) && !any; ++i)
      any = std::abs(int(samples[i])) >= threshold;
    frames += any;
  }
  soundMs = 10.0 * double(frames);
  return runs;
}

}  // namespace speech_gaps_detail

inline SpeechGaps CompareWithSamples(const std::vector<std::int16_t>& heard, int heardRate,
                                     const std::vector<std::int16_t>& samples, int samplesRate, int threshold = 300) {
  using namespace speech_gaps_detail;
  SpeechGaps g;
  double heardSound = 0, heardSpan = 0, ownSound = 0, ownSpan = 0;
  const std::vector<Quiet> got = QuietRuns(heard, heardRate, threshold, 20, heardSound, heardSpan);
  const std::vector<Quiet> own = QuietRuns(samples, samplesRate, threshold, 20, ownSound, ownSpan);
  if (heardSpan <= 0 || ownSpan <= 0) return g;
  g.heard = true;
  g.extraMs = heardSpan - ownSpan;
  g.missingSoundMs = ownSound - heardSound;
  double drift = 0;  // time added by the gaps so far
  std::size_t next = 0;
  for (const Quiet& q : got) {
    const double at = q.startMs - drift;
    // The samples' own silence here: the nearest one that begins within 40 ms.
    while (next < own.size() && own[next].startMs + own[next].lengthMs < at - 40) ++next;
    double extra = q.lengthMs;
    for (std::size_t k = next; k < own.size() && own[k].startMs <= at + 40; ++k)
      if (std::abs(own[k].startMs - at) <= 40 || (at >= own[k].startMs && at <= own[k].startMs + own[k].lengthMs)) {
        extra = q.lengthMs - own[k].lengthMs;
        next = k + 1;
        break;
      }
    if (extra > 20) {
      ++g.gaps;
      g.longestGapMs = std::max(g.longestGapMs, static_cast<int>(extra));
    }
    drift += std::max(0.0, extra);
  }
  return g;
}

}  // namespace testing_support
