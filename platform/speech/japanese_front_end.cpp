// The front end of the Japanese voice: kanji, numbers and Latin words become the
// kana a Japanese reader would say (see japanese_reading.h).

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/speech/japanese_reading.h"
#include "platform/speech/text_front_end.h"

namespace platform::speech {
namespace {

class JapaneseFrontEnd final : public TextFrontEnd {
 public:
  ~JapaneseFrontEnd() override {
    if (loader_.joinable()) loader_.join();
  }

  // The dictionary takes ~100 ms to load: it is loaded on a thread of its own
  // as soon as the Japanese voice is chosen, so that neither the window nor
  // the first reading waits for it.
  void Prepare() const override {
    std::lock_guard lock(mutex_);
    if (reader_ || loading_) return;
    loading_ = true;
    loader_ = std::thread([this] {
      auto reader = std::make_unique<JapaneseReader>();
      // The dictionary is mapped, not read: its pages come in as the first
      // words are looked up. A sentence read here brings in the common ones,
      // so that the first reading is as quick as the next.
      if (reader->Available()) reader->Read("今日は良い天気ですね。東京で新しいパソコンを使いました、１２３４円。");
      std::lock_guard lock(mutex_);
      reader_ = std::move(reader);
      loading_ = false;
      loaded_.notify_all();
    });
  }

  SpokenText Transform(std::string_view piece) const override {
    std::unique_lock lock(mutex_);
    loaded_.wait(lock, [this] { return !loading_; });
    if (!reader_) reader_ = std::make_unique<JapaneseReader>();  // the voice speaks before it was prepared
    if (!reader_->Available()) return PlainFrontEnd().Transform(piece);

    const KanaReading kana = reader_->Read(std::string(piece));
    // The plain front end keeps the synthesizer's character count in step with
    // ours (a byte that is not UTF-8 stays one character); its map leads into
    // the spoken text, the kana reading's phrases lead on into the original piece.
    SpokenText out = PlainFrontEnd().Transform(kana.spoken);
    std::size_t segment = 0;
    for (std::uint32_t& source : out.source) {
      const std::size_t spokenByte = source;
      while (segment + 1 < kana.segments.size() && kana.segments[segment + 1].spokenOffset <= spokenByte) ++segment;
      source = kana.segments.empty() ? 0 : static_cast<std::uint32_t>(kana.segments[segment].sourceOffset);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable loaded_;
  mutable std::unique_ptr<JapaneseReader> reader_;
  mutable bool loading_ = false;
  mutable std::thread loader_;
};

}  // namespace

const TextFrontEnd& JapaneseFrontEndInstance() {
  static const JapaneseFrontEnd japanese;
  return japanese;
}

}  // namespace platform::speech
