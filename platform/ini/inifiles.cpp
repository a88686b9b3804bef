/*
 * Turns single reads and writes of named values into calls to the profile functions, each of which
 * names the file anew. Integers travel as text: reading one goes through the string read and then
 * a strict parser, and writing one goes through the string write. Between BeginUpdate and
 * UpdateFile, writes only queue in memory, so reads made meanwhile still return what the file
 * holds.
 */
#include "platform/ini/inifiles.h"

#include <optional>
#include <string_view>
#include <vector>

#include "platform/ini/profile.h"

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::int32_t> parseInteger(std::string_view s) {
  const bool isHex = s.starts_with('$') || s.starts_with("0x") || s.starts_with("0X");
  if (isHex) {
    const std::string_view digits = s.substr(s.front() == '$' ? 1 : 2);
    // Eight digits fill 32 bits, so the shifts below lose nothing. Leading zeros count too:
    // "$000000001" is refused.
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    std::uint32_t bits = 0;
    for (char c : digits) {
      const int d = hexDigit(c);
      if (d < 0) return std::nullopt;
      bits = bits << 4 | static_cast<std::uint32_t>(d);
    }
    return static_cast<std::int32_t>(bits);
  }

  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // The negative side reaches one further, so "-2147483648" parses while "2147483648" does not.
  // Checking after each digit keeps the 64-bit magnitude from overflowing on long input.
  const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
  std::int64_t magnitude = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > limit) return std::nullopt;
  }
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

}  // namespace

TIniFile::TIniFile(std::string FileName) : fileName_(std::move(FileName)) {}

std::string TIniFile::ReadString(const std::string& Section, const std::string& Ident,
                                 const std::string& Default) const {
  // A value that fills the buffer may have been cut: read again with room to
  // spare, so that a long value is never mistaken for its beginning.
  std::vector<char> buffer(2048);
  for (;;) {
    const DWORD n = GetPrivateProfileStringA(Section.c_str(), Ident.c_str(), Default.c_str(), buffer.data(),
                                             static_cast<DWORD>(buffer.size()), fileName_.c_str());
    // A result of 2047 bytes in the first 2048-byte buffer counts as possibly cut and is read
    // again with 8192. The size cap ends the loop.
    if (n + 1 < buffer.size() || buffer.size() > (std::size_t{1} << 28)) return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 4);
  }
}

std::int32_t TIniFile::ReadInteger(const std::string& Section, const std::string& Ident, std::int32_t Default) const {
  // The parser refuses empty text, so a missing key ends up at Default.
  return parseInteger(ReadString(Section, Ident, "")).value_or(Default);
}

void TIniFile::WriteString(const std::string& Section, const std::string& Ident, const std::string& Value) {
  if (collecting_) {
    collected_.push_back({Section, Ident, Value});
    return;
  }
  if (!WritePrivateProfileStringA(Section.c_str(), Ident.c_str(), Value.c_str(), fileName_.c_str()))
    throw EIniFileException(fileName_ + " に書き込めません");
}

void TIniFile::BeginUpdate() { collecting_ = true; }

void TIniFile::UpdateFile() {
  std::vector<ProfileValue> values;
  values.reserve(collected_.size());
  for (auto& [section, key, value] : collected_)
    values.push_back({std::move(section), std::move(key), std::move(value)});
  // Queue and mode are reset before the write, so after an exception the values are gone and later
  // writes go straight to the file.
  collected_.clear();
  collecting_ = false;
  // An empty batch leaves the file untouched and does not create it.
  if (!values.empty() && !WritePrivateProfileValues(values, fileName_.c_str()))
    throw EIniFileException(fileName_ + " に書き込めません");
}

void TIniFile::WriteInteger(const std::string& Section, const std::string& Ident, std::int32_t Value) {
  WriteString(Section, Ident, IntToStr(Value));
}
