// The audio file destination (CLSID_AudioDestFile): the engine's speech goes
// into a mono file written through libsndfile as it is synthesized, in the
// format the file's name asks for (WAV for any name it does not know). A WAV
// file is plain 16-bit PCM, the kind every tool reads, and turns into RF64 only
// should the speech pass 4 GiB; the other formats go through libsndfile. Marks
// are reported as soon as their audio is in the file. A failed write (a full
// disk, a file-size limit) stops the writing; Flush then says why.

#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/com/errno_hresult.h"
#include "platform/speech/audio_destinations.h"
#include "platform/speech/audio_files.h"
#include "platform/speech/audio_output.h"
#include "platform/vcl/sysutils.h"
#include "speech/speech.h"

namespace platform::speech {
namespace {

using namespace ::speech;

struct FileFormat {
  const char* extension;
  int format;
  int rate;  // the rate the file is written at; 0 = the synthesizer's
};

// libsndfile writes Opus only at 8, 12, 16, 24 or 48 kHz; 24 kHz keeps all
// of the synthesizer's 22,050 Hz speech. WAV is written by PcmWaveFile; its
// entry tells only that it can be.
constexpr int kPlainWave = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
constexpr FileFormat kFormats[] = {
    {".wav", kPlainWave, 0},
    {".flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0},
    {".ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 0},
    {".oga", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 0},
    {".mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 0},
    {".opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 24000},
};
constexpr int kProbeRate = 22050;

bool writable(const FileFormat& f) {
  SF_INFO info{};
  info.samplerate = f.rate ? f.rate : kProbeRate;
  info.channels = 1;
  info.format = f.format;
  return sf_format_check(&info) == SF_TRUE;
}

const FileFormat* formatFor(const std::string& name) {
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const FileFormat& f : kFormats) {
    const std::string ext = f.extension;
    if (lower.size() > ext.size() && lower.compare(lower.size() - ext.size(), ext.size(), ext) == 0)
      return writable(f) ? &f : nullptr;
  }
  return nullptr;
}

// A mono 16-bit PCM WAV file: format tag 1 in a 16-byte "fmt " chunk, as
// common readers expect. A JUNK chunk before it keeps room for the "ds64"
// chunk of RF64, which the file becomes when it is closed past 4 GiB (the
// sizes of a plain WAV file are 32 bits).
class PcmWaveFile {
 public:
  ~PcmWaveFile() { Close(); }

  // 0, or the errno of the failure.
  int Open(const std::string& path, int rate) {
    Close();
    errno = 0;
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) return errno ? errno : EIO;
    rate_ = rate;
    dataBytes_ = 0;
    return WriteHeader() ? 0 : Fail();
  }

  int Write(const short* samples, std::size_t count) {
    if (!file_) return EBADF;
    if constexpr (std::endian::native == std::endian::big) {
      swapped_.resize(count);
      for (std::size_t i = 0; i < count; ++i) {
        const auto v = static_cast<std::uint16_t>(samples[i]);
        swapped_[i] = static_cast<short>(static_cast<std::uint16_t>(v << 8 | v >> 8));
      }
      samples = swapped_.data();
    }
    errno = 0;
    if (std::fwrite(samples, sizeof(short), count, file_) != count) return Fail();
    dataBytes_ += count * sizeof(short);
    return 0;
  }

  // Writes the final sizes and closes the file; 0, or the errno of the failure.
  int Close() {
    if (!file_) return 0;
    errno = 0;
    int error = std::fflush(file_) == 0 && std::fseek(file_, 0, SEEK_SET) == 0 && WriteHeader() ? 0 : Fail();
    if (std::fclose(file_) != 0 && !error) error = errno ? errno : EIO;
    file_ = nullptr;
    return error;
  }

  bool IsOpen() const { return file_ != nullptr; }

 private:
  static constexpr std::uint32_t kJunkBytes = 28;  // the size of a ds64 chunk's fields
  static constexpr std::uint64_t kHeaderBytes = 12 + (8 + kJunkBytes) + (8 + 16) + 8;

  int Fail() { return errno ? errno : EIO; }

  // The header for the samples written so far.
  bool WriteHeader() {
    std::array<unsigned char, kHeaderBytes> h{};
    std::size_t at = 0;
    auto tag = [&](const char* t) {
      for (int i = 0; i < 4; ++i) h[at++] = static_cast<unsigned char>(t[i]);
    };
    auto le = [&](std::uint64_t v, int bytes) {
      for (int i = 0; i < bytes; ++i) h[at++] = static_cast<unsigned char>(v >> (8 * i));
    };
    const std::uint64_t riffBytes = kHeaderBytes - 8 + dataBytes_;
    const bool large = riffBytes > 0xFFFFFFFFu;
    tag(large ? "RF64" : "RIFF");
    le(large ? 0xFFFFFFFFu : riffBytes, 4);
    tag("WAVE");
    tag(large ? "ds64" : "JUNK");
    le(kJunkBytes, 4);
    if (large) {
      le(riffBytes, 8);
      le(dataBytes_, 8);
      le(dataBytes_ / 2, 8);  // sample frames
      le(0, 4);               // no table of other chunk sizes
    } else {
      at += kJunkBytes;
    }
    tag("fmt ");
    le(16, 4);
    le(1, 2);  // PCM
    le(1, 2);  // mono
    le(static_cast<std::uint32_t>(rate_), 4);
    le(static_cast<std::uint32_t>(rate_) * 2, 4);  // bytes a second
    le(2, 2);                                      // bytes a frame
    le(16, 2);                                     // bits a sample
    tag("data");
    le(large ? 0xFFFFFFFFu : dataBytes_, 4);
    return std::fwrite(h.data(), 1, h.size(), file_) == h.size();
  }

  std::FILE* file_ = nullptr;
  int rate_ = 22050;
  std::uint64_t dataBytes_ = 0;
  std::vector<short> swapped_;
};

class AudioFileOutput final : public AudioOutput {
 public:
  ~AudioFileOutput() override { Close(); }

  HRESULT Open(int sampleRate) override {
    std::lock_guard lock(mutex_);
    sampleRate_ = sampleRate;
    return S_OK;
  }

  HRESULT Create(const std::string& path) {
    std::lock_guard lock(mutex_);
    CloseLocked();
    error_ = S_OK;
    const FileFormat* format = formatFor(path);
    SF_INFO info{};
    info.channels = 1;
    info.format = format ? format->format : kPlainWave;
    info.samplerate = format && format->rate ? format->rate : sampleRate_;
    if (info.format == kPlainWave) {
      if (const int error = wave_.Open(path, info.samplerate)) return HResultFromErrno(error);
    } else {
      errno = 0;
      file_ = sf_open(path.c_str(), SFM_WRITE, &info);
      if (!file_) return errno ? HResultFromErrno(errno) : E_FAIL;
    }
    if (info.samplerate != sampleRate_) {
      soxr_error_t error = nullptr;
      const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
      const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
      resampler_ = soxr_create(sampleRate_, info.samplerate, 1, &error, &io, &quality, nullptr);
      if (error) {
        CloseLocked();
        return E_FAIL;
      }
      ratio_ = double(info.samplerate) / sampleRate_;
    }
    return S_OK;
  }

  // Completes and closes the file; returns the first failure of its writing.
  HRESULT Flush() {
    std::lock_guard lock(mutex_);
    if (!file_ && !wave_.IsOpen()) return FAILED(error_) ? error_ : S_FALSE;
    if (resampler_ && SUCCEEDED(error_)) {
      // What the resampler still holds.
      for (;;) {
        buffer_.resize(4096);
        std::size_t done = 0;
        if (soxr_process(resampler_, nullptr, 0, nullptr, buffer_.data(), buffer_.size(), &done) || done == 0) break;
        WriteLocked(buffer_.data(), done);
      }
    }
    CloseLocked();
    return error_;
  }

  void Close() {
    std::lock_guard lock(mutex_);
    CloseLocked();
  }

  void Push(AudioBlock&& block) override {
    {
      std::lock_guard lock(mutex_);
      if (block.epoch < minEpoch_) return;
      if ((file_ || wave_.IsOpen()) && SUCCEEDED(error_) && !block.samples.empty()) {
        // One channel: the level is the mean of the left and right levels.
        const DWORD level = level_;
        const double gain = ((level & 0xFFFF) + (level >> 16)) / (2.0 * 0xFFFF);
        scaled_.resize(block.samples.size());
        for (std::size_t i = 0; i < block.samples.size(); ++i)
          scaled_[i] = static_cast<short>(std::lround(block.samples[i] * gain));
        if (resampler_) {
          buffer_.resize(static_cast<std::size_t>(std::ceil(scaled_.size() * ratio_)) + 64);
          std::size_t used = 0, done = 0;
          if (soxr_process(resampler_, scaled_.data(), scaled_.size(), &used, buffer_.data(), buffer_.size(), &done))
            error_ = E_FAIL;
          else
            WriteLocked(buffer_.data(), done);
        } else {
          WriteLocked(scaled_.data(), scaled_.size());
        }
      }
    }
    for (AudioMark& mark : block.marks)
      if (mark.fire) mark.fire();
  }

  std::size_t PendingSamples() override { return 0; }
  bool CanTakeBack() const override { return false; }
  DiscardedAudio DiscardUnsent(UtteranceId) override { return {}; }
  HRESULT Pause() override { return S_OK; }
  HRESULT Resume() override { return S_OK; }
  void Reset(std::uint64_t epoch) override {
    std::lock_guard lock(mutex_);
    if (epoch > minEpoch_) minEpoch_ = epoch;
  }
  void SetVolume(DWORD level) override { level_ = level; }

 private:
  void WriteLocked(const short* samples, std::size_t count) {
    if (count == 0) return;
    if (wave_.IsOpen()) {
      if (const int error = wave_.Write(samples, count)) error_ = HResultFromErrno(error);
      return;
    }
    errno = 0;
    if (sf_write_short(file_, samples, static_cast<sf_count_t>(count)) != static_cast<sf_count_t>(count))
      error_ = errno ? HResultFromErrno(errno) : E_FAIL;
  }

  void CloseLocked() {
    if (file_) {
      errno = 0;
      // The encoders write what they still hold here.
      if (sf_close(file_) != 0 && SUCCEEDED(error_)) error_ = errno ? HResultFromErrno(errno) : E_FAIL;
    }
    file_ = nullptr;
    if (const int error = wave_.Close(); error && SUCCEEDED(error_)) error_ = HResultFromErrno(error);
    if (resampler_) soxr_delete(resampler_);
    resampler_ = nullptr;
  }

  std::mutex mutex_;
  SNDFILE* file_ = nullptr;
  PcmWaveFile wave_;
  soxr_t resampler_ = nullptr;
  double ratio_ = 1;
  HRESULT error_ = S_OK;
  int sampleRate_ = 22050;
  std::uint64_t minEpoch_ = 0;
  std::atomic<DWORD> level_{0xFFFFFFFF};
  std::vector<short> scaled_, buffer_;
};

class AudioDestFile final : public TInterfacedObject<IAudioFile, IAudioOutputProvider> {
 public:
  HRESULT Set(const wchar_t* file, DWORD flags) override {
    if (!file) return E_POINTER;
    if (!*file) return E_INVALIDARG;
    return output_->Create(UTF8Encode(file));
  }
  HRESULT Flush() override { return output_->Flush(); }
  std::shared_ptr<AudioOutput> Output() override { return output_; }

 private:
  ~AudioDestFile() override { output_->Close(); }
  std::shared_ptr<AudioFileOutput> output_ = std::make_shared<AudioFileOutput>();
};

}  // namespace

std::vector<std::string> AudioFileExtensions() {
  std::vector<std::string> out;
  for (const FileFormat& f : kFormats)
    if (writable(f)) out.emplace_back(f.extension);
  return out;
}

bool IsAudioFileName(const std::string& fileName) { return formatFor(fileName) != nullptr; }

HRESULT CreateAudioDestFile(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  return MakeComObject<AudioDestFile>()->QueryInterface(riid, ppv);
}

}  // namespace platform::speech
