// Build-time tool: makes the table of emoji names the voices read from the
// CLDR annotation files (their "tts" names, Japanese and English), so that
// the program needs no CLDR files at run time.
//
// emoji_table OUT.inc JA.xml EN.xml JA-DERIVED.xml EN-DERIVED.xml
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>

namespace {

// Works in a single pass, so what an entity produces is not decoded again: "&amp;lt;" gives
// "&lt;". An "&" with no ";" after it stays, and an entity other than the five named here, numeric
// ones included, is copied whole.
std::string Unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    const std::size_t semi = s.find(';', i);
    if (semi == std::string::npos) {
      out += s[i];
      continue;
    }
    const std::string entity = s.substr(i + 1, semi - i - 1);
    if (entity == "amp")
      out += '&';
    else if (entity == "lt")
      out += '<';
    else if (entity == "gt")
      out += '>';
    else if (entity == "quot")
      out += '"';
    else if (entity == "apos")
      out += '\'';
    else
      out += s.substr(i, semi - i + 1);
    i = semi;
  }
  return out;
}

// Needs a non-empty string of well-formed UTF-8, as neither the length nor the continuation bytes
// are checked. F0 9F 98 80 gives 0x1F000 | 0x600 | 0 = U+1F600.
char32_t FirstCodePoint(const std::string& s) {
  const auto b = static_cast<unsigned char>(s[0]);
  if (b < 0x80) return b;
  if ((b & 0xE0) == 0xC0) return ((b & 0x1F) << 6) | (s[1] & 0x3F);
  if ((b & 0xF0) == 0xE0) return ((b & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F);
  return ((b & 0x07) << 18) | ((s[1] & 0x3F) << 12) | ((s[2] & 0x3F) << 6) | (s[3] & 0x3F);
}

// Only pictographs: the table is for emoji, not for every symbol CLDR names.
bool IsEmojiStart(char32_t c) {
  // The first code point alone decides, so a keycap sequence, which begins with a digit, "#" or
  // "*", gets no entry.
  return (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF) || (c >= 0x2300 && c <= 0x23FF) ||
         (c >= 0x2B00 && c <= 0x2BFF);
}

// Drops U+FE0F, so that a sequence written with and without it has one key.
std::string WithoutSelector(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s.compare(i, 3, "\xEF\xB8\x8F") == 0) {
      i += 2;
      continue;
    }
    out += s[i];
  }
  return out;
}

// Merges one file into the table, where the Japanese and English names of a sequence share an
// entry; a name read later replaces an earlier one in the same language. An annotation counts only
// when it stands whole on one line.
bool Read(const char* file, std::map<std::string, std::pair<std::string, std::string>>& table, bool japanese) {
  std::ifstream in(file);
  if (!in) {
    std::fprintf(stderr, "emoji_table: cannot read %s\n", file);
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t tts = line.find("type=\"tts\">");
    const std::size_t cp = line.find("cp=\"");
    if (tts == std::string::npos || cp == std::string::npos) continue;
    const std::size_t cpEnd = line.find('"', cp + 4);
    const std::size_t nameEnd = line.find("</annotation>", tts);
    if (cpEnd == std::string::npos || nameEnd == std::string::npos) continue;
    const std::string key = WithoutSelector(Unescape(line.substr(cp + 4, cpEnd - cp - 4)));
    if (key.empty() || !IsEmojiStart(FirstCodePoint(key))) continue;
    const std::string name = Unescape(line.substr(tts + 11, nameEnd - tts - 11));
    auto& entry = table[key];
    (japanese ? entry.first : entry.second) = name;
  }
  return true;
}

// Octal escapes get all three digits because C++ reads at most three: a digit that follows cannot
// join the escape, as it could after a hexadecimal one. Byte F0 becomes \360.
std::string Literal(const std::string& s) {
  std::ostringstream out;
  out << '"';
  for (unsigned char c : s) {
    if (c == '"' || c == '\\')
      out << '\\' << c;
    else if (c < 0x20 || c >= 0x7F)
      out << '\\' << std::oct << ((c >> 6) & 7) << ((c >> 3) & 7) << (c & 7) << std::dec;
    else
      out << c;
  }
  out << '"';
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: emoji_table OUT JA EN JA-DERIVED EN-DERIVED\n");
    return 2;
  }
  std::map<std::string, std::pair<std::string, std::string>> table;
  // The output is opened only after all four files were read, so a failed read leaves an existing
  // table untouched.
  if (!Read(argv[2], table, true) || !Read(argv[3], table, false) || !Read(argv[4], table, true) ||
      !Read(argv[5], table, false))
    return 1;
  std::ofstream out(argv[1]);
  out << "// Made at build time from the CLDR annotations; sorted by sequence.\n";
  for (const auto& [key, names] : table) {
    // A sequence named in only one language gets that name in both columns.
    const std::string& en = names.second.empty() ? names.first : names.second;
    const std::string& ja = names.first.empty() ? en : names.first;
    out << "{" << Literal(key) << ", " << Literal(ja) << ", " << Literal(en) << "},\n";
  }
  return out ? 0 : 1;
}
