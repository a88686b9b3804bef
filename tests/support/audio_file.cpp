/*
 * Decodes a whole audio file to 16-bit samples through libsndfile and reduces it to format, length
 * and loudness for a test to compare.
 */
#include "tests/support/audio_file.h"

#include <sndfile.h>

#include <cmath>
#include <vector>

namespace testing_support {

AudioFileInfo ReadAudioFile(const std::string& path) {
  AudioFileInfo result;
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return result;
  result.rate = info.samplerate;
  result.channels = info.channels;
  result.format = info.format & SF_FORMAT_TYPEMASK;
  // Counted while reading: some formats (MPEG) only estimate the length in
  // their header.
  std::vector<short> buffer(4096 * static_cast<std::size_t>(info.channels > 0 ? info.channels : 1));
  double sum = 0;
  long long samples = 0;
  for (;;) {
    const sf_count_t got = sf_read_short(file, buffer.data(), static_cast<sf_count_t>(buffer.size()));
    if (got <= 0) break;
    for (sf_count_t i = 0; i < got; ++i) sum += double(buffer[i]) * buffer[i];
    samples += got;
  }
  // The loop ends alike at the end of the data and on a decoding error; the error state tells them
  // apart.
  result.ok = sf_error(file) == SF_ERR_NO_ERROR;
  sf_close(file);
  // Reads count single samples: 88200 of them in 2 channels are 44100 frames.
  result.frames = info.channels ? samples / info.channels : 0;
  result.rms = samples ? std::sqrt(sum / double(samples)) : 0;
  return result;
}

}  // namespace testing_support
