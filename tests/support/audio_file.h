#pragma once
// Tests: an audio file read back through libsndfile, whatever its format.

#include <string>

namespace testing_support {

struct AudioFileInfo {
  bool ok = false;  // libsndfile opened it and read every frame
  int rate = 0;
  int channels = 0;
  int format = 0;  // libsndfile's SF_FORMAT_* major type (e.g. 0x010000 WAV)
  long long frames = 0;
  double rms = 0;  // of all samples, full scale 32768
  double Seconds() const { return rate ? double(frames) / rate : 0; }
};

AudioFileInfo ReadAudioFile(const std::string& path);

}  // namespace testing_support
