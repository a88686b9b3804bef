#pragma once
// Reads a PCM WAV file for the tests, checking its RIFF structure on the way;
// and asks Python's wave module, a reader of plain PCM only, what it makes of one.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace testing_support {

struct WaveFile {
  int channels = 0, rate = 0, bits = 0;
  std::vector<std::int16_t> samples;
  double Seconds() const { return rate && channels ? double(samples.size()) / channels / rate : 0; }
  double Rms() const {
    double sum = 0;
    for (auto v : samples) sum += double(v) * v;
    return samples.empty() ? 0 : std::sqrt(sum / samples.size());
  }
};

// False when the file is missing or is not a complete plain PCM WAV file
// (format tag 1 in a 16-byte "fmt " chunk, as `espeak-ng -w` writes).
inline bool ReadWave(const std::string& path, WaveFile& wave) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u32 = [&](std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  auto u16 = [&](std::size_t at) {
    std::uint16_t v;
    std::memcpy(&v, bytes.data() + at, 2);
    return v;
  };
  if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return false;
  if (u32(4) != bytes.size() - 8) return false;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const std::uint32_t size = u32(at + 4);
    if (at + 8 + size > bytes.size()) return false;
    if (id == "fmt ") {
      if (size != 16 || u16(at + 8) != 1) return false;
      wave.channels = u16(at + 10);
      wave.rate = static_cast<int>(u32(at + 12));
      wave.bits = u16(at + 22);
    } else if (id == "data") {
      wave.samples.resize(size / 2);
      // An empty data chunk has no samples to copy to (and no buffer).
      if (!wave.samples.empty()) std::memcpy(wave.samples.data(), bytes.data() + at + 8, size / 2 * 2);
      return wave.channels > 0;
    }
    at += 8 + size + (size & 1);
  }
  return false;
}

// "channels sample-width rate frames" as Python's wave module reads them from
// the file, or its complaint.
inline std::string ReadByPythonWave(const std::string& path) {
  const std::string command =
      "python3 -c 'import sys, wave\n"
      "try:\n"
      "  w = wave.open(sys.argv[1])\n"
      "  print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes())\n"
      "except Exception as e:\n"
      "  print(\"error:\", e)' '" +
      path + "' 2>&1";
  std::string out = Capture(command);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace testing_support
