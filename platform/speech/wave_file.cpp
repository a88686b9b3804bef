// The wave-file audio destination (CLSID_AudioDestFile): the engine's speech
// goes into a 16-bit mono WAV file, written through libsndfile as it is
// synthesized. Marks are reported as soon as their audio is in the file.

#include <sndfile.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <string>

#include "platform/vcl/sysutils.h"
#include "platform/speech/audio_destinations.h"
#include "platform/speech/audio_output.h"
#include "speech/speech.h"

namespace platform::speech {
namespace {

using namespace ::speech;

class WaveFileOutput final : public AudioOutput {
 public:
  ~WaveFileOutput() override { Close(); }

  HRESULT Open(int sampleRate) override {
    std::lock_guard lock(mutex_);
    sampleRate_ = sampleRate;
    return S_OK;
  }

  HRESULT Create(const std::string& path) {
    std::lock_guard lock(mutex_);
    CloseLocked();
    SF_INFO info{};
    info.samplerate = sampleRate_;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    file_ = sf_open(path.c_str(), SFM_WRITE, &info);
    return file_ ? S_OK : E_FAIL;
  }

  HRESULT Flush() {
    std::lock_guard lock(mutex_);
    if (!file_) return S_FALSE;
    sf_command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    sf_write_sync(file_);
    return S_OK;
  }

  void Close() {
    std::lock_guard lock(mutex_);
    CloseLocked();
  }

  void Push(AudioBlock&& block) override {
    {
      std::lock_guard lock(mutex_);
      if (block.epoch < minEpoch_) return;
      if (file_ && !block.samples.empty()) {
        // One channel: the level is the mean of the left and right levels.
        const DWORD level = level_;
        const double gain = ((level & 0xFFFF) + (level >> 16)) / (2.0 * 0xFFFF);
        buffer_.resize(block.samples.size());
        for (std::size_t i = 0; i < block.samples.size(); ++i)
          buffer_[i] = static_cast<short>(std::lround(block.samples[i] * gain));
        sf_write_short(file_, buffer_.data(), static_cast<sf_count_t>(buffer_.size()));
      }
    }
    for (AudioMark& mark : block.marks)
      if (mark.fire) mark.fire();
  }

  std::size_t PendingSamples() override { return 0; }
  bool CanTakeBack() const override { return false; }
  DiscardedAudio DiscardUnsent(std::uint64_t) override { return {}; }
  HRESULT Pause() override { return S_OK; }
  HRESULT Resume() override { return S_OK; }
  void Reset(std::uint64_t epoch) override {
    std::lock_guard lock(mutex_);
    if (epoch > minEpoch_) minEpoch_ = epoch;
  }
  void SetVolume(DWORD level) override { level_ = level; }

 private:
  void CloseLocked() {
    if (file_) sf_close(file_);
    file_ = nullptr;
  }

  std::mutex mutex_;
  SNDFILE* file_ = nullptr;
  int sampleRate_ = 22050;
  std::uint64_t minEpoch_ = 0;
  std::atomic<DWORD> level_{0xFFFFFFFF};
  std::vector<short> buffer_;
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
  std::shared_ptr<WaveFileOutput> output_ = std::make_shared<WaveFileOutput>();
};

}  // namespace

HRESULT CreateAudioDestFile(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  return MakeComObject<AudioDestFile>()->QueryInterface(riid, ppv);
}

}  // namespace platform::speech
