/*
 * Picks the type to request from a clipboard offer, converts the bytes that arrive to UTF-8, and
 * recognises the previous copy when another owner offers it again.
 */
#include "platform/clipboard/clipboard_content.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "platform/text/utf8.h"

namespace {
bool offers(const std::vector<std::string>& types, const std::string& type) {
  return std::find(types.begin(), types.end(), type) != types.end();
}
}  // namespace

ClipboardContent TextContent(std::string text) {
  return {true, std::make_shared<const std::string>(std::move(text))};
}

bool SameText(const ClipboardContent& a, const ClipboardContent& b) {
  if (!a.hasText || !b.hasText || !a.text || !b.text) return false;
  // Equal pointers settle it without comparing what may be megabytes.
  return a.text == b.text || *a.text == *b.text;
}

void TakeOverWatch::Read(ClipboardContent& change) {
  // A textless change leaves both members alone, so the empty report after an owner leaves does
  // not erase the copy to compare with.
  if (!change.hasText) return;
  // Measured: mutter offers it 0.2 s after its owner went.
  constexpr auto kTakeOverTime = std::chrono::seconds(1);
  change.takenOver = ownerLeftAt_ && std::chrono::steady_clock::now() - *ownerLeftAt_ < kTakeOverTime &&
                     SameText(change, lastCopy_);
  lastCopy_ = change;
  // One departure accounts for one text; the same text copied again is new.
  ownerLeftAt_.reset();
}

bool IsFileCopy(const std::vector<std::string>& offeredTypes) {
  return offers(offeredTypes, "text/uri-list") || offers(offeredTypes, "x-special/gnome-copied-files");
}

std::string PickTextType(const std::vector<std::string>& offeredTypes) {
  if (IsFileCopy(offeredTypes)) return {};
  // This order decides, not the source's.
  for (const char* type :
       {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain;charset=UTF-8", "text/plain", "STRING"})
    if (offers(offeredTypes, type)) return type;
  return {};
}

std::string TextFromType(const std::string& type, std::string bytes) {
  if (type != "STRING") return bytes;
  // Latin-1: every byte is its own code point.
  std::string utf8;
  utf8.reserve(bytes.size());
  // Bytes from 0x80 up become two: 0xE9 gives 0xC3 0xA9.
  for (const unsigned char c : bytes) platform::text::AppendUtf8(utf8, c);
  return utf8;
}
