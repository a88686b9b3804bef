#include "platform/vcl/sysutils.h"

#include <sys/stat.h>

#include <algorithm>
#include <clocale>
#include <cwctype>
#include <string>

std::string IntToStr(std::int64_t value) { return std::to_string(value); }

std::string UTF8Encode(const std::wstring& w) {
  std::string out;
  for (wchar_t wc : w) {
    const auto c = static_cast<std::uint32_t>(wc);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string LowerCase(const std::string& s) {
  std::string r = s;
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

namespace {
// Decodes UTF-8 leniently: a byte that does not start a valid sequence stands
// for itself, so any text compares.
std::u32string decode(const std::string& s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    bool ok = len > 0 && i + len <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (!ok) {
      out.push_back(0xDC00 + c);  // a lone byte keeps its identity
      ++i;
    } else {
      out.push_back(cp);
      i += len;
    }
  }
  return out;
}
}  // namespace

int AnsiCompareText(const std::string& a, const std::string& b) {
  const std::u32string x = decode(a), y = decode(b);
  const std::size_t n = std::min(x.size(), y.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto cx = std::towlower(static_cast<wint_t>(x[i]));
    const auto cy = std::towlower(static_cast<wint_t>(y[i]));
    if (cx != cy) return cx < cy ? -1 : 1;
  }
  return x.size() == y.size() ? 0 : (x.size() < y.size() ? -1 : 1);
}

namespace {
bool isSeparator(char c) { return c == '/' || c == '\\' || c == ':'; }
std::size_t lastSeparator(const std::string& name) {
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
