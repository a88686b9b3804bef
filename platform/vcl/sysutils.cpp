/*
 * Converts and compares text, splits file names, and asks the file system about files and the
 * current folder. The folder and name helpers cut at the same last separator, so joining their two
 * results gives back the input. The functions keep no state of their own between calls.
 */
#include "platform/vcl/sysutils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cwctype>
#include <string>

#include "platform/text/utf8.h"

std::string IntToStr(std::int64_t value) { return std::to_string(value); }

std::string UTF8Encode(const std::wstring& w) { return platform::text::BytesFromWide(w); }

std::wstring UTF8Decode(const std::string& s) { return platform::text::WideFromBytes(s); }

std::string LowerCase(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

int AnsiCompareText(const std::string& a, const std::string& b) {
  // A byte that is not UTF-8 keeps its identity, so any text compares.
  const std::u32string x = platform::text::DecodeUtf8(a), y = platform::text::DecodeUtf8(b);
  const std::size_t n = std::min(x.size(), y.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Case folding follows the process's current C locale, one code point at a time, so the order
    // is by lowered code point, not by dictionary rules.
    const auto cx = std::towlower(static_cast<wint_t>(x[i]));
    const auto cy = std::towlower(static_cast<wint_t>(y[i]));
    if (cx != cy) return cx < cy ? -1 : 1;
  }
  return x.size() == y.size() ? 0 : (x.size() < y.size() ? -1 : 1);
}

namespace {
bool isSeparator(char c) { return c == '/' || c == '\\' || c == ':'; }
std::size_t lastSeparator(const std::string& name) {
  // The index runs one ahead of the byte tested, so the unsigned counter stops at 0 without
  // wrapping and an empty name skips the loop.
  for (std::size_t i = name.size(); i > 0; --i)
    if (isSeparator(name[i - 1])) return i - 1;
  return std::string::npos;
}
}  // namespace

std::string ExtractFilePath(const std::string& fileName) {
  const std::size_t sep = lastSeparator(fileName);
  return sep == std::string::npos ? std::string() : fileName.substr(0, sep + 1);
}

std::string ExtractFileName(const std::string& fileName) {
  const std::size_t sep = lastSeparator(fileName);
  return sep == std::string::npos ? fileName : fileName.substr(sep + 1);
}

std::string ExtractFileExt(const std::string& fileName) {
  const std::size_t sep = lastSeparator(fileName);
  const std::size_t dot = fileName.rfind('.');
  // A dot inside a folder name does not count: "a.b/c" has its dot at 1 and separator at 3, giving
  // an empty extension.
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return {};
  return fileName.substr(dot);
}

std::string ChangeFileExt(const std::string& fileName, const std::string& ext) {
  const std::string current = ExtractFileExt(fileName);
  return fileName.substr(0, fileName.size() - current.size()) + ext;
}

bool FileExists(const std::string& fileName) {
  struct stat st {};
  return ::stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string GetCurrentDir() {
  std::string folder(256, '\0');
  while (!::getcwd(folder.data(), folder.size())) {
    // ERANGE means the buffer was too small, so it doubles and retries; another error ends the
    // loop.
    if (errno != ERANGE) return {};
    folder.resize(folder.size() * 2);
  }
  folder.resize(std::char_traits<char>::length(folder.c_str()));
  return folder;
}
