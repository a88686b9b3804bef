// The front end of the Japanese voice: kanji, numbers and Latin words become the
// kana a Japanese reader would say (see japanese_reading.h).

#include <memory>
#include <mutex>

#include "platform/speech/japanese_reading.h"
#include "platform/speech/text_front_end.h"

namespace platform::speech {
namespace {

class JapaneseFrontEnd final : public TextFrontEnd {
 public:
  SpokenText Transform(std::string_view piece) const override {
    std::lock_guard lock(mutex_);
    // The dictionary is loaded when the Japanese voice first speaks, not at
    // start-up.
    if (!reader_) reader_ = std::make_unique<JapaneseReader>();
    if (!reader_->Available()) return PlainFrontEnd().Transform(piece);

    const Reading reading = reader_->Read(std::string(piece));
    // The plain front end keeps the synthesizer's character count in step with
    // ours (a byte that is not UTF-8 stays one character); its map leads into
    // the spoken text, the reading's segments lead on into the original piece.
    SpokenText out = PlainFrontEnd().Transform(reading.spoken);
    std::size_t segment = 0;
    for (std::uint32_t& source : out.source) {
      const std::size_t spokenByte = source;
      while (segment + 1 < reading.segments.size() && reading.segments[segment + 1].spokenOffset <= spokenByte)
        ++segment;
      source = reading.segments.empty() ? 0 : static_cast<std::uint32_t>(reading.segments[segment].sourceOffset);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::unique_ptr<JapaneseReader> reader_;
};

}  // namespace

const TextFrontEnd& JapaneseFrontEndInstance() {
  static const JapaneseFrontEnd japanese;
  return japanese;
}

}  // namespace platform::speech
